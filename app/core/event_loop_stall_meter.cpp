#include "app/core/event_loop_stall_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lanternwick {

EventLoopStallMeter::EventLoopStallMeter(std::chrono::milliseconds period, QObject* parent)
    : QObject(parent), period_(period) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(period_);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { fired(); });
}

void EventLoopStallMeter::start() {
  clock_.start();
  lastNs_.reset();
  timer_.start();
}

void EventLoopStallMeter::stop() {
  timer_.stop();
  lastNs_.reset();
}

void EventLoopStallMeter::reset() {
  std::fill(fine_.begin(), fine_.end(), 0);
  std::fill(coarse_.begin(), coarse_.end(), 0);
  firings_ = 0;
  longestMs_ = 0;
  // A running meter measures its next firing from now: a stall that begins right after the reset
  // (before the loop turns again) still counts.
  if (timer_.isActive()) {
    lastNs_ = clock_.nsecsElapsed();
  } else {
    lastNs_.reset();
  }
}

void EventLoopStallMeter::fired() {
  const std::int64_t now = clock_.nsecsElapsed();
  // The first firing after a start has no earlier one to be measured against.
  if (lastNs_) {
    const double elapsedMs = static_cast<double>(now - *lastNs_) / 1e6;
    record(std::max(0.0, elapsedMs - static_cast<double>(period_.count())));
  }
  lastNs_ = now;
}

void EventLoopStallMeter::record(double lateMs) {
  ++firings_;
  longestMs_ = std::max(longestMs_, lateMs);
  if (lateMs < 100.0) {
    fine_[std::min(kFineBins - 1, static_cast<std::size_t>(lateMs * 10.0))] += 1;
  } else {
    coarse_[std::min(kCoarseBins - 1, static_cast<std::size_t>(lateMs))] += 1;
  }
}

EventLoopStallMeter::Summary EventLoopStallMeter::summary() const {
  Summary result;
  result.firings = firings_;
  result.longestMs = longestMs_;
  if (firings_ == 0) return result;
  // The smallest delay that at least 99 % of the firings do not exceed (the upper edge of its bin,
  // never above the longest seen).
  const auto wanted = static_cast<std::int64_t>(std::ceil(0.99 * static_cast<double>(firings_)));
  std::int64_t seen = 0;
  for (std::size_t i = 0; i < kFineBins; ++i) {
    seen += fine_[i];
    if (seen >= wanted) {
      result.p99Ms = std::min(longestMs_, static_cast<double>(i + 1) / 10.0);
      return result;
    }
  }
  for (std::size_t i = 0; i < kCoarseBins; ++i) {
    seen += coarse_[i];
    if (seen >= wanted) {
      result.p99Ms = std::min(longestMs_, static_cast<double>(i + 1));
      return result;
    }
  }
  result.p99Ms = longestMs_;
  return result;
}

std::string EventLoopStallMeter::describe(const std::string& label, const Summary& summary) {
  char line[256];
  std::snprintf(line, sizeof line, "%s: %lld firings, longest %.1f ms, 99th percentile %.1f ms",
                label.c_str(), static_cast<long long>(summary.firings), summary.longestMs,
                summary.p99Ms);
  return line;
}

bool EventLoopStallMeter::requested(const std::vector<std::string>& arguments) {
  if (std::find(arguments.begin(), arguments.end(), kSwitch) != arguments.end()) return true;
  const QByteArray value = qgetenv(kEnvironmentVariable);
  return !value.isEmpty() && value != "0";
}

}  // namespace lanternwick
