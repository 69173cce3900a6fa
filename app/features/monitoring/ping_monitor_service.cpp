/*
 * Pings one target at a fixed interval while somebody holds the service, and publishes each result
 * with jitter and loss over a sliding window. One timer drives the pings; a second, single-shot
 * one tries again after the service has stopped itself. Nothing is locked, so calls belong on the
 * thread that runs the timers.
 */
#include "app/features/monitoring/ping_monitor_service.h"

#include "app/core/background_work.h"

#include <cmath>

namespace lanternwick {

PingMonitorService::PingMonitorService(EchoProbe& probe, const Clock& clock,
                                       std::chrono::milliseconds interval, std::string target)
    : probe_(probe), clock_(clock), interval_(interval), target_(std::move(target)) {
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] { startDetached(pingOnce()); });
  restartTimer_.setSingleShot(true);
  QObject::connect(&restartTimer_, &QTimer::timeout, [this] {
    if (!owners_.empty() && !timer_.isActive()) start(target_);
  });
}

// Tells a ping still waiting for its answer that the members are gone.
PingMonitorService::~PingMonitorService() {
  *alive_ = false;
}

// Owners form a set, so acquiring twice under one name counts once and a single release undoes it.
void PingMonitorService::acquire(const std::string& owner) {
  owners_.insert(owner);
  // Also after a stop of its own: a new owner wants pings now.
  if (!timer_.isActive()) start(target_);
}

void PingMonitorService::release(const std::string& owner) {
  if (owners_.erase(owner) == 0) return;
  if (owners_.empty()) {
    restartTimer_.stop();
    stop();
  }
}

// Clears the window so that jitter and loss never mix two targets, and goes on pinging only if it
// was doing so before.
void PingMonitorService::setTarget(std::string target) {
  if (target == target_) return;
  const bool wasRunning = timer_.isActive();
  timer_.stop();
  window_.clear();
  latest_.reset();
  target_ = std::move(target);
  if (wasRunning) start(target_);
}

void PingMonitorService::start(std::string target) {
  timer_.stop();
  target_ = std::move(target);
  unparseable_ = 0;
  selfStopped_ = false;
  restartTimer_.stop();
  timer_.start(interval_);
}

void PingMonitorService::stop() {
  timer_.stop();
}

// Unlike stop(), this arranges a retry while owners remain.
void PingMonitorService::stopOnItsOwn() {
  timer_.stop();
  selfStopped_ = true;
  if (!owners_.empty()) restartTimer_.start(kRestartAfterSelfStop);
}

// Answers of 10 and 14 ms with one failure between them give a mean of 12, a variance of (4 + 4) /
// 2 = 4 and a jitter of 2 ms.
double PingMonitorService::jitterOf(const std::deque<std::pair<bool, double>>& window) {
  double sum = 0;
  int count = 0;
  for (const auto& [ok, ms] : window) {
    if (ok) {
      sum += ms;
      ++count;
    }
  }
  if (count < 2) return 0;
  const double mean = sum / count;
  double squares = 0;
  for (const auto& [ok, ms] : window) {
    if (ok) squares += (ms - mean) * (ms - mean);
  }
  return std::sqrt(squares / count);
}

double PingMonitorService::lossOf(const std::deque<std::pair<bool, double>>& window) {
  if (window.empty()) return 0;
  std::size_t failed = 0;
  for (const auto& entry : window) failed += entry.first ? 0 : 1;
  return static_cast<double>(failed) / static_cast<double>(window.size()) * 100.0;
}

QCoro::Task<void> PingMonitorService::pingOnce() {
  if (inFlight_) co_return;  // ticks are never queued behind a slow ping
  inFlight_ = true;
  const std::weak_ptr<bool> alive = alive_;
  const DateTime at = DateTime::local(clock_.now());
  const std::string target = target_;
  EchoResult result;
  try {
    auto probe = probe_.probe(target);
    result = co_await std::move(probe);
  } catch (...) {
    result = {EchoOutcome::failed, 0};
  }
  const auto live = alive.lock();
  // Must come before any member is touched, as the service may have been destroyed during the
  // wait.
  if (!live || !*live) co_return;
  // Cleared before the target check; otherwise a change of target would block every later tick.
  inFlight_ = false;
  if (target != target_) co_return;  // the target changed meanwhile
  switch (result.outcome) {
    case EchoOutcome::unavailable:
      stopOnItsOwn();
      co_return;
    case EchoOutcome::unparseable:
      // Counts unreadable answers in a row and leaves them out of the window, since they say
      // nothing about the network.
      if (++unparseable_ >= kUnparseableLimit) stopOnItsOwn();
      co_return;
    case EchoOutcome::success:
    case EchoOutcome::failed:
      break;
  }
  unparseable_ = 0;
  const bool ok = result.outcome == EchoOutcome::success;
  window_.emplace_back(ok, ok ? result.roundTripMs : 0.0);
  while (window_.size() > kWindow) window_.pop_front();
  PingDataPoint point{at, ok ? result.roundTripMs : 0.0, ok, jitterOf(window_), lossOf(window_)};
  latest_ = point;
  // Comes last, so listeners that read latest() see this point.
  points_.notify(point);
}

}  // namespace lanternwick
