#pragma once

#include "app/features/device_care/storage_file_system.h"
#include "app/features/device_care/storage_models.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace lanternwick {

// A cancel request shared between the caller and the scan's worker threads.
class StorageScanCancel {
 public:
  void request() { requested_.store(true, std::memory_order_relaxed); }
  bool requested() const { return requested_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> requested_{false};
};

inline bool storageCancelled(const StorageScanCancel* cancel) {
  return cancel && cancel->requested();
}

// The bounds that keep every scan finite, whatever the size of the disks.
struct StorageScanLimits {
  int walkMaxFolders = 40000;
  std::chrono::milliseconds walkTimeBudget{30000};
  int childEntries = 400;
  int childItems = 20;
  int parallelProbes = 5;
  int deepMaxDepth = 6;
  int deepMaxFindings = 50;
  std::int64_t deepMaxListings = 100000;
  std::int64_t deepThresholdBytes = 524288000;
  std::chrono::milliseconds deepTimeBudget{45000};
};

// The aggregates of one folder walk; nothing of the tree itself is kept.
struct FolderTotals {
  std::int64_t bytes = 0;
  std::int64_t files = 0;
  std::int64_t folders = 0;  // folders listed, the root included
  std::int64_t unreadableFolders = 0;
};

// Sums the file lengths below `root` (depth first, links neither followed nor counted; folders
// that cannot be listed and files without a length are skipped). Stops taking folders after
// `maxFolders`; what is left is not counted. None when the deadline passed or the scan was
// cancelled first: such a walk has no size.
std::optional<FolderTotals> walkFolder(const StorageFileSystem& fs, const std::string& root,
                                       char separator, int maxFolders,
                                       std::chrono::steady_clock::time_point deadline,
                                       const StorageScanCancel* cancel);

// The largest direct children of `folder`, measured among its first `limits.childEntries`
// entries, at most `limits.childItems`, largest first. Empty when the folder cannot be listed
// or the time budget ran out.
std::vector<StorageItem> largestChildren(const StorageFileSystem& fs, const std::string& folder,
                                         char separator, const StorageScanLimits& limits,
                                         const StorageScanCancel* cancel);

// One hit of the deep scan.
struct DeepScanCandidate {
  std::string path;
  std::int64_t bytes = 0;
};

// What the deep scan needs besides the file system.
struct DeepScanRequest {
  std::vector<std::string> roots;
  // Catalogue folders, "/" turned into "\" and lowered: measured by the catalogue, not twice.
  std::unordered_set<std::string> cataloguePaths;
  char separator = '\\';
};

struct DeepScanResult {
  std::vector<DeepScanCandidate> candidates;  // largest first, at most deepMaxFindings
  std::int64_t listings = 0;
  std::int64_t filesSeen = 0;
};

// Looks below the roots for single files and folders of at least the threshold, skipping links,
// system folders by name and catalogue folders. Keeps only the largest candidates while it runs.
DeepScanResult deepScan(const StorageFileSystem& fs, const DeepScanRequest& request,
                        const StorageScanLimits& limits, const StorageScanCancel* cancel);

// "/" turned into "\" and lowered, for comparing catalogue paths.
std::string storageDedupeKey(const std::string& path);

// The last non-empty segment of a "\"- or "/"-separated path, else the whole path.
std::string lastStorageSegment(const std::string& path);

}  // namespace lanternwick
