#include "app/features/connection_test/connection_test_upload_chunks.h"

#include "app/net/http_failure.h"
#include "app/net/upload_meter.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

namespace lanternwick {
namespace {

using std::chrono::milliseconds;
using UploadChunksClock = std::chrono::steady_clock;

// A chunk as the fake link saw it.
struct SentChunk {
  std::int64_t bytes = 0;
  UploadChunksClock::time_point started;
  UploadChunksClock::time_point handed;
  UploadChunksClock::time_point ended;
};

// A link that takes `sendTime` to take a chunk's body and then `replyDelay` before the reply
// comes; chunks whose index is in `refused` are refused with a status.
struct FakeUploadLink {
  milliseconds sendTime{100};
  milliseconds replyDelay{200};
  std::vector<int> refused;
  std::vector<SentChunk> chunks;
  int inFlight = 0;
  int mostInFlight = 0;

  QCoro::Task<UploadChunkOutcome> send(std::int64_t bytes, std::shared_ptr<UploadMeter> meter) {
    const auto index = static_cast<int>(chunks.size());
    chunks.push_back(SentChunk{bytes, UploadChunksClock::now(), {}, {}});
    mostInFlight = std::max(mostInFlight, ++inFlight);
    co_await sleepPrecisely(sendTime);
    meter->transportHanded(bytes);
    chunks[static_cast<std::size_t>(index)].handed = UploadChunksClock::now();
    co_await sleepPrecisely(replyDelay);
    chunks[static_cast<std::size_t>(index)].ended = UploadChunksClock::now();
    --inFlight;
    if (std::find(refused.begin(), refused.end(), index) != refused.end()) {
      co_return UploadChunkOutcome{
          std::make_exception_ptr(HttpFailure(HttpFailureKind::status, "refused", 503))};
    }
    co_return UploadChunkOutcome{};
  }
};

UploadChunkPlan uploadChunksPlanFor(milliseconds phase) {
  const auto end = UploadChunksClock::now() + phase;
  UploadChunkPlan plan;
  plan.payloadLength = 4'194'304;
  plan.warmupChunkBytes = 524'288;
  plan.minChunkBytes = 262'144;
  plan.remainingSeconds = [end] {
    return std::chrono::duration<double>(end - UploadChunksClock::now()).count();
  };
  plan.keepGoing = [] { return true; };
  return plan;
}

TEST(UploadChunksTest, TheNextChunkGoesOutWhileTheLastOneWaitsForItsReply) {
  auto link = std::make_shared<FakeUploadLink>();
  UploadChunkSender send = [link](std::int64_t bytes, std::shared_ptr<UploadMeter> meter) {
    return link->send(bytes, std::move(meter));
  };
  int failures = 0;
  std::function<void(std::exception_ptr)> onFailure = [&failures](std::exception_ptr) {
    ++failures;
  };
  test::runTask(runUploadChunks(uploadChunksPlanFor(milliseconds(1'200)), send, onFailure));

  ASSERT_GE(link->chunks.size(), 4u);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(link->inFlight, 0);  // every chunk started has ended
  EXPECT_EQ(link->mostInFlight, 2);
  // Back to back, a chunk takes 300 ms; overlapped, two go out in about that time.
  EXPECT_GT(link->chunks.size(), 1'200u / 300u + 1);
  // Each chunk after the first starts once its predecessor's body was handed over, and before
  // that predecessor's reply came: the link is never left idle for a reply.
  for (std::size_t i = 1; i < link->chunks.size(); ++i) {
    EXPECT_GE(link->chunks[i].started, link->chunks[i - 1].handed) << "chunk " << i;
    EXPECT_LT(link->chunks[i].started, link->chunks[i - 1].ended) << "chunk " << i;
  }
  // No rate is known until a chunk has ended: the one overlapping the first is warm-up sized.
  EXPECT_EQ(link->chunks[0].bytes, 524'288);
  EXPECT_EQ(link->chunks[1].bytes, 524'288);
}

TEST(UploadChunksTest, TwoRefusedChunksInFlightEndTheStreamWithOneFailure) {
  auto link = std::make_shared<FakeUploadLink>();
  link->refused = {1, 2};
  UploadChunkSender send = [link](std::int64_t bytes, std::shared_ptr<UploadMeter> meter) {
    return link->send(bytes, std::move(meter));
  };
  std::vector<std::exception_ptr> failures;
  int inFlightWhenTold = -1;
  std::function<void(std::exception_ptr)> onFailure = [&, link](std::exception_ptr error) {
    failures.push_back(error);
    inFlightWhenTold = link->inFlight;
  };
  test::runTask(runUploadChunks(uploadChunksPlanFor(milliseconds(5'000)), send, onFailure));

  EXPECT_EQ(failures.size(), 1u);
  // Told once both refused chunks had ended (and taken back what they counted).
  EXPECT_EQ(inFlightWhenTold, 0);
  // Chunk 2 was already out when chunk 1 was refused; none started after that.
  EXPECT_EQ(link->chunks.size(), 3u);
  EXPECT_EQ(link->inFlight, 0);
}

}  // namespace
}  // namespace lanternwick
