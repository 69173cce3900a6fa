/*
 * Platform-independent half of the state file handling: it turns away empty paths, names the
 * temporaries and splits lines, while state_file_detail does the file work. A write checks the
 * present file, creates a temporary beside it and moves that over the name. uniqueSuffix and
 * isStateTemporaryName share one name format, which is how leftovers are recognised later.
 */
#include "helper_service/state_file.h"

#include <atomic>
#include <cstdio>
#include <random>

namespace lanternwick {
namespace {

constexpr std::string_view kTemporaryMarker = ".tmp.";
// 16 digits of seed and 4 of counter, as uniqueSuffix prints them; a change to one without the
// other would leave leftovers unrecognised.
constexpr std::size_t kTemporaryDigits = 20;

// A name no other writer picks: two writers of one file never share a temporary file.
std::string uniqueSuffix() {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t seed = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }();
  char text[40];
  std::snprintf(text, sizeof text, ".tmp.%016llx%04llx", static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(++counter & 0xffff));
  return text;
}

}  // namespace

bool isStateTemporaryName(std::string_view name) {
  // At least 26 characters: the suffix alone, with no file name before it, is not a match.
  if (name.size() <= kTemporaryMarker.size() + kTemporaryDigits) return false;
  const std::string_view digits = name.substr(name.size() - kTemporaryDigits);
  const std::string_view marker = name.substr(
      name.size() - kTemporaryDigits - kTemporaryMarker.size(), kTemporaryMarker.size());
  if (marker != kTemporaryMarker) return false;
  for (char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::size_t removeStaleStateTemporaries(const std::filesystem::path& folder) {
  if (folder.empty()) return 0;
  return state_file_detail::removeTemporaries(folder);
}

StateFileRead readStateFileBounded(const std::filesystem::path& path, std::size_t cap) {
  if (path.empty()) return {StateFileRead::Status::missing, {}, "no state folder"};
  return state_file_detail::readBounded(path, cap);
}

std::string readStateFile(const std::filesystem::path& path, std::size_t cap) {
  StateFileRead r = readStateFileBounded(path, cap);
  return r.ok() ? std::move(r.bytes) : std::string();
}

bool writeStateFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  // Must come first: an empty path reads as missing, which replaceable() accepts.
  if (path.empty()) return false;
  // What cannot be read is never written over: it stays for someone to look at.
  if (!readStateFileBounded(path).replaceable()) return false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::filesystem::path tmp = path;
    tmp += uniqueSuffix();
    // A failed creation, whatever the cause, is tried again under a new name; a failed move is
    // not.
    if (!state_file_detail::createNew(tmp, bytes)) continue;
    if (state_file_detail::moveOver(tmp, path)) return true;
    state_file_detail::removeQuietly(tmp);
    return false;
  }
  return false;
}

bool appendStateFile(const std::filesystem::path& path, std::string_view bytes,
                     std::uint64_t restartPast) {
  if (path.empty()) return false;
  return state_file_detail::append(path, bytes, restartPast);
}

std::vector<std::string> stateFileLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    // Steps past the newline. "a\r\n\nb\n" gives a, an empty line and b; the final newline adds no
    // line.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace lanternwick
