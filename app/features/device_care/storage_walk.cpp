/*
 * Measures disk use through the StorageFileSystem it is handed, with walks bounded by entry or
 * folder counts, a steady clock and a shared cancel flag. largestChildren lists one folder and
 * sizes each sub-folder with walkFolder, which works through an explicit stack and gives no result
 * once its time is up. deepScan hands its work to a DeepScanRun, which recurses and, when a limit
 * stops it, returns what it has gathered so far. Its catalogue check relies on the request's paths
 * having been made with the same rules as storageDedupeKey.
 */
#include "app/features/device_care/storage_walk.h"

#include "app/core/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <queue>
#include <string_view>
#include <utility>

namespace lanternwick {

namespace {

using WalkClock = std::chrono::steady_clock;

// Adds a separator only where one is lacking: `C:\` and `Games` give `C:\Games`, as does `C:` with
// `Games`. An empty folder yields a path that starts with the separator.
std::string joinStoragePath(const std::string& folder, const std::string& name, char separator) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out = folder;
  if (out.empty() || out.back() != separator) out.push_back(separator);
  out += name;
  return out;
}

// Entries must be lower case, because names are lowered before they are compared.
constexpr std::array<std::string_view, 13> kDeepScanSkipNames = {
    "windows",     "program files", "program files (x86)",
    "programdata", "$recycle.bin",  "system volume information",
    "recovery",    "msocache",      "perflogs",
    "users",       "boot",          "recycler",
    "config.msi"};

// Compares whole names, at every depth and for files as well as folders: `Boot` is skipped,
// `bootlog` is not.
bool isDeepScanSkipName(const std::string& name) {
  const std::string low = text::asciiLower(name);
  return std::find(kDeepScanSkipNames.begin(), kDeepScanSkipNames.end(), low) !=
         kDeepScanSkipNames.end();
}

// Orders the kept candidates: the smallest on top of the heap, so it is the one to drop.
struct CandidateOrder {
  bool operator()(const std::pair<DeepScanCandidate, std::int64_t>& a,
                  const std::pair<DeepScanCandidate, std::int64_t>& b) const {
    // A priority_queue keeps the element that orders last on top, so `>` brings the smallest
    // there: 700, 900 and 600 pop as 600, 700, 900.
    if (a.first.bytes != b.first.bytes) return a.first.bytes > b.first.bytes;
    return a.second < b.second;  // on equal sizes the earlier find stays
  }
};

// The state of a single scan: the counters are never reset and the clock starts in the
// constructor. It refers to its arguments without copying them, so they must outlive it.
class DeepScanRun {
 public:
  DeepScanRun(const StorageFileSystem& fs, const DeepScanRequest& request,
              const StorageScanLimits& limits, const StorageScanCancel* cancel)
      : fs_(fs),
        request_(request),
        limits_(limits),
        cancel_(cancel),
        deadline_(WalkClock::now() + limits.deepTimeBudget) {}

  DeepScanResult run() {
    for (const auto& root : request_.roots) {
      if (stopped()) break;
      // A root that is not a folder is passed over. Roots are not recorded as candidates
      // themselves, only what lies below them.
      if (fs_.kindOf(root) == StorageEntryKind::folder) walk(root, 0);
    }
    DeepScanResult result;
    result.listings = listings_;
    result.filesSeen = files_;
    while (!kept_.empty()) {
      result.candidates.push_back(kept_.top().first);
      kept_.pop();
    }
    // The heap empties smallest first, with the later find ahead among equals; reversing puts both
    // in the reported order.
    std::reverse(result.candidates.begin(), result.candidates.end());
    return result;
  }

 private:
  bool stopped() const {
    return listings_ >= limits_.deepMaxListings || WalkClock::now() >= deadline_ ||
           storageCancelled(cancel_);
  }

  void record(const std::string& path, std::int64_t bytes) {
    // Files and folder sums pass the same test. With the default threshold of 524288000, two files
    // of 300000000 each fail alone, but their folder is recorded with 600000000.
    if (bytes < limits_.deepThresholdBytes || limits_.deepMaxFindings <= 0) return;
    kept_.push({DeepScanCandidate{path, bytes}, sequence_++});
    // Dropping after the push lets the newcomer itself be the one that goes, if it is the
    // smallest.
    if (static_cast<int>(kept_.size()) > limits_.deepMaxFindings) kept_.pop();
  }

  // Returns the bytes counted in and below the folder, which the caller adds to its own sum.
  // Skipped entries and levels beyond the depth limit are missing from that sum.
  std::int64_t walk(const std::string& folder, int depth) {
    if (stopped()) return 0;
    ++listings_;
    // Sub-folders are walked after the listing closes, so one open folder per level at most.
    std::vector<std::string> subfolders;
    std::int64_t total = 0;
    const bool listed = fs_.listFolder(folder, [&](const StorageEntry& entry) {
      // A cancel or an exhausted budget takes effect within one entry; the rest of a long
      // listing is passed over.
      if (stopped()) return;
      if (entry.kind == StorageEntryKind::link) return;
      if (isDeepScanSkipName(entry.name)) return;
      std::string path = joinStoragePath(folder, entry.name, request_.separator);
      if (request_.cataloguePaths.count(storageDedupeKey(path)) != 0) return;
      if (entry.kind == StorageEntryKind::folder) {
        // Roots have depth 0, so with a limit of 6 the folders at depth 6 are still listed but
        // their sub-folders are not.
        if (depth < limits_.deepMaxDepth) subfolders.push_back(std::move(path));
      } else if (entry.kind == StorageEntryKind::file && entry.bytes >= 0) {
        ++files_;
        total += entry.bytes;
        record(path, entry.bytes);
      }
    });
    if (!listed && subfolders.empty() && total == 0) return 0;
    for (const auto& sub : subfolders) {
      if (stopped()) break;
      const std::int64_t subTotal = walk(sub, depth + 1);
      total += subTotal;
      // After a stop this may record a partial sum, as the sub-folder returns what it had counted.
      record(sub, subTotal);
    }
    return total;
  }

  const StorageFileSystem& fs_;
  const DeepScanRequest& request_;
  const StorageScanLimits& limits_;
  const StorageScanCancel* cancel_;
  const WalkClock::time_point deadline_;
  std::int64_t listings_ = 0;
  std::int64_t files_ = 0;
  std::int64_t sequence_ = 0;
  std::priority_queue<std::pair<DeepScanCandidate, std::int64_t>,
                      std::vector<std::pair<DeepScanCandidate, std::int64_t>>, CandidateOrder>
      kept_;
};

}  // namespace

// `D:/Games` becomes `d:\games`. A trailing separator stays and makes a different key.
std::string storageDedupeKey(const std::string& path) {
  std::string out = text::asciiLower(path);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// `C:\Data\` gives `Data`; a path of separators alone comes back unchanged.
std::string lastStorageSegment(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && (path[end - 1] == '\\' || path[end - 1] == '/')) --end;
  std::size_t begin = end;
  while (begin > 0 && path[begin - 1] != '\\' && path[begin - 1] != '/') --begin;
  return begin == end ? path : path.substr(begin, end - begin);
}

std::optional<FolderTotals> walkFolder(const StorageFileSystem& fs, const std::string& root,
                                       char separator, int maxFolders,
                                       std::chrono::steady_clock::time_point deadline,
                                       const StorageScanCancel* cancel) {
  FolderTotals totals;
  std::vector<std::string> stack{root};
  std::uint32_t sinceClockCheck = 0;
  bool outOfTime = false;
  while (!stack.empty() && totals.folders < maxFolders) {
    if (storageCancelled(cancel) || WalkClock::now() >= deadline) return std::nullopt;
    // Moved out before the pop, since the callback pushes onto the same stack while it still reads
    // this name.
    std::string folder = std::move(stack.back());
    stack.pop_back();
    ++totals.folders;
    const bool listed = fs.listFolder(folder, [&](const StorageEntry& entry) {
      if (entry.kind == StorageEntryKind::file) {
        if (entry.bytes >= 0) {
          totals.bytes += entry.bytes;
          ++totals.files;
        }
      } else if (entry.kind == StorageEntryKind::folder) {
        stack.push_back(joinStoragePath(folder, entry.name, separator));
      }
      // A huge single folder must not outlive the deadline either.
      if (++sinceClockCheck >= 4096) {
        sinceClockCheck = 0;
        // The callback cannot end the listing, so it only raises a flag that is read once
        // listFolder returns.
        if (WalkClock::now() >= deadline) outOfTime = true;
      }
    });
    // Entries delivered before a listing failed stay in the totals.
    if (!listed) ++totals.unreadableFolders;
    if (outOfTime) return std::nullopt;
  }
  return totals;
}

std::vector<StorageItem> largestChildren(const StorageFileSystem& fs, const std::string& folder,
                                         char separator, const StorageScanLimits& limits,
                                         const StorageScanCancel* cancel) {
  // One deadline for all children together, not one for each.
  const auto deadline = WalkClock::now() + limits.walkTimeBudget;
  std::vector<StorageEntry> entries;
  int seen = 0;
  const bool listed = fs.listFolder(folder, [&](const StorageEntry& entry) {
    // Entries are copied first, so the walks below start only after this listing has ended.
    if (seen++ < limits.childEntries) entries.push_back(entry);
  });
  if (!listed && entries.empty()) return {};
  std::vector<StorageItem> items;
  for (const auto& entry : entries) {
    const std::string path = joinStoragePath(folder, entry.name, separator);
    if (entry.kind == StorageEntryKind::file) {
      if (entry.bytes >= 0) items.push_back({lastStorageSegment(path), path, entry.bytes});
    } else if (entry.kind == StorageEntryKind::folder) {
      const auto totals = walkFolder(fs, path, separator, limits.walkMaxFolders, deadline, cancel);
      if (!totals) return {};  // out of time: no items at all
      items.push_back({lastStorageSegment(path), path, totals->bytes});
    }
  }
  // Stable, so children of equal size keep their listing order.
  std::stable_sort(items.begin(), items.end(),
                   [](const StorageItem& a, const StorageItem& b) { return a.bytes > b.bytes; });
  if (static_cast<int>(items.size()) > limits.childItems) items.resize(limits.childItems);
  return items;
}

DeepScanResult deepScan(const StorageFileSystem& fs, const DeepScanRequest& request,
                        const StorageScanLimits& limits, const StorageScanCancel* cancel) {
  return DeepScanRun(fs, request, limits, cancel).run();
}

}  // namespace lanternwick
