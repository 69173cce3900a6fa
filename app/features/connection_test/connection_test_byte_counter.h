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

  // `phaseLength`, when given, is how long the phase is meant to run: a counter read after it
  // still treats the phase as having run that long, even while late transfers wind down.
  ByteCounter(std::optional<std::int64_t> limitBytes, Micros warmup, Micros rampMarkDelay,
              Elapsed elapsed = {}, std::optional<Micros> phaseLength = std::nullopt);

  // Bytes received by a download.
  void add(std::int64_t count);
  // One uploaded chunk of `count` bytes whose request took `span`, ending now; only the share of
  // the span after the warm-up counts towards the measured rate.
  void addSpan(std::int64_t count, Micros span);

  // Takes back bytes counted as they crossed the link when the server then refused them (an
  // error status at the end of an upload): the server did not accept them.
  void retract(std::int64_t count);
  // The server accepted an uploaded chunk of this phase (its reply came without an error), or
  // an upload of the phase failed (refused, or its stream died).
  void markUploadAccepted() { uploadAccepted_ = true; }
  bool uploadAccepted() const { return uploadAccepted_; }
  void markUploadFailed() { uploadFailed_ = true; }
  bool uploadFailed() const { return uploadFailed_; }

  // Megabits per second after the warm-up, over the time the phase has really run (up to its
  // last byte, and at least to its planned end or now, whichever is sooner); every byte over
  // that whole time when less than 0.5 s of it lies after the warm-up. A link that stalls
  // cannot make the rate exceed the bytes it moved over the time it ran.
  double measuredMbps() const;
  // No byte came after the warm-up although the phase ran past it and no byte limit stopped it:
  // the link stalled and there is nothing to measure a rate from.
  bool tooLittleToMeasure() const;
  // The time the phase has really run so far, as the rates see it.
  Micros ranFor() const;
  // How long before the phase's planned end (or now, while it runs) the last byte came. The
  // wait for late transfers after the end is no silence of the line, however long a busy
  // machine makes it.
  Micros silentFor() const { return ranFor() - lastByteAt_; }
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
  std::optional<Micros> phaseLength_;
  std::int64_t bytesReceived_ = 0;
  double measuredBytes_ = 0;
  Micros lastByteAt_{0};
  std::optional<Micros> rampMarkAt_;
  std::int64_t rampMarkBytes_ = 0;
  bool limitReached_ = false;
  bool uploadAccepted_ = false;
  bool uploadFailed_ = false;
};

// Rates are bits over microseconds: megabits per second.
inline double megabitsPerSecond(double bytes, std::chrono::microseconds over) {
  return over.count() > 0 ? bytes * 8.0 / static_cast<double>(over.count()) : 0.0;
}

}  // namespace lanternwick
