#include "app/features/connection_test/connection_test_upload_chunks.h"

#include "app/features/connection_test/connection_test_transfer_pool.h"
#include "app/net/upload_meter.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace lanternwick {

namespace {

using UploadChunkClock = std::chrono::steady_clock;

// One chunk of a stream while it is in flight.
struct UploadChunkInFlight {
  std::int64_t bytes = 0;
  std::shared_ptr<UploadMeter> meter = std::make_shared<UploadMeter>();
  UploadChunkClock::time_point started = UploadChunkClock::now();
  UploadChunkClock::time_point ended;
  std::exception_ptr error;
  bool cut = false;
  // The body is wholly handed to the connection, or the chunk is over.
  AsyncSignal<> handedOrOver;
  AsyncSignal<> over;
};

QCoro::Task<void> uploadChunkRun(UploadChunkSender send,
                                 std::shared_ptr<UploadChunkInFlight> chunk) {
  auto sending = send(chunk->bytes, chunk->meter);
  const UploadChunkOutcome outcome = co_await std::move(sending);
  chunk->error = outcome.error;
  chunk->cut = outcome.cutAtPhaseEnd;
  chunk->ended = UploadChunkClock::now();
  chunk->handedOrOver.fire();
  chunk->over.fire();
}

}  // namespace

QCoro::Task<void> runUploadChunks(UploadChunkPlan plan, UploadChunkSender send,
                                  std::function<void(std::exception_ptr)> onFailure) {
  double lastRate = 0;
  bool startedAny = false;
  std::exception_ptr failure;
  std::shared_ptr<UploadChunkInFlight> previous;
  // Waits for a chunk's reply; its rate sizes the next chunks, its failure ends the stream.
  auto settle = [&](std::shared_ptr<UploadChunkInFlight> chunk) -> QCoro::Task<void> {
    const AsyncSignal<> over = chunk->over;
    co_await over.wait();
    if (chunk->error) {
      if (!failure) failure = chunk->error;
      co_return;
    }
    if (chunk->cut) co_return;
    const double took = std::chrono::duration<double>(chunk->ended - chunk->started).count();
    if (took > 0) lastRate = static_cast<double>(chunk->bytes) / took;
  };
  while (true) {
    // A chunk already over (refused early, or done while its successor's body was handed over)
    // is settled before the next one is sized.
    if (previous && previous->over.fired()) {
      auto settling = settle(std::exchange(previous, nullptr));
      co_await std::move(settling);
    }
    if (failure || !plan.keepGoing()) break;
    const bool first = !startedAny;
    auto size =
        nextUploadChunkBytes(plan.payloadLength, first, plan.minChunkBytes, plan.warmupChunkBytes,
                             lastRate, plan.remainingSeconds(), plan.targetChunkSeconds);
    if (!size) break;
    // Until a chunk has ended there is no rate to size from: the warm-up size again.
    if (!first && !(lastRate > 0)) {
      size = std::clamp<std::int64_t>(plan.warmupChunkBytes, 1,
                                      std::max<std::int64_t>(plan.payloadLength, 1));
    }
    startedAny = true;
    auto chunk = std::make_shared<UploadChunkInFlight>();
    chunk->bytes = *size;
    const AsyncSignal<> handedOrOver = chunk->handedOrOver;
    chunk->meter->notifyWhenHanded(*size, [handedOrOver] { handedOrOver.fire(); });
    uploadChunkRun(send, chunk);
    if (previous) {
      auto settling = settle(std::exchange(previous, nullptr));
      co_await std::move(settling);
    }
    co_await handedOrOver.wait();
    previous = std::move(chunk);
  }
  if (previous) {
    auto settling = settle(std::move(previous));
    co_await std::move(settling);
  }
  // Told only once no chunk is in flight: a refused chunk has taken back what it counted before
  // the phase learns that the stream died (and falls back when nothing was counted).
  if (failure && onFailure) onFailure(failure);
}

}  // namespace lanternwick
