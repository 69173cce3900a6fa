#include "app/features/device_care/storage_reclaim_policy.h"

#include <array>
#include <cctype>
#include <vector>

namespace lanternwick {

namespace {

// The last two are where npm and pip keep the same caches on Linux.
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

constexpr std::array<std::string_view, 6> kRefusalNames = {
    "notReclaimable", "userData", "systemManaged", "moveInstead", "missing", "unreadable"};

}  // namespace

std::string_view reclaimRefusalName(ReclaimRefusal refusal) {
  return kRefusalNames.at(static_cast<std::size_t>(refusal));
}

std::string normalizeStoragePath(std::string_view path) {
  std::vector<std::string> kept;
  std::string segment;
  auto flush = [&] {
    if (segment.empty() || segment == ".") {
    } else if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else {
      kept.push_back(segment);
    }
    segment.clear();
  };
  for (const char c : path) {
    if (c == '\\' || c == '/') {
      flush();
    } else {
      segment.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  flush();
  std::string out;
  for (const auto& s : kept) {
    out.push_back('/');
    out += s;
  }
  return out.empty() ? "/" : out;
}

std::optional<std::string> driveLetterOf(std::string_view path) {
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    return std::string(path.substr(0, 2));
  }
  return std::nullopt;
}

bool isReclaimablePath(std::string_view path, std::string_view home) {
  if (home.empty()) return false;
  const std::string normalized = normalizeStoragePath(path);
  for (const auto entry : kReclaimableUnderHome) {
    std::string joined(home);
    joined += '/';
    joined += entry;
    if (normalizeStoragePath(joined) == normalized) return true;
  }
  const auto drive = driveLetterOf(home);
  if (!drive) return false;
  return normalizeStoragePath(*drive + "/Windows\\SoftwareDistribution\\Download") == normalized;
}

std::optional<ReclaimRefusal> reclaimRefusalFor(const StorageFinding& finding,
                                                std::string_view home) {
  if (finding.category == StorageCategory::trash || !isReclaimablePath(finding.path, home)) {
    return ReclaimRefusal::notReclaimable;
  }
  switch (finding.safety) {
    case ReclaimSafety::systemManaged:
      return ReclaimRefusal::systemManaged;
    case ReclaimSafety::safeToDelete:
      return std::nullopt;
    case ReclaimSafety::reviewFirst:
      return ReclaimRefusal::userData;
    case ReclaimSafety::relocatable:
      return ReclaimRefusal::moveInstead;
  }
  return ReclaimRefusal::notReclaimable;
}

}  // namespace lanternwick
