#pragma once

#include <chrono>

namespace lanternwick {

// The one seam for logic that depends on "now": wall-clock time for records and schedules, a
// monotonic time for durations. Production code takes a `Clock&`; tests hand in a `ManualClock`.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point monotonicNow() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point monotonicNow() const override;
  // The process-wide instance, for the places that are built once at start-up.
  static SystemClock& instance();
};

// A clock that moves only when a test tells it to. Wall and monotonic time advance together.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point start);
  std::chrono::system_clock::time_point now() const override { return wall_; }
  std::chrono::steady_clock::time_point monotonicNow() const override { return monotonic_; }
  void advance(std::chrono::microseconds by);
  void setNow(std::chrono::system_clock::time_point wall);

 private:
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point monotonic_;
};

}  // namespace lanternwick
