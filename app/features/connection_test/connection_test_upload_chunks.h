#pragma once

#include "app/core/async_signal.h"

#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace lanternwick {

class UploadMeter;

// How one upload stream sizes its chunks and how long it goes on.
struct UploadChunkPlan {
  std::int64_t payloadLength = 0;
  std::int64_t warmupChunkBytes = 0;
  std::int64_t minChunkBytes = 0;
  double targetChunkSeconds = 1.0;
  // Seconds left of the phase.
  std::function<double()> remainingSeconds;
  // False once the stream must not start another chunk (stopped, byte limit reached).
  std::function<bool()> keepGoing;
};

// How one chunk's request ended: its failure, or none when it succeeded. (A task cannot complete
// with a bare exception_ptr.)
struct UploadChunkOutcome {
  std::exception_ptr error;
  // Ended at the phase end while its body was still crossing the link: what crossed counted,
  // and it neither failed nor tells a rate.
  bool cutAtPhaseEnd = false;
};

// Sends one chunk of `bytes` with `meter` as its request's upload meter and counts it.
using UploadChunkSender = std::function<QCoro::Task<UploadChunkOutcome>(
    std::int64_t bytes, std::shared_ptr<UploadMeter> meter)>;

// Runs one upload stream: chunk after chunk, each sized from the rate of the last one that
// finished. The next chunk starts as soon as the current one's body has been handed to its
// connection, so the link does not idle for the round trip of every chunk's reply; at most two
// chunks are in flight. Ends when the plan says so or after the first failed chunk, which
// `onFailure` learns of once, after every chunk started has ended.
QCoro::Task<void> runUploadChunks(UploadChunkPlan plan, UploadChunkSender send,
                                  std::function<void(std::exception_ptr)> onFailure);

}  // namespace lanternwick
