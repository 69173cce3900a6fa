#pragma once

#include "app/core/change_notifier.h"
#include "app/features/connection_test/connection_test_progress.h"
#include "app/features/device_care/smart_care_models.h"
#include "app/features/device_care/storage_models.h"
#include "app/features/device_care/storage_reclaim_service.h"
#include "app/features/device_care/storage_relocation_service.h"
#include "app/l10n/user_failure.h"
#include "app/records/connection_test_models.h"

#include <QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lanternwick {

class MemoryMonitor;
class PerformanceMonitor;

// What the This PC screens read and start: the storage scan with its clearing, moving and
// explanations, the user's own data, the two monitors and the health scan. The listeners hear
// about every change of these (the monitors notify on their own).
class DeviceCareViewModel : public ChangeSource {
 public:
  // ---- Storage -------------------------------------------------------------------------------
  virtual bool supportsStorageInsight() = 0;
  virtual bool isStorageBusy() const = 0;
  virtual const std::optional<StorageInsight>& lastStorageInsight() const = 0;
  virtual QCoro::Task<void> inspectStorage(bool deep) = 0;
  virtual void cancelStorageScan() = 0;
  virtual std::optional<ReclaimRefusal> reclaimRefusalFor(const StorageFinding& finding) const = 0;
  // What of the finding's folder was last found in use (by a preview or a clear), which no
  // clear takes now.
  virtual std::int64_t inUseBytesFor(const StorageFinding& finding) const = 0;
  // Exactly what a clear of the finding would delete now; reads only.
  virtual QCoro::Task<ReclaimPlan> previewReclaim(StorageFinding finding) = 0;
  virtual QCoro::Task<ReclaimOutcome> reclaimStorage(StorageFinding finding) = 0;
  // Clears exactly the entries of a plan the user was shown.
  virtual QCoro::Task<ReclaimOutcome> reclaimPlannedStorage(ReclaimPlan plan) = 0;
  virtual QCoro::Task<RelocationOutcome> relocateStorage(StorageFinding finding,
                                                         std::string targetPath) = 0;
  virtual QCoro::Task<std::vector<ExternalVolume>> externalVolumes() = 0;
  virtual QCoro::Task<void> revealStoragePath(std::string path) = 0;
  virtual QCoro::Task<void> explainStorageDiagnostic(StorageDiagnostic diagnostic) = 0;
  virtual const std::set<std::string>& explainingStorageDiagnostics() const = 0;
  virtual const std::map<std::string, UserFailure>& storageExplanationErrors() const = 0;

  // ---- The user's own data -------------------------------------------------------------------
  virtual int savedTestCount() const = 0;
  virtual int gamingSessionCount() const = 0;
  virtual int timelineEntryCount() const = 0;
  virtual QCoro::Task<std::optional<std::string>> exportSupportBundle() = 0;
  // True only when the history was cleared and the state saved.
  virtual QCoro::Task<bool> clearLocalHistory() = 0;
  // The failure the application recorded last (why a deletion or an export did not happen).
  virtual std::optional<UserFailure> lastError() const = 0;
  virtual bool thisPcMemoryTab() const = 0;
  virtual void setThisPcMemoryTab(bool value) = 0;

  // ---- Monitors ------------------------------------------------------------------------------
  virtual MemoryMonitor& memoryMonitor() = 0;
  virtual PerformanceMonitor& performanceMonitor() = 0;

  // ---- Health scan ---------------------------------------------------------------------------
  virtual const std::optional<SmartCareScanResult>& lastSmartCareScan() const = 0;
  virtual bool isRunningSmartCare() const = 0;
  virtual QCoro::Task<void> runSmartCare() = 0;
  // The evidence report of the whole history ("Export this scan"): every file written, or none.
  virtual bool canExportEvidenceReport() const = 0;
  virtual QCoro::Task<std::optional<std::vector<std::string>>> exportEvidenceReport() = 0;
  virtual bool isTesting() const = 0;
  virtual const ConnectionTestProgress& testProgress() const = 0;
  virtual std::shared_ptr<const ConnectionTestResult> lastResult() const = 0;
  virtual bool compactLayout() const = 0;

 protected:
  ~DeviceCareViewModel() = default;
};

}  // namespace lanternwick
