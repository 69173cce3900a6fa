#pragma once

#include "app/core/clock.h"
#include "app/features/device_care/storage_clear.h"
#include "app/features/device_care/storage_models.h"
#include "app/features/device_care/storage_reclaim_policy.h"
#include "app/l10n/user_failure.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// Exactly what a clear will delete, for the user to see first.
struct ReclaimPlan {
  StorageFinding finding;
  std::optional<ReclaimRefusal> refusal;
  std::vector<ReclaimEntry> toDelete;
  std::vector<std::string> keptRecent;  // changed within the recency window: still in use
  std::int64_t keptRecentBytes = 0;     // what those hold
  std::vector<std::string> unreadable;  // children whose status could not be read
  // The folder that was listed; a clear refuses any other folder found under its path. None
  // for a refused plan.
  std::optional<StorageNodeId> folderId;
  std::int64_t plannedBytes() const;
};

struct ReclaimOutcome {
  std::int64_t freedBytes = 0;
  int skippedRecent = 0;
  std::int64_t skippedRecentBytes = 0;  // what the entries left in use hold
  int failedCount = 0;
  std::optional<ReclaimRefusal> refusal;  // when present nothing was deleted
  std::vector<std::string> deleted;       // what went
  std::vector<ReclaimFailure> failures;   // what could not go, and why
  // The clear is done, but the result could not be saved or the view refreshed afterwards.
  std::optional<UserFailure> saveFailure;
};

// Clears a cache folder on the allow-list: deletes its direct children (never the folder), each
// with everything below it, without following links; children changed within the recency
// window are left alone. Nothing outside the folder that was listed can go: it is opened once,
// without a link anywhere on its path, and must be the folder the plan listed (see
// storage_clear.h). The file work runs on a worker thread.
class StorageReclaimService {
 public:
  StorageReclaimService(std::string homeFolder, const Clock& clock,
                        std::chrono::seconds recencyWindow = std::chrono::seconds(300));

  std::optional<ReclaimRefusal> refusalFor(const StorageFinding& finding) const;
  // How long after its last change an entry counts as in use.
  std::chrono::seconds recencyWindow() const { return recency_; }

  // What `reclaim` would delete now; reads only.
  QCoro::Task<ReclaimPlan> preview(StorageFinding finding) const;

  // Deletes the entries of a fresh plan. Each is checked again just before it goes: one that
  // changed meanwhile is kept as recent, and nothing that was not in the plan is touched.
  QCoro::Task<ReclaimOutcome> reclaim(StorageFinding finding) const;

  // Deletes exactly the entries of `plan` (made by `preview`). The finding is checked again, a
  // folder that is not the one listed is refused whole, and an entry that is not a direct
  // child of its folder, or no longer the object listed, is refused.
  QCoro::Task<ReclaimOutcome> carryOut(ReclaimPlan plan) const;

 private:
  std::string home_;
  const Clock& clock_;
  std::chrono::seconds recency_;
};

}  // namespace lanternwick
