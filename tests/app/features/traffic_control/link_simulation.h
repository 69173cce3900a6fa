#pragma once

#include <algorithm>
#include <optional>

namespace lanternwick::test {

// A home uplink: one bottleneck of `rateBps` with a drop-tail queue of `queueLimitBytes` in the
// modem, a fixed path delay, this computer's greedy upload (held back only by the shaper's
// throttle) and cross traffic from other devices that nothing here can limit.
struct SimulatedUplink {
  double rateBps = 10'000'000;
  double baseRttMs = 20;
  double queueLimitBytes = 1'000'000;  // 800 ms at 10 Mbit/s: an ordinary bloated modem

  double queueBytes = 0;
  double sentThisSecondBytes = 0;  // by this computer, for the helper's traffic counters

  // Advances `dt` seconds with this computer offering `offerBps` (capped by `throttleBps` when
  // one is in force) and other devices sending `crossBps`.
  void advance(double dt, double offerBps, std::optional<double> throttleBps, double crossBps) {
    double machine = throttleBps ? std::min(offerBps, *throttleBps) : offerBps;
    const bool full = queueBytes >= queueLimitBytes - 1;
    if (full && machine + crossBps > rateBps) {
      // With the queue full, TCP senders share the bottleneck by their offered rates.
      machine = rateBps * machine / (machine + crossBps);
    }
    const double in = (machine + crossBps) * dt / 8;
    const double out = rateBps * dt / 8;
    queueBytes = std::clamp(queueBytes + in - out, 0.0, queueLimitBytes);
    sentThisSecondBytes += machine * dt / 8;
  }
  double rttMs() const { return baseRttMs + queueBytes * 8 / rateBps * 1000; }
};

}  // namespace lanternwick::test
