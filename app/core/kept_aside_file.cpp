#include "app/core/kept_aside_file.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>
#include <vector>

namespace lanternwick {
namespace {

// Copy numbers present beside the file, with their paths.
std::vector<std::pair<unsigned long long, std::filesystem::path>> keptAsideCopiesOf(
    const std::filesystem::path& file) {
  std::vector<std::pair<unsigned long long, std::filesystem::path>> out;
  const std::string prefix = keptAsidePrefix(file);
  std::error_code ec;
  auto folder = file.parent_path();
  if (folder.empty()) folder = ".";
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    unsigned long long n = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    const auto [ptr, err] = std::from_chars(first, last, n);
    if (err != std::errc() || ptr != last) continue;
    out.emplace_back(n, it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::string keptAsidePrefix(const std::filesystem::path& file) {
  return file.filename().string() + ".unreadable-";
}

KeptAsideFile keepFileAside(const std::filesystem::path& file, std::size_t keep) {
  KeptAsideFile outcome;
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(file, ec);
  if (ec || !std::filesystem::exists(status)) {
    if (ec && ec != std::errc::no_such_file_or_directory) {
      outcome.error = ec.message();
      return outcome;
    }
    outcome.ok = true;
    return outcome;
  }

  const auto copies = keptAsideCopiesOf(file);
  const unsigned long long next = copies.empty() ? 1 : copies.back().first + 1;
  const auto copy = file.parent_path() / (keptAsidePrefix(file) + std::to_string(next));
  std::filesystem::rename(file, copy, ec);
  if (ec) {
    outcome.error = "Could not keep " + file.filename().string() + " aside: " + ec.message();
    return outcome;
  }
  outcome.ok = true;
  outcome.copy = copy;

  // The copies just counted plus the new one; the oldest go first.
  const std::size_t total = copies.size() + 1;
  if (keep == 0) keep = 1;
  for (std::size_t i = 0; i + keep < total && i < copies.size(); ++i) {
    std::error_code ignored;
    std::filesystem::remove(copies[i].second, ignored);
  }
  return outcome;
}

}  // namespace lanternwick
