#include "app/features/connection_test/connection_test_byte_counter.h"

#include <algorithm>

namespace lanternwick {

namespace {
constexpr std::chrono::microseconds kMinMeasuredWindow{500'000};
}

ByteCounter::ByteCounter(std::optional<std::int64_t> limitBytes, Micros warmup,
                         Micros rampMarkDelay, Elapsed elapsed, std::optional<Micros> phaseLength)
    : limitBytes_(limitBytes),
      warmup_(warmup),
      rampMarkDelay_(rampMarkDelay),
      elapsed_(std::move(elapsed)),
      phaseLength_(phaseLength) {
  if (!elapsed_) {
    const auto start = std::chrono::steady_clock::now();
    elapsed_ = [start] {
      return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - start);
    };
  }
}

void ByteCounter::add(std::int64_t count) {
  const Micros now = elapsed_();
  if (count > 0) {
    if (now >= warmup_) measuredBytes_ += static_cast<double>(count);
    lastByteAt_ = now;
  }
  countCommon(count, now);
}

void ByteCounter::addSpan(std::int64_t count, Micros span) {
  const Micros now = elapsed_();
  if (count > 0 && now > warmup_) {
    double share = 1.0;
    if (span.count() >= 1) {
      const Micros counted = now - std::max(warmup_, now - span);
      share =
          std::min(1.0, static_cast<double>(counted.count()) / static_cast<double>(span.count()));
    }
    measuredBytes_ += static_cast<double>(count) * share;
  }
  if (count > 0) lastByteAt_ = now;
  countCommon(count, now);
}

void ByteCounter::retract(std::int64_t count) {
  if (count <= 0) return;
  const std::int64_t taken = std::min(count, bytesReceived_);
  bytesReceived_ -= taken;
  // Refused bytes are taken from the measured ones first: a refusal is rare, and this never
  // leaves the measured rate above what was accepted.
  measuredBytes_ = std::max(0.0, measuredBytes_ - static_cast<double>(taken));
}

void ByteCounter::countCommon(std::int64_t count, Micros now) {
  bytesReceived_ += count;
  if (!rampMarkAt_ && now >= rampMarkDelay_) {
    rampMarkAt_ = now;
    rampMarkBytes_ = bytesReceived_;
  }
  if (!limitReached_ && limitBytes_ && bytesReceived_ >= *limitBytes_) {
    limitReached_ = true;
    if (onLimit) onLimit();
  }
}

ByteCounter::Micros ByteCounter::ranFor() const {
  Micros now = elapsed_();
  if (phaseLength_) now = std::min(now, *phaseLength_);
  return std::max(lastByteAt_, now);
}

double ByteCounter::measuredMbps() const {
  if (bytesReceived_ <= 0) return 0;
  // Dividing by the time of the last byte alone read a link that stalled early as absurdly
  // fast (2 MB in the first 16 ms became 1000 Mbit/s); the phase ran on, so its time counts.
  const Micros ran = ranFor();
  const Micros window = ran - warmup_;
  if (window >= kMinMeasuredWindow && measuredBytes_ > 0) {
    return megabitsPerSecond(measuredBytes_, window);
  }
  return megabitsPerSecond(static_cast<double>(bytesReceived_), ran);
}

bool ByteCounter::tooLittleToMeasure() const {
  if (bytesReceived_ <= 0 || limitReached_) return false;
  return measuredBytes_ <= 0 && ranFor() > warmup_;
}

double ByteCounter::wholeWindowMbps() const {
  return megabitsPerSecond(static_cast<double>(bytesReceived_), elapsed_());
}

}  // namespace lanternwick
