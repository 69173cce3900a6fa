#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <utility>

namespace lanternwick {

// Decides once per second the whole-machine upload limit from the measured upload rate and
// round trip: hands off while quiet, 85 % of capacity when the upload gets busy, then 10 % down
// while the round trip rises above its idle baseline by more than the threshold, 4 % up while the
// delay stays low and the upload presses against the limit, and no limit 10 s after the upload
// stopped being busy. Pure arithmetic: the caller brings the time.
class UploadLimitController {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Throws std::invalid_argument "Upload capacity must be positive" unless above 0.
  explicit UploadLimitController(double capacityBps);

  // One control step; the limit in force afterwards (a multiple of 100,000 bit/s) or none.
  std::optional<double> step(TimePoint now, std::optional<double> rttMs, double uploadBps);

  std::optional<double> baselineMs() const;
  double capacityBps() const { return capacityBps_; }
  std::optional<double> limitBps() const { return limitBps_; }

  double thresholdMs = 15;
  double startFactor = 0.85;
  double floorFraction = 0.4;
  double busyFraction = 0.6;
  std::chrono::milliseconds releaseAfter{10'000};
  std::chrono::milliseconds baselineWindow{60'000};

 private:
  double capacityBps_;
  std::optional<double> limitBps_;
  std::optional<TimePoint> lastBusyAt_;
  std::deque<std::pair<TimePoint, double>> samples_;
  std::optional<double> lowestRttMs_;
};

}  // namespace lanternwick
