/*
 * Clears a cache folder in two steps, list then delete, each run on a worker over copied values.
 * The preview asks the policy first, then lists the folder and keeps its id. Carrying out asks the
 * policy again and hands the path, the id and the listed entries to the delete, which can report
 * that the folder was replaced meanwhile. Refusals travel inside the plan and the outcome, so a
 * refused plan passes through the second step without file work.
 */
#include "app/features/device_care/storage_reclaim_service.h"

#include "app/core/worker_pool.h"

#include <QCoroFuture>

namespace lanternwick {

namespace {

// A path that now leads to something other than a folder counts as missing, since the folder that
// was shown is no longer there. A cause without a reason of its own ends as unreadable.
ReclaimRefusal refusalForOpenFailure(const StorageOpenError& error) {
  switch (error.failure) {
    case StorageOpenFailure::missing:
      return ReclaimRefusal::missing;
    case StorageOpenFailure::notAFolder:
      return ReclaimRefusal::missing;
    case StorageOpenFailure::throughLink:
      return ReclaimRefusal::notTheFolderShown;
    case StorageOpenFailure::unsafePath:
      return ReclaimRefusal::notReclaimable;
    case StorageOpenFailure::other:
      break;
  }
  return ReclaimRefusal::unreadable;
}

ReclaimPlan planReclaim(const StorageFinding& finding, std::optional<ReclaimRefusal> refusal,
                        std::chrono::system_clock::time_point now, std::chrono::seconds recency) {
  ReclaimPlan plan;
  plan.finding = finding;
  if (refusal) {
    plan.refusal = refusal;
    return plan;
  }
  StorageClearListing listing = listStorageToClear(finding.path, now, recency);
  if (listing.refused) {
    plan.refusal = refusalForOpenFailure(*listing.refused);
    return plan;
  }
  // Returns before the id and entries are taken over, so a listing that stopped short cannot be
  // carried out.
  if (listing.tooDeep) {
    plan.refusal = ReclaimRefusal::tooDeep;
    return plan;
  }
  plan.folderId = listing.folderId;
  plan.toDelete = std::move(listing.toDelete);
  plan.keptRecent = std::move(listing.keptRecent);
  plan.keptRecentBytes = listing.keptRecentBytes;
  plan.unreadable = std::move(listing.unreadable);
  return plan;
}

ReclaimOutcome carryOutPlan(const ReclaimPlan& plan, std::chrono::system_clock::time_point now,
                            std::chrono::seconds recency) {
  ReclaimOutcome outcome;
  if (plan.refusal) {
    outcome.refusal = plan.refusal;
    return outcome;
  }
  if (!plan.folderId) {
    outcome.refusal = ReclaimRefusal::notTheFolderShown;  // a plan that listed no folder
    return outcome;
  }
  StorageClearResult result =
      clearListedStorage(plan.finding.path, *plan.folderId, plan.toDelete, now, recency);
  if (result.refused) {
    outcome.refusal = refusalForOpenFailure(*result.refused);
    return outcome;
  }
  if (result.replaced) {
    outcome.refusal = ReclaimRefusal::notTheFolderShown;
    return outcome;
  }
  // Entries kept at listing and those found changed at deletion add up: 3 in the plan and 2 in the
  // result give 5.
  outcome.skippedRecent = static_cast<int>(plan.keptRecent.size()) + result.skippedRecent;
  outcome.skippedRecentBytes = plan.keptRecentBytes + result.skippedRecentBytes;
  for (const auto& path : plan.unreadable) {
    outcome.failures.push_back({path, "its status could not be read"});
  }
  for (auto& failure : result.failures) outcome.failures.push_back(std::move(failure));
  outcome.freedBytes = result.freedBytes;
  outcome.deleted = std::move(result.deleted);
  // Counted after both loops, so it covers unreadable children as well as failed deletions: 2 and
  // 1 give 3.
  outcome.failedCount = static_cast<int>(outcome.failures.size());
  return outcome;
}

}  // namespace

std::int64_t ReclaimPlan::plannedBytes() const {
  std::int64_t total = 0;
  for (const auto& e : toDelete) total += e.bytes;
  return total;
}

// The clock is held by reference and must outlive the service.
StorageReclaimService::StorageReclaimService(std::string homeFolder, const Clock& clock,
                                             std::chrono::seconds recencyWindow)
    : home_(std::move(homeFolder)), clock_(clock), recency_(recencyWindow) {}

std::optional<ReclaimRefusal> StorageReclaimService::refusalFor(
    const StorageFinding& finding) const {
  return reclaimRefusalFor(finding, home_);
}

QCoro::Task<ReclaimPlan> StorageReclaimService::preview(StorageFinding finding) const {
  // Refusal, time and window are settled here and captured by value, so the worker does not touch
  // the service.
  const auto refusal = refusalFor(finding);
  const auto now = clock_.now();
  const auto recency = recency_;
  auto future = runOnWorker(
      [finding, refusal, now, recency] { return planReclaim(finding, refusal, now, recency); });
  co_return co_await future;
}

QCoro::Task<ReclaimOutcome> StorageReclaimService::reclaim(StorageFinding finding) const {
  auto planTask = preview(std::move(finding));
  ReclaimPlan plan = co_await std::move(planTask);
  auto outcomeTask = carryOut(std::move(plan));
  co_return co_await std::move(outcomeTask);
}

QCoro::Task<ReclaimOutcome> StorageReclaimService::carryOut(ReclaimPlan plan) const {
  // A refusal found now replaces the plan's. When none is found the plan's own stays, so a plan
  // refused earlier is not revived.
  if (const auto refusal = refusalFor(plan.finding)) plan.refusal = refusal;
  // Read anew, so recency is measured from the moment of deletion and not from that of the
  // preview.
  const auto now = clock_.now();
  const auto recency = recency_;
  auto future = runOnWorker([plan, now, recency] { return carryOutPlan(plan, now, recency); });
  co_return co_await future;
}

}  // namespace lanternwick
