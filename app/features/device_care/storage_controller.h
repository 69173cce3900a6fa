#pragma once

#include "app/core/clock.h"
#include "app/features/device_care/storage_explanation_service.h"
#include "app/features/device_care/storage_insight_service.h"
#include "app/features/device_care/storage_models.h"
#include "app/features/device_care/storage_reclaim_service.h"
#include "app/features/device_care/storage_relocation_service.h"
#include "app/l10n/user_failure.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lanternwick {

// The controller's storage members: one storage job at a time (scan, clear or move), the last
// scan kept and saved, explanations of its diagnostics, and showing a path in the file manager.
// The application controller owns it and passes notification, saving and its last error in.
class StorageController {
 public:
  struct Hooks {
    std::function<void()> notify;
    // Saves the state file; throws when it could not be written.
    std::function<QCoro::Task<void>()> saveState;
    std::function<void(UserFailure)> setLastError;
    // Starts the file manager with the item selected; throws when it cannot be started.
    std::function<QCoro::Task<void>(std::string path)> reveal;
  };
  using InsightServiceFactory = std::function<std::unique_ptr<StorageInsightService>()>;

  StorageController(InsightServiceFactory insightFactory,
                    std::unique_ptr<StorageReclaimService> reclaim,
                    std::unique_ptr<StorageRelocationService> relocation,
                    std::shared_ptr<StorageExplanationService> explanations, Hooks hooks,
                    const Clock& clock);
  ~StorageController();

  bool supportsStorageInsight();
  bool isStorageBusy() const { return busy_; }
  bool storageScanCancelRequested() const { return cancel_ && cancel_->requested(); }
  const std::optional<StorageInsight>& lastStorageInsight() const { return insight_; }
  // Set by the state file's load.
  void adoptInsight(std::optional<StorageInsight> insight) { insight_ = std::move(insight); }
  const std::set<std::string>& explainingStorageDiagnostics() const { return explaining_; }
  const std::map<std::string, UserFailure>& storageExplanationErrors() const { return errors_; }

  QCoro::Task<void> inspectStorage(bool deep = false);
  void cancelStorageScan();
  QCoro::Task<ReclaimPlan> previewReclaim(StorageFinding finding);
  QCoro::Task<ReclaimOutcome> reclaimStorage(StorageFinding finding);
  // The same job for a plan the user has seen: deletes exactly its entries, nothing added since.
  QCoro::Task<ReclaimOutcome> reclaimPlannedStorage(ReclaimPlan plan);
  QCoro::Task<RelocationOutcome> relocateStorage(StorageFinding finding, std::string targetPath);
  QCoro::Task<std::vector<ExternalVolume>> externalVolumes();
  QCoro::Task<void> revealStoragePath(std::string path);
  QCoro::Task<void> explainStorageDiagnostic(StorageDiagnostic diagnostic);
  std::optional<ReclaimRefusal> reclaimRefusalFor(const StorageFinding& finding) const;
  // What of the finding's folder the last look at it (a preview or a clear) found in use, so
  // that no clear would take it now; 0 once the recency window since that look has passed, or
  // when nobody looked.
  std::int64_t inUseBytesFor(const StorageFinding& finding) const;

 private:
  void noteInUse(const std::string& path, std::int64_t bytes);
  StorageInsightService& insightService();
  QCoro::Task<void> rescanAndSave();
  // Notes what of each clearable folder of the last scan is in use now.
  QCoro::Task<void> noteInUseOfClearable();
  // Rescans and saves after a clear or move that happened; the failure when it failed.
  QCoro::Task<std::optional<UserFailure>> saveAfterStorageChange();
  QCoro::Task<ReclaimOutcome> runReclaim(std::function<QCoro::Task<ReclaimOutcome>()> clear,
                                         std::string path);

  InsightServiceFactory insightFactory_;
  std::unique_ptr<StorageInsightService> insightService_;
  std::unique_ptr<StorageReclaimService> reclaim_;
  std::unique_ptr<StorageRelocationService> relocation_;
  std::shared_ptr<StorageExplanationService> explanations_;
  Hooks hooks_;
  const Clock& clock_;
  std::optional<StorageInsight> insight_;
  bool busy_ = false;
  std::shared_ptr<StorageScanCancel> cancel_;
  std::set<std::string> explaining_;
  std::map<std::string, UserFailure> errors_;
  struct InUse {
    std::int64_t bytes = 0;
    std::chrono::system_clock::time_point until;
  };
  std::map<std::string, InUse> inUse_;  // by folder path
};

}  // namespace lanternwick
