#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace lanternwick {

// The byte count of one direction of one throughput phase, and the rates made from it. Bytes of
// the warm-up at the start of the phase do not count towards the measured rate. Lives on the UI
// thread; pool workers report to it through the pool.
class ByteCounter {
 public:
  using Micros = std::chrono::microseconds;
  // Time since the counter started; the default is a monotonic stopwatch started at construction.
  using Elapsed = std::function<Micros()>;

  ByteCounter(std::optional<std::int64_t> limitBytes, Micros warmup, Micros rampMarkDelay,
              Elapsed elapsed = {});

  // Bytes received by a download.
  void add(std::int64_t count);
  // One uploaded chunk of `count` bytes whose request took `span`, ending now; only the share of
  // the span after the warm-up counts towards the measured rate.
  void addSpan(std::int64_t count, Micros span);

  // Megabits per second after the warm-up; the whole-window rate when less than 0.5 s of
  // post-warm-up data exists.
  double measuredMbps() const;
  // Every byte over the time since the counter started.
  double wholeWindowMbps() const;

  Micros elapsed() const { return elapsed_(); }
  std::optional<std::int64_t> limitBytes() const { return limitBytes_; }
  Micros warmup() const { return warmup_; }
  std::int64_t bytesReceived() const { return bytesReceived_; }
  double measuredBytes() const { return measuredBytes_; }
  Micros lastByteAt() const { return lastByteAt_; }
  std::optional<Micros> rampMarkAt() const { return rampMarkAt_; }
  std::int64_t rampMarkBytes() const { return rampMarkBytes_; }
  bool limitReached() const { return limitReached_; }

  // Runs once, when the limit is reached.
  std::function<void()> onLimit;

 private:
  void countCommon(std::int64_t count, Micros now);

  std::optional<std::int64_t> limitBytes_;
  Micros warmup_;
  Micros rampMarkDelay_;
  Elapsed elapsed_;
  std::int64_t bytesReceived_ = 0;
  double measuredBytes_ = 0;
  Micros lastByteAt_{0};
  std::optional<Micros> rampMarkAt_;
  std::int64_t rampMarkBytes_ = 0;
  bool limitReached_ = false;
};

// Rates are bits over microseconds: megabits per second.
inline double megabitsPerSecond(double bytes, std::chrono::microseconds over) {
  return over.count() > 0 ? bytes * 8.0 / static_cast<double>(over.count()) : 0.0;
}

}  // namespace lanternwick
