/*
 * Tests the connection at intervals and turns each outcome into a saved record and, where a
 * measure changes, an alert. The timer calls tick, which goes on to runCheck once a check is due
 * and the connection is not metered; runCheck awaits the test, closes its record and hands a good
 * result to evaluate. Coroutines may resume after the service is gone, so they test alive_ before
 * touching members again. loadHistory replaces the attempts and the last run time, so it belongs
 * before start.
 */
#include "app/features/monitoring/connection_monitor_service.h"

#include "app/core/background_work.h"
#include "app/core/rounding.h"

#include <cmath>
#include <cstdio>

namespace lanternwick {

namespace {

std::string monitorWhole(double value) {
  return std::to_string(roundHalfAwayFromZero(value));
}

std::string monitorOneDecimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// Runs apart from the service: the state is its own copy, and `pending` points into the service,
// so it is touched only after the alive test. A failed save reaches the decrement too; otherwise
// settled would wait forever.
QCoro::Task<void> monitorSave(MonitorStateStore& store, MonitorState state,
                              std::weak_ptr<bool> alive, int* pending) {
  try {
    auto save = store.save(std::move(state));
    co_await std::move(save);
  } catch (...) {
    // Dropped: the next save writes the whole state again.
  }
  const auto live = alive.lock();
  if (live && *live) --*pending;
}

}  // namespace

ConnectionMonitorService::ConnectionMonitorService(RunTest runTest, IsMetered isMetered,
                                                   BytesUsed bytesUsed, MonitorStateStore& store,
                                                   const Clock& clock)
    : runTest_(std::move(runTest)),
      isMetered_(std::move(isMetered)),
      bytesUsed_(std::move(bytesUsed)),
      store_(store),
      clock_(clock) {
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    auto run = [this]() -> QCoro::Task<void> {
      auto check = tick();
      co_await std::move(check);
    };
    // The task starts at once and reads `this` before the handler returns. The closure is gone
    // after that, so nothing behind the await may use its captures.
    startDetached(run());
  });
}

// Tells suspended coroutines and queued callbacks to stop. They must read the flag as well as lock
// the pointer, because settled holds a locked pointer while it sleeps and so keeps the flag itself
// alive.
ConnectionMonitorService::~ConnectionMonitorService() {
  *alive_ = false;
}

void ConnectionMonitorService::start() {
  // A second start neither resets the interval nor asks for another immediate check.
  if (timer_.isActive()) return;
  timer_.start(MonitorSchedule::kTickInterval);
  auto first = [this]() -> QCoro::Task<void> {
    auto check = tick();
    co_await std::move(check);
  };
  startDetached(first());
}

// Ends the ticks only; a check already under way still finishes, records its outcome and may raise
// alerts.
void ConnectionMonitorService::stop() {
  timer_.stop();
}

bool ConnectionMonitorService::isDue() const {
  return schedule_.isDue(now(), lastRunAt_);
}

std::optional<std::string> ConnectionMonitorService::currentNetwork() const {
  // The history fills from successful checks and is not restored by loadHistory, so there is no
  // current network before the first success.
  if (history_.empty()) return std::nullopt;
  return history_.back().context.networkFingerprint;
}

std::optional<ConnectionBaseline> ConnectionMonitorService::baseline() const {
  return ConnectionBaseline::from(history_, currentNetwork());
}

bool ConnectionMonitorService::pausedForMeteredConnection() const {
  return !attempts_.empty() && attempts_.back().outcome == MonitorCheckOutcome::skippedMetered;
}

MonitorUsage ConnectionMonitorService::usageThisMonth() const {
  return MonitorUsage::forMonth(attempts_, now());
}

MonitorReach ConnectionMonitorService::reachThisWeek() const {
  return MonitorReach::forWeek(attempts_, now());
}

void ConnectionMonitorService::appendRecord(MonitorCheckRecord record) {
  // The oldest records are dropped first, so back() stays the latest one appended.
  attempts_.push_back(std::move(record));
  while (attempts_.size() > MonitorState::kMaxAttempts) attempts_.erase(attempts_.begin());
}

void ConnectionMonitorService::persist() {
  // The attempts are copied now, so later changes cannot alter a save that is still waiting.
  MonitorState snapshot{lastRunAt_, attempts_};
  // Counted before the save starts, since a save that finishes at once lowers the count straight
  // away.
  ++pendingSaves_;
  // The store chains its writes, so saves land in the order they were asked for.
  startDetached(monitorSave(store_, std::move(snapshot), alive_, &pendingSaves_));
}

QCoro::Task<void> ConnectionMonitorService::settled() {
  const std::weak_ptr<bool> alive = alive_;
  while (true) {
    const auto live = alive.lock();
    // Saves asked for during the wait are waited for as well, because the count is read anew in
    // each round.
    if (!live || !*live || pendingSaves_ == 0) co_return;
    co_await sleepPrecisely(std::chrono::milliseconds(5));
  }
}

QCoro::Task<void> ConnectionMonitorService::loadHistory() {
  const std::weak_ptr<bool> alive = alive_;
  MonitorState state;
  try {
    auto load = store_.load();
    // If loading fails, the state stays empty and the code below clears the attempts and the last
    // run time.
    state = co_await std::move(load);
  } catch (...) {
  }
  const auto live = alive.lock();
  if (!live || !*live) co_return;
  lastRunAt_ = state.lastRunAt;
  bool turned = false;
  attempts_.clear();
  for (auto& record : state.attempts) {
    // A record still marked running belongs to a check that never finished. It is replaced by an
    // interrupted one that keeps only the start time.
    if (record.outcome == MonitorCheckOutcome::running) {
      MonitorCheckRecord interrupted;
      interrupted.startedAt = record.startedAt;
      interrupted.outcome = MonitorCheckOutcome::interrupted;
      appendRecord(std::move(interrupted));
      turned = true;
    } else {
      appendRecord(std::move(record));
    }
  }
  if (turned) {
    persist();
    auto wait = settled();
    co_await std::move(wait);
  }
}

QCoro::Task<bool> ConnectionMonitorService::heldBackForMeteredConnection() {
  // Not held back here, but runCheck turns the call away on the same condition.
  if (isChecking_ || suspensions_ > 0) co_return false;
  const DateTime at = now();
  // A metered answer at 08:00 holds until 08:30: a tick at 08:10 is refused without a new query.
  if (meteredHoldUntil_ && *meteredHoldUntil_ > at) co_return true;
  const std::weak_ptr<bool> alive = alive_;
  bool metered = false;
  try {
    auto query = isMetered_();
    metered = co_await std::move(query);
  } catch (...) {
    // A query that fails counts as not metered, so the check goes ahead.
    metered = false;
  }
  const auto live = alive.lock();
  // Answering true makes tick return without touching the destroyed service.
  if (!live || !*live) co_return true;
  if (!metered) {
    meteredHoldUntil_.reset();
    co_return false;
  }
  const DateTime when = now();
  meteredHoldUntil_ = DateTime{when.instant + std::chrono::minutes(30), false};
  // A metered stretch gets one skipped record, not one every half hour. lastRunAt_ stays as it
  // was, so the skipped check does not count as a run.
  if (!pausedForMeteredConnection()) {
    MonitorCheckRecord skipped;
    skipped.startedAt = when;
    skipped.endedAt = when;
    skipped.outcome = MonitorCheckOutcome::skippedMetered;
    appendRecord(std::move(skipped));
    persist();
  }
  co_return true;
}

QCoro::Task<std::optional<ConnectionTestResult>> ConnectionMonitorService::tick() {
  // Tested first, so the metered query is made only when a check is due.
  if (!isDue()) co_return std::nullopt;
  auto held = heldBackForMeteredConnection();
  if (co_await std::move(held)) co_return std::nullopt;
  auto check = runCheck();
  co_return co_await std::move(check);
}

QCoro::Task<std::optional<ConnectionTestResult>> ConnectionMonitorService::runCheck() {
  // Tested again because a check or a suspension may have begun while tick awaited the metered
  // query. A direct call skips the due and metered tests.
  if (isChecking_ || suspensions_ > 0) co_return std::nullopt;
  isChecking_ = true;
  checking_.notify();
  const DateTime startedAt = now();
  // Set before the test runs, so a failed check counts as a run too.
  lastRunAt_ = startedAt;
  MonitorCheckRecord running;
  running.startedAt = startedAt;
  appendRecord(std::move(running));
  // Saved while still running, which lets loadHistory recognise a check that was cut off.
  persist();
  const std::weak_ptr<bool> alive = alive_;
  std::optional<ConnectionTestResult> result;
  std::string failure;
  try {
    auto run = runTest_();
    result = co_await std::move(run);
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "The connection test failed.";
  }
  const auto live = alive.lock();
  if (!live || !*live) co_return std::nullopt;
  if (result) {
    attempts_.back() = attempts_.back().finish(MonitorCheckOutcome::succeeded, now(),
                                               result->bytesTransferred, result->byteLimited);
    persist();
    // Taken before the result joins the history, so that the result is not measured against
    // itself. Without a baseline for this network, evaluate is skipped.
    const auto before = ConnectionBaseline::from(history_, result->context.networkFingerprint);
    history_.push_back(*result);
    const ConnectionTestResult published = *result;
    const std::weak_ptr<bool> guard = alive_;
    // Listeners get a copy from the event loop, after this check has ended and isChecking_ is
    // false again.
    QTimer::singleShot(0, [this, guard, published] {
      const auto still = guard.lock();
      if (still && *still) checks_.notify(published);
    });
    if (before) evaluate(*result, *before);
    // Any successful test ends the unreachable state, with or without a baseline; clear returns
    // nothing if it was not active.
    if (auto cleared = clear(MonitorAlertKind::connectionUnreachable, result->timestamp, 0, 0)) {
      emitAlert(*cleared);
    }
    isChecking_ = false;
    checking_.notify();
    co_return result;
  }
  if (!attempts_.empty() && attempts_.back().outcome == MonitorCheckOutcome::running) {
    std::optional<std::int64_t> bytes;
    try {
      // Without a callback, or when it throws, the count stays unknown instead of being recorded
      // as zero.
      bytes = bytesUsed_ ? std::optional<std::int64_t>(bytesUsed_()) : std::nullopt;
    } catch (...) {
      bytes.reset();
    }
    attempts_.back() =
        attempts_.back().finish(MonitorCheckOutcome::failed, now(), bytes, false, failure);
    persist();
  }
  if (auto raised =
          raise(MonitorAlertKind::connectionUnreachable, now(), kUnreachableMessage, 0, 0)) {
    emitAlert(*raised);
  }
  isChecking_ = false;
  checking_.notify();
  co_return std::nullopt;
}

std::optional<MonitorAlert> ConnectionMonitorService::raise(MonitorAlertKind kind, DateTime at,
                                                            std::string message, double value,
                                                            double baseline) {
  // An active kind gives no second alert: of three failures in a row only the first is announced,
  // until clear removes the kind.
  if (active_.count(kind) != 0) return std::nullopt;
  active_.insert(kind);
  return MonitorAlert{kind, MonitorAlertState::degraded, at, std::move(message), value, baseline};
}

std::optional<MonitorAlert> ConnectionMonitorService::clear(MonitorAlertKind kind, DateTime at,
                                                            double value, double baseline) {
  if (active_.count(kind) == 0) return std::nullopt;
  active_.erase(kind);
  return MonitorAlert{kind,  MonitorAlertState::recovered,
                      at,    monitorAlertLabel(kind) + " is back to normal.",
                      value, baseline};
}

void ConnectionMonitorService::emitAlert(const MonitorAlert& alert) {
  const std::weak_ptr<bool> guard = alive_;
  // The alert is copied and delivered from the event loop, so a listener never runs in the middle
  // of evaluate.
  QTimer::singleShot(0, [this, guard, alert] {
    const auto live = guard.lock();
    if (live && *live) alerts_.notify(alert);
  });
}

std::vector<MonitorAlert> ConnectionMonitorService::evaluate(const ConnectionTestResult& result,
                                                             const ConnectionBaseline& base) {
  std::vector<MonitorAlert> emitted;
  const DateTime at = result.timestamp;
  auto take = [&emitted, this](std::optional<MonitorAlert> alert) {
    if (!alert) return;
    emitAlert(*alert);
    emitted.push_back(std::move(*alert));
  };
  // Comparisons with NaN are false and so clear.
  const double idle = result.idleLatencyMs;
  // Both limits must be met. With a usual 15 ms they are above 30 and at least 35, so 33 clears
  // and 36 raises; with a usual 40 ms, 70 clears and 81 raises.
  if (idle > 2 * base.idleLatencyMs && idle >= base.idleLatencyMs + 20) {
    take(raise(MonitorAlertKind::latencyDegraded, at,
               "Ping is " + monitorWhole(idle) + "ms, up from a usual " +
                   monitorWhole(base.idleLatencyMs) + "ms.",
               idle, base.idleLatencyMs));
  } else {
    take(clear(MonitorAlertKind::latencyDegraded, at, idle, base.idleLatencyMs));
  }
  const double increase = result.latencyIncreaseMs();
  const auto grade = gradeBufferbloat(increase);
  const auto baseGrade = base.bufferbloatGrade();
  // The casts need the grades declared from best to worst. A worse grade alone is not enough: with
  // a usual increase of 10 ms, the new one must also reach 40.
  if (static_cast<int>(grade) > static_cast<int>(baseGrade) &&
      increase >= base.latencyIncreaseMs + 30) {
    take(raise(MonitorAlertKind::bufferbloatRegressed, at,
               "Lag under load worsened to grade " + std::string(bufferbloatGradeLabel(grade)) +
                   " from " + std::string(bufferbloatGradeLabel(baseGrade)) + ".",
               increase, base.latencyIncreaseMs));
  } else {
    take(clear(MonitorAlertKind::bufferbloatRegressed, at, increase, base.latencyIncreaseMs));
  }
  const double download = result.downloadMbps;
  // With a usual 48 Mbps, 23.9 is a drop and 24 is not. A baseline below 5 never counts as a drop.
  const bool dropped = base.downloadMbps >= 5 && download < 0.5 * base.downloadMbps;
  if (dropped && !result.byteLimited) {
    take(raise(MonitorAlertKind::throughputDropped, at,
               "Download is " + monitorOneDecimal(download) + " Mbps, down from a usual " +
                   monitorOneDecimal(base.downloadMbps) + " Mbps.",
               download, base.downloadMbps));
  } else if (!dropped) {
    // A byte-limited result that shows a drop neither raises nor clears.
    take(clear(MonitorAlertKind::throughputDropped, at, download, base.downloadMbps));
  }
  const double loss = result.packetLossPercent;
  // The limit is fixed: 1.9 clears and 2 raises whatever the baseline, which is only passed along
  // in the alert.
  if (loss >= 2) {
    take(raise(MonitorAlertKind::packetLoss, at,
               monitorOneDecimal(loss) + "% of packets are being lost. Calls and games will "
                                         "stutter.",
               loss, base.packetLossPercent));
  } else {
    take(clear(MonitorAlertKind::packetLoss, at, loss, base.packetLossPercent));
  }
  return emitted;
}

}  // namespace lanternwick
