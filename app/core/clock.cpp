#include "app/core/clock.h"

namespace lanternwick {

std::chrono::system_clock::time_point SystemClock::now() const {
  return std::chrono::system_clock::now();
}

std::chrono::steady_clock::time_point SystemClock::monotonicNow() const {
  return std::chrono::steady_clock::now();
}

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

ManualClock::ManualClock(std::chrono::system_clock::time_point start)
    : wall_(start), monotonic_(std::chrono::steady_clock::time_point{}) {}

void ManualClock::advance(std::chrono::microseconds by) {
  wall_ += by;
  monotonic_ += by;
}

void ManualClock::setNow(std::chrono::system_clock::time_point wall) {
  // Wall time may jump (the user changes the clock); monotonic time never goes back.
  wall_ = wall;
}

}  // namespace lanternwick
