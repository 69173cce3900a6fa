#include "app/features/connection_test/connection_test_byte_counter.h"

#include <algorithm>

namespace lanternwick {

namespace {
constexpr std::chrono::microseconds kMinMeasuredWindow{500'000};
}

ByteCounter::ByteCounter(std::optional<std::int64_t> limitBytes, Micros warmup,
                         Micros rampMarkDelay, Elapsed elapsed)
    : limitBytes_(limitBytes),
      warmup_(warmup),
      rampMarkDelay_(rampMarkDelay),
      elapsed_(std::move(elapsed)) {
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

double ByteCounter::measuredMbps() const {
  const Micros window = lastByteAt_ - warmup_;
  if (window >= kMinMeasuredWindow && measuredBytes_ > 0) {
    return megabitsPerSecond(measuredBytes_, window);
  }
  if (lastByteAt_.count() > 0 && bytesReceived_ > 0) {
    return megabitsPerSecond(static_cast<double>(bytesReceived_), lastByteAt_);
  }
  return 0;
}

double ByteCounter::wholeWindowMbps() const {
  return megabitsPerSecond(static_cast<double>(bytesReceived_), elapsed_());
}

}  // namespace lanternwick
