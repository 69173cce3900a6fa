/*
 * Builds one scan result in stages: list the drives, collect the catalogue folders and extra Steam
 * libraries, measure them in parallel, then optionally run the deep scan. The coroutine awaits
 * each stage before starting the next, because later stages use earlier results: the Steam
 * libraries join the probes, and the drives help choose the deep scan's roots. File-system work
 * runs on workers that share their state through shared pointers. The findings are merged and
 * sorted by size only at the end.
 */
#include "app/features/device_care/storage_insight_service.h"

#include "app/core/worker_pool.h"
#include "app/features/device_care/storage_reclaim_policy.h"
#include "app/l10n/app_strings.h"

#include <QCoroFuture>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <unordered_set>
#include <utility>

namespace lanternwick {

namespace {

constexpr std::size_t kSteamLibraryFileCap = 1024 * 1024;

// The catalogue folders of one scan, shared by the workers that measure them.
struct ProbeRun {
  std::shared_ptr<const StorageFileSystem> fs;
  std::shared_ptr<const StorageScanCancel> cancel;
  std::vector<StorageProbe> probes;
  // One slot per probe, at the same index. A slot stays empty when its folder gave no finding or
  // was never reached.
  std::vector<std::optional<StorageFinding>> slots;
  std::atomic<std::size_t> next{0};
  StorageScanLimits limits;
  char separator = '\\';

  // Run by several workers at once. The atomic counter gives each index to one worker, so no two
  // write the same slot and no lock is needed. A worker that finishes a small folder simply takes
  // the next index. Cancel is checked before an index is taken, and slots already filled are kept.
  void work() {
    for (;;) {
      if (storageCancelled(cancel.get())) return;
      const std::size_t i = next.fetch_add(1);
      if (i >= probes.size()) return;
      slots[i] = measureStorageProbe(*fs, probes[i], separator, limits, cancel.get());
    }
  }
};

struct ScanPreparation {
  std::vector<StorageProbe> extraSteam;
  bool sawFilesystem = true;
};

}  // namespace

std::optional<StorageFinding> measureStorageProbe(const StorageFileSystem& fs,
                                                  const StorageProbe& probe, char separator,
                                                  const StorageScanLimits& limits,
                                                  const StorageScanCancel* cancel) {
  // An empty result from kindOf also differs from folder, so a missing or unreadable path ends
  // here together with files and links.
  if (fs.kindOf(probe.path) != StorageEntryKind::folder) return std::nullopt;
  // The time budget starts anew for each probe, so one slow folder does not use up the time of the
  // others.
  const auto deadline = std::chrono::steady_clock::now() + limits.walkTimeBudget;
  const auto totals =
      walkFolder(fs, probe.path, separator, limits.walkMaxFolders, deadline, cancel);
  if (!totals || totals->bytes <= 0) return std::nullopt;
  StorageFinding finding;
  finding.category = probe.category;
  finding.title = probe.title;
  finding.path = probe.path;
  finding.bytes = totals->bytes;
  finding.safety = probe.safety;
  finding.explanation = probe.explanation;
  finding.action = probe.action;
  // Only these two categories pay for a second look at the folder to list its largest children.
  if (probe.category == StorageCategory::downloads || probe.category == StorageCategory::caches) {
    finding.items = largestChildren(fs, probe.path, separator, limits, cancel);
  }
  return finding;
}

StorageInsightService::StorageInsightService(std::shared_ptr<const StorageLayout> layout,
                                             std::shared_ptr<const StorageFileSystem> fileSystem,
                                             std::shared_ptr<StorageDriveSource> drives,
                                             StringsSource strings, StorageScanLimits limits)
    : layout_(std::move(layout)),
      fileSystem_(std::move(fileSystem)),
      drives_(std::move(drives)),
      strings_(std::move(strings)),
      limits_(limits) {}

bool StorageInsightService::isSupported() const {
  return !layout_->homeFolder().empty();
}

QCoro::Task<StorageInsight> StorageInsightService::inspect(
    bool deep, std::shared_ptr<const StorageScanCancel> cancel) {
  StorageInsight insight;
  insight.isDeepScan = false;
  // Without a home folder the result carries just the scan time. Neither the drives nor the
  // folders are queried.
  if (!isSupported()) {
    insight.scannedAt = DateTime::local(std::chrono::system_clock::now());
    co_return insight;
  }
  // Keep what the workers use alive even if the service goes first.
  const auto layout = layout_;
  const auto fs = fileSystem_;
  const auto drives = drives_;
  auto driveTask = drives->listDrives();
  insight.drives = co_await std::move(driveTask);

  const auto strings = strings_();
  std::vector<StorageProbe> probes = layout->catalogueProbes(*strings);
  const std::string steamTitle = strings->storageSteamTitle();
  // Relies on the catalogue being non-empty and ending with the default Steam folder. Another
  // probe added at the end of the catalogue would become the template for the extra libraries.
  const StorageProbe steamDefault = probes.back();
  const std::string libraryFile = layout->steamLibraryFile();
  const std::string marker = layout->profileMarkerFolder();
  const std::string home = layout->homeFolder();
  const char separator = layout->separator();

  auto prepare = runOnWorker([fs, steamDefault, steamTitle, libraryFile, marker, home, separator] {
    ScanPreparation prep;
    if (const auto text = fs->readSmallFile(libraryFile, kSteamLibraryFileCap)) {
      for (auto& [folder, steamapps] :
           parseSteamLibraryFolders(*text, steamDefault.path, separator)) {
        // Copying the default probe keeps its category, safety, explanation and action. Only the
        // path and title change, and the folder in brackets tells the libraries apart.
        StorageProbe probe = steamDefault;
        probe.path = steamapps;
        probe.title = steamTitle + " (" + folder + ")";
        prep.extraSteam.push_back(std::move(probe));
      }
    }
    // A sandboxed macOS home cannot see the profile folders at all.
    prep.sawFilesystem = home.find("/Library/Containers/") == std::string::npos &&
                         fs->kindOf(marker) == StorageEntryKind::folder;
    return prep;
  });
  ScanPreparation prep = co_await prepare;
  for (auto& p : prep.extraSteam) probes.push_back(std::move(p));

  auto run = std::make_shared<ProbeRun>();
  run->fs = fs;
  run->cancel = cancel;
  run->probes = probes;
  // Sized before any worker starts and not resized afterwards, since growing the vector would move
  // slots while others write to them.
  run->slots.resize(probes.size());
  run->limits = limits_;
  run->separator = separator;
  // At least one worker and at most one per probe: with a limit of 5, 12 probes get 5 workers and
  // 3 probes get 3, while a limit of 0 still gives 1.
  const std::size_t workers = std::min<std::size_t>(
      probes.size(), static_cast<std::size_t>(std::max(1, limits_.parallelProbes)));
  std::vector<QFuture<void>> futures;
  for (std::size_t i = 0; i < workers; ++i) {
    futures.push_back(runOnWorker([run] { run->work(); }));
  }
  // All workers must be done before the slots are read. Reading them by index keeps catalogue
  // order, whichever worker finished first.
  for (auto& f : futures) co_await f;
  for (auto& slot : run->slots) {
    if (slot) insight.findings.push_back(std::move(*slot));
  }

  if (deep) {
    auto request = std::make_shared<DeepScanRequest>();
    request->separator = separator;
    // Includes the extra Steam libraries and also probes that gave no finding, each in the form
    // storageDedupeKey gives it.
    for (const auto& p : probes) request->cataloguePaths.insert(storageDedupeKey(p.path));
    request->roots = layout->deepScanRoots(insight.drives);
    const StorageScanLimits limits = limits_;
    auto deepFuture = runOnWorker(
        [fs, request, limits, cancel] { return deepScan(*fs, *request, limits, cancel.get()); });
    const DeepScanResult result = co_await deepFuture;
    for (const auto& c : result.candidates) {
      StorageFinding f;
      f.category = StorageCategory::unclassified;
      f.title = lastStorageSegment(c.path);
      f.path = c.path;
      f.bytes = c.bytes;
      // These folders have no catalogue entry to state their safety, so the path decides, and
      // whatever the policy does not accept is marked for review.
      f.safety = isReclaimablePath(c.path, home) ? ReclaimSafety::safeToDelete
                                                 : ReclaimSafety::reviewFirst;
      insight.findings.push_back(std::move(f));
    }
  }

  // Largest first. Being stable, the sort keeps catalogue findings ahead of deep scan findings of
  // equal size.
  std::stable_sort(
      insight.findings.begin(), insight.findings.end(),
      [](const StorageFinding& a, const StorageFinding& b) { return a.bytes > b.bytes; });
  insight.sawFilesystem = prep.sawFilesystem;
  // Records what was asked for, so it is also true when a cancel cut the deep scan short.
  insight.isDeepScan = deep;
  insight.scannedAt = DateTime::local(std::chrono::system_clock::now());
  co_return insight;
}

}  // namespace lanternwick
