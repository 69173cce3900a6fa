/*
 * Gives the This PC screens one object to read from and act through, with references to the
 * controllers and shared ownership of two monitors. Long work such as scans and exports is
 * declared as tasks to await, while plain getters report state. Listeners added here register with
 * the change source given to ForwardedChanges, so the view keeps no listener list of its own.
 */
#pragma once

#include "app/features/device_care/device_care_view_model.h"
#include "app/session/views/forwarded_changes.h"

#include <memory>

namespace lanternwick {

// Declarations are enough here, since the class holds these types only by reference; code that
// calls into them needs their full headers.
class AppController;
class MonitoringController;
class StorageController;
struct DeviceCareState;

// The This PC screens' view of the application: the storage members forward to the storage
// controller, the health scan and the user's data to the controller that keeps them.
class DeviceCareView final : public ForwardedChanges<DeviceCareViewModel> {
 public:
  // The references are kept, not copied, so the two controllers, the application and the state
  // must outlive the view. The monitors are shared and live at least as long as it does.
  DeviceCareView(AppController& app, DeviceCareState& state, StorageController& storage,
                 MonitoringController& monitoring, std::shared_ptr<MemoryMonitor> memory,
                 std::shared_ptr<PerformanceMonitor> performance);

  bool supportsStorageInsight() override;
  bool isStorageBusy() const override;
  const std::optional<StorageInsight>& lastStorageInsight() const override;
  // A default argument follows the static type of the call: through the base class, the base's own
  // default applies, so the two must agree.
  QCoro::Task<void> inspectStorage(bool deep = false) override;
  void cancelStorageScan() override;
  std::optional<ReclaimRefusal> reclaimRefusalFor(const StorageFinding& finding) const override;
  std::int64_t inUseBytesFor(const StorageFinding& finding) const override;
  QCoro::Task<ReclaimPlan> previewReclaim(StorageFinding finding) override;
  QCoro::Task<ReclaimOutcome> reclaimStorage(StorageFinding finding) override;
  QCoro::Task<ReclaimOutcome> reclaimPlannedStorage(ReclaimPlan plan) override;
  QCoro::Task<RelocationOutcome> relocateStorage(StorageFinding finding,
                                                 std::string targetPath) override;
  QCoro::Task<std::vector<ExternalVolume>> externalVolumes() override;
  QCoro::Task<void> revealStoragePath(std::string path) override;
  QCoro::Task<void> explainStorageDiagnostic(StorageDiagnostic diagnostic) override;
  const std::set<std::string>& explainingStorageDiagnostics() const override;
  const std::map<std::string, UserFailure>& storageExplanationErrors() const override;

  int savedTestCount() const override;
  int gamingSessionCount() const override;
  int timelineEntryCount() const override;
  QCoro::Task<std::optional<std::string>> exportSupportBundle() override;
  QCoro::Task<bool> clearLocalHistory() override;
  std::optional<UserFailure> lastError() const override;
  bool thisPcMemoryTab() const override;
  // Written directly, without a notification.
  void setThisPcMemoryTab(bool value) override;

  // Dereferenced without a check, so the constructor must receive non-null monitors; the returned
  // reference must not outlive their last owner.
  MemoryMonitor& memoryMonitor() override { return *memory_; }
  PerformanceMonitor& performanceMonitor() override { return *performance_; }

  const std::optional<SmartCareScanResult>& lastSmartCareScan() const override;
  bool isRunningSmartCare() const override;
  QCoro::Task<void> runSmartCare() override;
  bool canExportEvidenceReport() const override;
  QCoro::Task<std::optional<std::vector<std::string>>> exportEvidenceReport() override;
  bool isTesting() const override;
  const ConnectionTestProgress& testProgress() const override;
  std::shared_ptr<const ConnectionTestResult> lastResult() const override;
  bool compactLayout() const override;

 private:
  AppController& app_;
  DeviceCareState& state_;
  StorageController& storage_;
  MonitoringController& monitoring_;
  std::shared_ptr<MemoryMonitor> memory_;
  std::shared_ptr<PerformanceMonitor> performance_;
};

}  // namespace lanternwick
