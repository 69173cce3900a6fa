#include "app/features/device_care/storage_reclaim_service.h"

#include "app/features/device_care/storage_tree_ops.h"
#include "app/features/device_care/storage_walk.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace lanternwick {

namespace {

std::chrono::system_clock::time_point modifiedAt(const struct stat& st) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

ReclaimPlan planReclaim(const StorageFinding& finding, std::optional<ReclaimRefusal> refusal,
                        std::chrono::system_clock::time_point now, std::chrono::seconds recency) {
  ReclaimPlan plan;
  plan.finding = finding;
  if (refusal) {
    plan.refusal = refusal;
    return plan;
  }
  struct stat st;
  if (::lstat(finding.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    plan.refusal = ReclaimRefusal::missing;
    return plan;
  }
  const int fd = ::open(finding.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) ::close(fd);
    plan.refusal = ReclaimRefusal::unreadable;
    return plan;
  }
  PosixStorageFileSystem files;
  while (const dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    std::string path = finding.path + "/" + d->d_name;
    struct stat child;
    if (::fstatat(::dirfd(dir), d->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0) {
      plan.unreadable.push_back(path);
      continue;
    }
    ReclaimEntry entry{d->d_name, path, ReclaimEntry::Kind::file, 0};
    if (S_ISLNK(child.st_mode)) {
      entry.kind = ReclaimEntry::Kind::link;
    } else {
      if (now - modifiedAt(child) < recency) {
        plan.keptRecent.push_back(path);
        continue;
      }
      if (S_ISDIR(child.st_mode)) {
        entry.kind = ReclaimEntry::Kind::folder;
        const auto totals = walkFolder(files, path, '/', std::numeric_limits<int>::max(),
                                       std::chrono::steady_clock::time_point::max(), nullptr);
        entry.bytes = totals ? totals->bytes : 0;
      } else {
        entry.bytes = static_cast<std::int64_t>(child.st_size);
      }
    }
    plan.toDelete.push_back(std::move(entry));
  }
  ::closedir(dir);
  return plan;
}

ReclaimOutcome carryOutPlan(const ReclaimPlan& plan, std::chrono::system_clock::time_point now,
                            std::chrono::seconds recency) {
  ReclaimOutcome outcome;
  if (plan.refusal) {
    outcome.refusal = plan.refusal;
    return outcome;
  }
  outcome.skippedRecent = static_cast<int>(plan.keptRecent.size());
  for (const auto& path : plan.unreadable) {
    outcome.failures.push_back({path, "its status could not be read"});
  }
  const std::string& folder = plan.finding.path;
  for (const auto& entry : plan.toDelete) {
    if (entry.name.empty() || entry.name == "." || entry.name == ".." ||
        entry.name.find('/') != std::string::npos || entry.path != folder + "/" + entry.name) {
      outcome.failures.push_back({entry.path, "it is not a child of the folder being cleared"});
      continue;
    }
    const int parent = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parent < 0) {
      outcome.failures.push_back({entry.path, std::strerror(errno)});
      continue;
    }
    struct stat st;
    std::string error;
    if (::fstatat(parent, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      error = std::strerror(errno);
    } else if ((entry.kind == ReclaimEntry::Kind::link) != S_ISLNK(st.st_mode)) {
      error = "it changed since it was listed";  // swapped for a link, or a link for a folder
    } else if (!S_ISLNK(st.st_mode) && now - modifiedAt(st) < recency) {
      ++outcome.skippedRecent;
      ::close(parent);
      continue;
    } else {
      error = removeStorageTreeAt(parent, entry.name.c_str());
    }
    ::close(parent);
    if (error.empty()) {
      outcome.freedBytes += entry.bytes;
      outcome.deleted.push_back(entry.path);
    } else {
      outcome.failures.push_back({entry.path, error});
    }
  }
  outcome.failedCount = static_cast<int>(outcome.failures.size());
  return outcome;
}

}  // namespace

std::int64_t ReclaimPlan::plannedBytes() const {
  std::int64_t total = 0;
  for (const auto& e : toDelete) total += e.bytes;
  return total;
}

StorageReclaimService::StorageReclaimService(std::string homeFolder, const Clock& clock,
                                             std::chrono::seconds recencyWindow)
    : home_(std::move(homeFolder)), clock_(clock), recency_(recencyWindow) {}

std::optional<ReclaimRefusal> StorageReclaimService::refusalFor(const StorageFinding& finding) const {
  return reclaimRefusalFor(finding, home_);
}

QCoro::Task<ReclaimPlan> StorageReclaimService::preview(StorageFinding finding) const {
  const auto refusal = refusalFor(finding);
  const auto now = clock_.now();
  const auto recency = recency_;
  auto future = QtConcurrent::run(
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
  if (const auto refusal = refusalFor(plan.finding)) plan.refusal = refusal;
  const auto now = clock_.now();
  const auto recency = recency_;
  auto future = QtConcurrent::run([plan, now, recency] { return carryOutPlan(plan, now, recency); });
  co_return co_await future;
}

}  // namespace lanternwick
