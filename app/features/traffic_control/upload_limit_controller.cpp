/*
 * Steers the upload limit with a small feedback loop driven by step(). Idle round trips form the
 * baseline, a busy upload brings in a limit, and the rise above the baseline then moves it down,
 * holds it or moves it up. The state carries over between calls, so steps must come in time order.
 */
#include "app/features/traffic_control/upload_limit_controller.h"

#include "app/core/rounding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace lanternwick {

UploadLimitController::UploadLimitController(double capacityBps) : capacityBps_(capacityBps) {
  // Written as a negation so that NaN is refused too.
  if (!(capacityBps > 0)) throw std::invalid_argument("Upload capacity must be positive");
}

std::optional<double> UploadLimitController::baselineMs() const {
  // After a minute without idle samples, the lowest round trip ever seen stands in.
  if (samples_.empty()) return lowestRttMs_;
  double lowest = samples_.front().second;
  for (const auto& [at, rtt] : samples_) lowest = std::min(lowest, rtt);
  return lowest;
}

std::optional<double> UploadLimitController::step(TimePoint now, std::optional<double> rttMs,
                                                  double uploadBps) {
  if (!limitBps_ && uploadBps > 1.05 * capacityBps_) capacityBps_ = uploadBps;
  if (rttMs) lowestRttMs_ = lowestRttMs_ ? std::min(*lowestRttMs_, *rttMs) : *rttMs;
  const std::optional<double> limitAtStart = limitBps_;
  const bool busy = uploadBps >= busyFraction * capacityBps_ ||
                    (limitAtStart && uploadBps >= 0.9 * *limitAtStart);
  while (!samples_.empty() && now - samples_.front().first > baselineWindow) samples_.pop_front();
  // Samples under load or a limit would raise the baseline and hide congestion.
  if (!busy && !limitBps_ && rttMs) samples_.emplace_back(now, *rttMs);

  if (busy) {
    lastBusyAt_ = now;
    double next = 0;
    if (!limitBps_) {
      next = startFactor * capacityBps_;
    } else {
      const double limit = *limitBps_;
      const auto baseline = baselineMs();
      // A lost probe counts as congestion.
      const double rise =
          (rttMs && baseline) ? *rttMs - *baseline : std::numeric_limits<double>::infinity();
      if (rise > thresholdMs) {
        next = std::max(floorFraction * capacityBps_, 0.9 * limit);
      } else if (rise >= thresholdMs / 2 || uploadBps < 0.9 * limit) {
        // With the default threshold, a rise from 7.5 to 15 ms holds the limit.
        return limitBps_;
      } else {
        next = std::min(capacityBps_, 1.04 * limit);
      }
    }
    // 1.04 × 8,500,000 is 8,840,000, rounded to 8,800,000.
    limitBps_ = static_cast<double>(roundHalfAwayFromZero(next / 100'000)) * 100'000;
  } else if (limitBps_ && lastBusyAt_ && now - *lastBusyAt_ >= releaseAfter) {
    limitBps_.reset();
  }
  return limitBps_;
}

}  // namespace lanternwick
