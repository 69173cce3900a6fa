/*
 * Runs scans, clears and moves as coroutines that exclude one another through a single busy flag,
 * and publishes each result through the hooks. A clear or move that was not refused is followed by
 * a rescan and a save, whose failure is reported beside the outcome and does not undo it. Bytes
 * found in use are remembered per folder path for a limited time, so the figures shown can leave
 * them out. Explanations run outside the busy flag and are tracked by diagnostic id. The tasks use
 * the controller's members after suspending, so the controller must outlive them.
 */
#include "app/features/device_care/storage_controller.h"

#include "app/features/device_care/storage_assessment_policy.h"
#include "app/features/device_care/storage_reclaim_policy.h"

#include <exception>

namespace lanternwick {

namespace {

// Rethrows to reach the message, so it needs a real exception: call it with
// std::current_exception() from inside a handler.
std::string storageErrorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Busy while one storage job runs; cleared and announced however the job ends.
class StorageBusyScope {
 public:
  // Keeps references, so the flag and the callback must outlive the scope. The flag changes before
  // each notification, so listeners read the new state.
  StorageBusyScope(bool& busy, const std::function<void()>& notify) : busy_(busy), notify_(notify) {
    busy_ = true;
    notify_();
  }
  // Runs when the coroutine's scope ends, by return or by exception. `notify` must not throw here,
  // since an exception leaving a destructor ends the program.
  ~StorageBusyScope() {
    busy_ = false;
    notify_();
  }
  // A copy would clear the flag a second time, possibly while a later job holds it.
  StorageBusyScope(const StorageBusyScope&) = delete;
  StorageBusyScope& operator=(const StorageBusyScope&) = delete;

 private:
  bool& busy_;
  const std::function<void()>& notify_;
};

}  // namespace

StorageController::StorageController(InsightServiceFactory insightFactory,
                                     std::unique_ptr<StorageReclaimService> reclaim,
                                     std::unique_ptr<StorageRelocationService> relocation,
                                     std::shared_ptr<StorageExplanationService> explanations,
                                     Hooks hooks, const Clock& clock)
    : insightFactory_(std::move(insightFactory)),
      reclaim_(std::move(reclaim)),
      relocation_(std::move(relocation)),
      explanations_(std::move(explanations)),
      hooks_(std::move(hooks)),
      clock_(clock) {}

StorageController::~StorageController() = default;

// Creates the service on first use and keeps it; the factory must not return null, as the result
// is dereferenced at once.
StorageInsightService& StorageController::insightService() {
  if (!insightService_) insightService_ = insightFactory_();
  return *insightService_;
}

bool StorageController::supportsStorageInsight() {
  return insightService().isSupported();
}

QCoro::Task<void> StorageController::inspectStorage(bool deep) {
  if (busy_ || !supportsStorageInsight()) co_return;
  // Each scan gets a new token, so an earlier cancel request cannot stop it. Nothing suspends
  // between the busy check and the scope below, so a second call on the same thread finds the flag
  // set.
  cancel_ = std::make_shared<StorageScanCancel>();
  {
    StorageBusyScope scope(busy_, hooks_.notify);
    const std::optional<StorageInsight> previous = insight_;
    try {
      auto scanning = insightService().inspect(deep, cancel_);
      StorageInsight scanned = co_await std::move(scanning);
      // Explanations still current for the previous diagnostics carry over by their key.
      std::map<std::string, StorageAiExplanation> filed;
      if (previous) {
        for (const auto& d : previous->diagnostics) {
          if (auto e = StorageAssessmentPolicy::currentExplanation(d, clock_.now())) {
            // When two diagnostics share a key, emplace keeps the first explanation.
            filed.emplace(e->key, *e);
          }
        }
      }
      std::vector<StorageDiagnostic> diagnostics;
      for (const auto& d : scanned.diagnostics) {
        const auto key = StorageAssessmentPolicy::key(d);
        // A diagnostic without a key cannot be matched and stays as scanned.
        const auto found = key ? filed.find(*key) : filed.end();
        diagnostics.push_back(found != filed.end() ? d.withExplanation(found->second) : d);
      }
      // Assigned before the save, so if saving throws, the error is reported and the new scan is
      // still kept.
      insight_ = scanned.withDiagnostics(std::move(diagnostics));
      co_await noteInUseOfClearable();
      co_await hooks_.saveState();
    } catch (...) {
      hooks_.setLastError(UserFailure(
          failure_code::storageScan,
          "Storage could not be inspected: " + storageErrorText(std::current_exception())));
    }
    // Dropped before the scope ends, so its closing notification already finds no cancel request
    // pending.
    cancel_.reset();
  }
}

// Only asks: the busy flag stays set until the scan itself ends. During a clear or a move there is
// no token, so nothing is cancelled.
void StorageController::cancelStorageScan() {
  if (!busy_) return;
  if (cancel_) cancel_->request();
  hooks_.notify();
}

std::optional<ReclaimRefusal> StorageController::reclaimRefusalFor(
    const StorageFinding& finding) const {
  return reclaim_->refusalFor(finding);
}

QCoro::Task<ReclaimPlan> StorageController::previewReclaim(StorageFinding finding) {
  auto previewing = reclaim_->preview(std::move(finding));
  ReclaimPlan plan = co_await std::move(previewing);
  // Noted without a notification: the row that asked is waiting for this plan, and a rebuild
  // of the section now would take it away. The section shows it when it is next built.
  if (!plan.refusal) noteInUse(plan.finding.path, plan.keptRecentBytes);
  co_return plan;
}

// A look that finds nothing in use removes the earlier note for that path.
void StorageController::noteInUse(const std::string& path, std::int64_t bytes) {
  if (bytes <= 0) {
    inUse_.erase(path);
    return;
  }
  // An entry changed within the window stays in use at most that long after this look.
  inUse_[path] = {bytes, clock_.now() + reclaim_->recencyWindow()};
}

// The note is capped by the finding's own size: 500 noted against a finding of 300 gives 300, and
// a negative size gives 0. At exactly `until` the note no longer counts.
std::int64_t StorageController::inUseBytesFor(const StorageFinding& finding) const {
  const auto found = inUse_.find(finding.path);
  if (found == inUse_.end() || !(clock_.now() < found->second.until)) return 0;
  return std::min(found->second.bytes, std::max<std::int64_t>(finding.bytes, 0));
}

// Expects the caller to hold the busy scope. The scan is not deep and gets an empty token, so
// cancelStorageScan() cannot stop it; exceptions pass to the caller.
QCoro::Task<void> StorageController::rescanAndSave() {
  auto scanning = insightService().inspect(false, {});
  insight_ = co_await std::move(scanning);
  co_await noteInUseOfClearable();
  co_await hooks_.saveState();
}

QCoro::Task<void> StorageController::noteInUseOfClearable() {
  if (!insight_) co_return;
  // The same look a clear takes first, for every folder the section offers to clear: what is in
  // use now would stay, so the first figure the section shows leaves it out already.
  const std::vector<StorageFinding> findings = insight_->findings;
  // Loops over a copy, because explainStorageDiagnostic() may replace insight_ while a preview is
  // suspended.
  for (const auto& finding : findings) {
    if (finding.bytes <= 0 || reclaim_->refusalFor(finding)) continue;
    try {
      auto previewing = reclaim_->preview(finding);
      const ReclaimPlan plan = co_await std::move(previewing);
      if (!plan.refusal) noteInUse(finding.path, plan.keptRecentBytes);
    } catch (...) {
      // A folder that cannot be read now is refused when a clear asks; the scan stands.
    }
  }
}

// Wraps the call instead of making it, so that runReclaim() decides whether it starts.
QCoro::Task<ReclaimOutcome> StorageController::reclaimStorage(StorageFinding finding) {
  StorageReclaimService* reclaim = reclaim_.get();
  const std::string path = finding.path;
  std::function<QCoro::Task<ReclaimOutcome>()> clear = [reclaim, finding] {
    return reclaim->reclaim(finding);
  };
  auto running = runReclaim(std::move(clear), path);
  co_return co_await std::move(running);
}

QCoro::Task<ReclaimOutcome> StorageController::reclaimPlannedStorage(ReclaimPlan plan) {
  StorageReclaimService* reclaim = reclaim_.get();
  const std::string path = plan.finding.path;
  std::function<QCoro::Task<ReclaimOutcome>()> clear = [reclaim, plan] {
    return reclaim->carryOut(plan);
  };
  auto running = runReclaim(std::move(clear), path);
  co_return co_await std::move(running);
}

// Takes a function and not a task because QCoro tasks start running when created; a ready task
// would already be deleting before the busy check. Being busy and a thrown error both return
// `unreadable`, but only the error sets the last error.
QCoro::Task<ReclaimOutcome> StorageController::runReclaim(
    std::function<QCoro::Task<ReclaimOutcome>()> clear, std::string path) {
  ReclaimOutcome refused;
  refused.refusal = ReclaimRefusal::unreadable;
  if (busy_) co_return refused;
  StorageBusyScope scope(busy_, hooks_.notify);
  std::optional<ReclaimOutcome> outcome;
  try {
    auto clearing = clear();
    outcome = co_await std::move(clearing);
  } catch (...) {
    hooks_.setLastError(
        UserFailure(failure_code::storageClear,
                    "Storage could not be cleared: " + storageErrorText(std::current_exception())));
    co_return refused;
  }
  // What was deleted is gone whatever happens next: a failed save is said beside it. What was
  // left in use is remembered before the section is rebuilt from the rescan, so the section does
  // not promise it again.
  if (!outcome->refusal) {
    noteInUse(path, outcome->skippedRecentBytes);
    auto saving = saveAfterStorageChange();
    outcome->saveFailure = co_await std::move(saving);
  }
  co_return *outcome;
}

// Catches everything, because the files have already changed and the caller must still return its
// outcome. A failed rescan and a failed save both become a storageSave failure.
QCoro::Task<std::optional<UserFailure>> StorageController::saveAfterStorageChange() {
  std::optional<UserFailure> failure;
  try {
    co_await rescanAndSave();
  } catch (...) {
    failure =
        UserFailure(failure_code::storageSave, "The storage result could not be saved: " +
                                                   storageErrorText(std::current_exception()));
    hooks_.setLastError(*failure);
  }
  co_return failure;
}

QCoro::Task<RelocationOutcome> StorageController::relocateStorage(StorageFinding finding,
                                                                  std::string targetPath) {
  // A busy controller answers `copyFailed` without having started a move.
  if (busy_) {
    RelocationOutcome refused;
    refused.refusal = RelocationRefusal::copyFailed;
    co_return refused;
  }
  StorageBusyScope scope(busy_, hooks_.notify);
  auto moving = relocation_->relocate(std::move(finding), std::move(targetPath));
  RelocationOutcome outcome = co_await std::move(moving);
  if (!outcome.refusal) {
    auto saving = saveAfterStorageChange();
    outcome.saveFailure = co_await std::move(saving);
  }
  co_return outcome;
}

QCoro::Task<std::vector<ExternalVolume>> StorageController::externalVolumes() {
  auto listing = relocation_->externalVolumes();
  co_return co_await std::move(listing);
}

QCoro::Task<void> StorageController::revealStoragePath(std::string path) {
  if (path.empty() || !supportsStorageInsight()) co_return;
  try {
    auto revealing = hooks_.reveal(std::move(path));
    co_await std::move(revealing);
  } catch (...) {
    hooks_.setLastError(UserFailure(
        failure_code::storageReveal,
        "That item could not be opened: " + storageErrorText(std::current_exception())));
    // No busy scope is held here, so the error has to be announced explicitly.
    hooks_.notify();
  }
}

// Different diagnostics can be explained at the same time, but a second request for an id still in
// progress returns at once.
QCoro::Task<void> StorageController::explainStorageDiagnostic(StorageDiagnostic diagnostic) {
  const std::string id = diagnostic.id;
  if (!explaining_.insert(id).second) co_return;
  errors_.erase(id);
  hooks_.notify();
  try {
    if (!explanations_) throw StorageExplanationError("The explanation could not be loaded.");
    auto explaining = explanations_->explain(std::move(diagnostic));
    const StorageAiExplanation explanation = co_await std::move(explaining);
    if (insight_) {
      std::vector<StorageDiagnostic> list;
      for (const auto& d : insight_->diagnostics) {
        // The facts may have changed in a rescan during the wait, so the id alone is not enough:
        // the key computed now must equal the explanation's key.
        const bool match = d.id == id && StorageAssessmentPolicy::key(d) == explanation.key;
        list.push_back(match ? d.withExplanation(explanation) : d);
      }
      insight_ = insight_->withDiagnostics(std::move(list));
      co_await hooks_.saveState();
    }
  } catch (const StorageExplanationError& e) {
    errors_[id] =
        UserFailure(failure_code::storageExplanation, std::string("Bad state: ") + e.what());
  } catch (...) {
    errors_[id] =
        UserFailure(failure_code::storageExplanation, storageErrorText(std::current_exception()));
  }
  // Reached after success and after both handlers; an id left in the set would block later
  // requests for it.
  explaining_.erase(id);
  hooks_.notify();
}

}  // namespace lanternwick
