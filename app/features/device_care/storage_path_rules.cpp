/*
 * Decides whether a path is one of a fixed set of folders that may be cleared. The path, the home
 * folder and the listed entries are all cut into segments, and isReclaimablePath compares whole
 * lists of them by the name comparison in the rules. Those rules also say whether a backslash
 * separates; hostStoragePathRules supplies the ones for the running system.
 */
#include "app/features/device_care/storage_path_rules.h"

#include <array>
#include <cctype>

namespace lanternwick {

namespace {

// Our own entries are written with either separator; they always split at both. The last two
// are where npm and pip keep the same caches on Linux.
constexpr std::array<std::string_view, 13> kReclaimableUnderHome = {
    "Library/Caches",
    "Library/Developer/Xcode/DerivedData",
    ".Trash",
    ".cache",
    ".local/share/Trash/files",
    "AppData\\Local\\Temp",
    "AppData\\Local\\D3DSCache",
    "AppData\\Local\\npm-cache",
    "AppData\\Local\\pip\\Cache",
    ".nuget\\packages",
    ".gradle\\caches",
    ".npm",
    ".cache/pip",
};

constexpr std::string_view kWindowsUpdateDownloads = "Windows\\SoftwareDistribution\\Download";

std::vector<std::string> ownEntrySegments(std::string_view entry) {
  std::vector<std::string> out;
  std::string segment;
  for (const char c : entry) {
    if (c == '/' || c == '\\') {
      if (!segment.empty()) out.push_back(std::move(segment));
      // A moved-from string has no promised content, so it is cleared before reuse.
      segment.clear();
    } else {
      segment.push_back(c);
    }
  }
  if (!segment.empty()) out.push_back(std::move(segment));
  return out;
}

bool sameSegments(const std::vector<std::string>& a, const std::vector<std::string>& b,
                  const StoragePathRules& rules) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!rules.sameName(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

StoragePathRules hostStoragePathRules() {
#ifdef _WIN32
  return {true, &storageNamesMatch};
#else
  // Here a backslash is an ordinary character in a file name.
  return {false, &storageNamesMatch};
#endif
}

// Gives nothing for a path with a . or .. segment, since comparing names cannot tell where it
// leads. Empty segments drop out: /a//b/ gives a and b.
std::optional<std::vector<std::string>> storagePathSegments(std::string_view path,
                                                            const StoragePathRules& rules) {
  std::vector<std::string> out;
  std::string segment;
  auto flush = [&] {
    if (segment == "." || segment == "..") return false;
    if (!segment.empty()) out.push_back(std::move(segment));
    segment.clear();
    return true;
  };
  for (const char c : path) {
    if (c == '/' || (c == '\\' && rules.backslashSeparates)) {
      if (!flush()) return std::nullopt;
    } else {
      segment.push_back(c);
    }
  }
  if (!flush()) return std::nullopt;
  return out;
}

std::optional<std::string> driveLetterOf(std::string_view path) {
  // isalpha is undefined for negative char values, hence the cast.
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    return std::string(path.substr(0, 2));
  }
  return std::nullopt;
}

bool isReclaimablePath(std::string_view path, std::string_view home,
                       const StoragePathRules& rules) {
  if (home.empty() || path.empty() || !rules.sameName) return false;
  // "/home/ana/.cache" is not "home/ana/.cache", which depends on the working folder.
  auto leadingSeparator = [&](std::string_view p) {
    return p.front() == '/' || (p.front() == '\\' && rules.backslashSeparates);
  };
  if (leadingSeparator(path) != leadingSeparator(home)) return false;
  const auto segments = storagePathSegments(path, rules);
  const auto homeSegments = storagePathSegments(home, rules);
  // A home of / has no segments and would turn /.cache into a match.
  if (!segments || !homeSegments || homeSegments->empty()) return false;
  for (const auto entry : kReclaimableUnderHome) {
    std::vector<std::string> joined = *homeSegments;
    for (auto& s : ownEntrySegments(entry)) joined.push_back(std::move(s));
    // The lists must be equal in length, so a match means the folder itself: with home /home/ana,
    // /home/ana/.cache matches and /home/ana/.cache/x does not.
    if (sameSegments(joined, *segments, rules)) return true;
  }
  // The update downloads lie outside the home, so their path is built from the home's drive:
  // C:\Users\Ana leads to C:, Windows, SoftwareDistribution, Download. A home without a letter
  // ends here.
  const auto drive = driveLetterOf(home);
  if (!drive) return false;
  std::vector<std::string> updates{*drive};
  for (auto& s : ownEntrySegments(kWindowsUpdateDownloads)) updates.push_back(std::move(s));
  return sameSegments(updates, *segments, rules);
}

}  // namespace lanternwick
