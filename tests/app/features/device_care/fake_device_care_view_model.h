/*
 * Plays back answers that a test writes into public fields and logs the calls a screen makes, so
 * both sides of the exchange can be checked. Getters hand out the current field, several of them
 * by reference, so an assignment shows on the next read, but listeners hear of it only when
 * changed() runs. The coroutine methods contain no co_await and QCoro tasks start at once, so
 * their bodies have finished by the time the call returns. Flags such as busy, testing and
 * runningScan are not moved by the actions; the test sets them itself.
 */
#pragma once

#include <QCoreApplication>
#include <QEvent>

// A scripted stand-in for the controller behind the This PC screens.

#include "app/features/device_care/device_care_view_model.h"
#include "app/features/device_care/memory_monitor.h"
#include "app/features/device_care/performance_monitor.h"

#include <stdexcept>

namespace lanternwick::test {

class FakeDeviceCareViewModel final : public DeviceCareViewModel, public ChangeNotifier {
 public:
  // Both monitors are real objects built without their collaborators, so screens can hold and read
  // them while no system counters are supplied. The launcher reports success and the last
  // performance callback yields no value.
  FakeDeviceCareViewModel()
      : memory(std::make_shared<MemoryMonitor>(nullptr, [] { return true; })),
        performance(std::make_shared<PerformanceMonitor>(
            nullptr, nullptr, nullptr, nullptr, [] { return std::optional<std::int64_t>(); })) {}

  // What the screens read.
  bool supported = true;
  bool busy = false;
  std::optional<StorageInsight> insight;
  // Ids are added by explainStorageDiagnostic and not removed by this class. A test that wants an
  // explanation to end erases the id and calls changed().
  std::set<std::string> explaining;
  std::map<std::string, UserFailure> errors;
  int tests = 3, sessions = 1, timeline = 2;
  bool memoryTab = false;
  std::optional<SmartCareScanResult> scan;
  bool runningScan = false;
  bool testing = false;
  ConnectionTestProgress progress;
  std::shared_ptr<const ConnectionTestResult> newest;
  std::shared_ptr<MemoryMonitor> memory;
  std::shared_ptr<PerformanceMonitor> performance;

  // What the screens asked for, and the scripted answers.
  std::vector<bool> scans;
  int cancels = 0;
  ReclaimPlan plan;
  ReclaimOutcome reclaimOutcome;
  // Receives findings from both reclaim methods, while plansCarriedOut grows only in
  // reclaimPlannedStorage. Comparing the two lists tells a direct reclaim from one that went
  // through a preview.
  std::vector<StorageFinding> reclaimed;
  std::vector<ReclaimPlan> plansCarriedOut;
  std::vector<ExternalVolume> volumes;
  std::optional<RelocationOutcome> relocation;  // none: the move throws
  std::vector<std::string> revealed;
  bool clearSucceeds = true;
  std::vector<std::string> refusedPaths;  // outside what may be cleared
  bool notifyWhileClearing = false;       // the real model notifies, and the section rebuilds
  int clears = 0;
  std::optional<std::string> bundlePath;

  // ChangeNotifier's notification is exposed here because tests alter the fields directly, and a
  // plain assignment notifies nobody.
  void changed() { notifyListeners(); }

  // The call is qualified with the base name because an unqualified one would resolve to this
  // override and recurse without end.
  ListenerId addListener(Listener listener) override {
    return ChangeNotifier::addListener(std::move(listener));
  }
  void removeListener(ListenerId id) override { ChangeNotifier::removeListener(id); }

  bool supportsStorageInsight() override { return supported; }
  bool isStorageBusy() const override { return busy; }
  const std::optional<StorageInsight>& lastStorageInsight() const override { return insight; }
  QCoro::Task<void> inspectStorage(bool deep) override {
    scans.push_back(deep);
    co_return;
  }
  void cancelStorageScan() override { ++cancels; }
  // The checks run in order and the first match wins: a trash finding marked reviewFirst gets
  // notReclaimable, not userData. Paths in refusedPaths must match exactly, so listing a folder
  // does not refuse what lies inside it.
  std::optional<ReclaimRefusal> reclaimRefusalFor(const StorageFinding& finding) const override {
    if (finding.category == StorageCategory::trash) return ReclaimRefusal::notReclaimable;
    if (finding.safety == ReclaimSafety::reviewFirst) return ReclaimRefusal::userData;
    for (const auto& path : refusedPaths) {
      if (finding.path == path) return ReclaimRefusal::notReclaimable;
    }
    return std::nullopt;
  }
  // A path without an entry counts as zero bytes in use, so tests list only the findings that
  // matter.
  std::int64_t inUseBytesFor(const StorageFinding& finding) const override {
    const auto found = inUse.find(finding.path);
    return found == inUse.end() ? 0 : found->second;
  }
  std::map<std::string, std::int64_t> inUse;
  QCoro::Task<ReclaimPlan> previewReclaim(StorageFinding) override { co_return plan; }
  QCoro::Task<ReclaimOutcome> reclaimStorage(StorageFinding finding) override {
    reclaimed.push_back(finding);
    co_return reclaimOutcome;
  }
  // The plan is logged before listeners run, so a listener that inspects the lists already sees
  // this call. The parameter is taken by value and lives in the coroutine frame, which keeps it
  // valid while the rows that started the clear are deleted.
  QCoro::Task<ReclaimOutcome> reclaimPlannedStorage(ReclaimPlan planned) override {
    reclaimed.push_back(planned.finding);
    plansCarriedOut.push_back(planned);
    if (notifyWhileClearing) {
      // The section rebuilds and the event loop deletes the rows it replaced before the clear ends.
      changed();
      // A null receiver delivers the pending deferred deletes of every object in this thread now,
      // instead of when control returns to the event loop.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    co_return reclaimOutcome;
  }
  QCoro::Task<RelocationOutcome> relocateStorage(StorageFinding, std::string) override {
    // Thrown inside a coroutine, the exception is stored in the task and surfaces when the caller
    // awaits it, not at the call itself.
    if (!relocation) throw std::runtime_error("disk vanished");
    co_return *relocation;
  }
  QCoro::Task<std::vector<ExternalVolume>> externalVolumes() override { co_return volumes; }
  QCoro::Task<void> revealStoragePath(std::string path) override {
    revealed.push_back(path);
    co_return;
  }
  QCoro::Task<void> explainStorageDiagnostic(StorageDiagnostic diagnostic) override {
    explaining.insert(diagnostic.id);
    co_return;
  }
  const std::set<std::string>& explainingStorageDiagnostics() const override { return explaining; }
  const std::map<std::string, UserFailure>& storageExplanationErrors() const override {
    return errors;
  }
  int savedTestCount() const override { return tests; }
  int gamingSessionCount() const override { return sessions; }
  int timelineEntryCount() const override { return timeline; }
  QCoro::Task<std::optional<std::string>> exportSupportBundle() override { co_return bundlePath; }
  QCoro::Task<bool> clearLocalHistory() override {
    // Counted before the result is known, so a clear scripted to fail still raises the count.
    ++clears;
    co_return clearSucceeds;
  }
  std::optional<UserFailure> lastError() const override { return error; }
  std::optional<UserFailure> error;
  bool thisPcMemoryTab() const override { return memoryTab; }
  void setThisPcMemoryTab(bool value) override { memoryTab = value; }
  MemoryMonitor& memoryMonitor() override { return *memory; }
  PerformanceMonitor& performanceMonitor() override { return *performance; }
  const std::optional<SmartCareScanResult>& lastSmartCareScan() const override { return scan; }
  bool isRunningSmartCare() const override { return runningScan; }
  // Like the controller: the last error is cleared when a scan starts and holds the sentence of
  // a scan that failed.
  QCoro::Task<void> runSmartCare() override {
    ++healthScans;
    // An empty scanFailure resets error, which also wipes an error the test had set earlier. The
    // scan field is left alone, so a new result has to be assigned by the test.
    error = scanFailure;
    co_return;
  }
  int healthScans = 0;
  std::optional<std::string> scanFailure;
  bool canExportEvidenceReport() const override { return scan.has_value(); }
  QCoro::Task<std::optional<std::vector<std::string>>> exportEvidenceReport() override {
    ++evidenceExports;
    co_return std::nullopt;
  }
  int evidenceExports = 0;
  bool isTesting() const override { return testing; }
  const ConnectionTestProgress& testProgress() const override { return progress; }
  std::shared_ptr<const ConnectionTestResult> lastResult() const override { return newest; }
  bool compactLayout() const override { return false; }
};

}  // namespace lanternwick::test
