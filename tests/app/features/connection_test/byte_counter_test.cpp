#include "app/features/connection_test/connection_test_byte_counter.h"
#include "app/features/connection_test/connection_test_transfer_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lanternwick {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// A counter whose stopwatch the test moves by hand.
struct CounterOnHandClock {
  std::shared_ptr<microseconds> now = std::make_shared<microseconds>(0);
  ByteCounter counter;

  explicit CounterOnHandClock(microseconds warmup, std::optional<std::int64_t> limit = {},
                              std::optional<microseconds> phaseLength = {})
      : counter(
            limit, warmup, warmup, [now = now] { return *now; }, phaseLength) {}
  void at(milliseconds t) { *now = t; }
};

TEST(ByteCounterTest, BytesOfTheWarmupCountTowardsTheTotalButNotTheMeasuredRate) {
  CounterOnHandClock c(milliseconds(1'500));
  c.at(milliseconds(1'000));
  c.counter.add(1'000'000);
  c.at(milliseconds(2'500));
  c.counter.add(1'000'000);
  c.at(milliseconds(3'500));
  c.counter.add(1'000'000);
  EXPECT_EQ(c.counter.bytesReceived(), 3'000'000);
  EXPECT_DOUBLE_EQ(c.counter.measuredBytes(), 2'000'000);
  // 2 MB over the 2 s since the warm-up ended: 8 Mbit/s.
  EXPECT_DOUBLE_EQ(c.counter.measuredMbps(), 8.0);
  // Every byte over the whole window.
  EXPECT_NEAR(c.counter.wholeWindowMbps(), 3'000'000 * 8.0 / 3'500'000, 1e-9);
}

TEST(ByteCounterTest, AnUploadChunkCountsOnlyItsShareAfterTheWarmup) {
  CounterOnHandClock c(milliseconds(1'500));
  c.at(milliseconds(2'000));  // ended 0.5 s after the warm-up, took 1 s
  c.counter.addSpan(1'000'000, milliseconds(1'000));
  EXPECT_DOUBLE_EQ(c.counter.measuredBytes(), 500'000);
  EXPECT_EQ(c.counter.bytesReceived(), 1'000'000);
}

TEST(ByteCounterTest, TooShortAPostWarmupWindowFallsBackToAllBytesOverTheLastByteTime) {
  CounterOnHandClock c(milliseconds(1'500));
  c.at(milliseconds(1'000));
  c.counter.add(500'000);
  c.at(milliseconds(1'900));  // 0.4 s after the warm-up
  c.counter.add(500'000);
  EXPECT_DOUBLE_EQ(c.counter.measuredMbps(), 1'000'000 * 8.0 / 1'900'000);
}

// A link that stalls: the rate is never more than the bytes over the time the phase really ran,
// and bytes that came only during the warm-up are too little to measure.
struct StallCase {
  const char* name;
  std::vector<std::pair<int, std::int64_t>> arrivals;  // (ms, bytes)
  std::optional<std::int64_t> limit;
  int readAtMs;
  double expectedMbps;
  bool tooLittle;
};

class ByteCounterStallTest : public ::testing::TestWithParam<StallCase> {};

TEST_P(ByteCounterStallTest, TheRateCoversTheWholeTimeThePhaseRan) {
  const StallCase& c = GetParam();
  CounterOnHandClock counted(milliseconds(1'500), c.limit, milliseconds(10'000));
  for (const auto& [at, bytes] : c.arrivals) {
    counted.at(milliseconds(at));
    counted.counter.add(bytes);
  }
  counted.at(milliseconds(c.readAtMs));
  EXPECT_NEAR(counted.counter.measuredMbps(), c.expectedMbps, 1e-9);
  EXPECT_EQ(counted.counter.tooLittleToMeasure(), c.tooLittle);
}

INSTANTIATE_TEST_SUITE_P(
    TenSecondPhase, ByteCounterStallTest,
    ::testing::Values(
        // 2 MB in the first 16 ms, then nothing: once read as 1000 Mbit/s.
        StallCase{"StalledInTheWarmup", {{16, 2'000'000}}, std::nullopt, 10'000, 1.6, true},
        // Read late, while stalled requests wound down: the phase still ran 10 s.
        StallCase{"ReadAfterTheEnd", {{16, 2'000'000}}, std::nullopt, 13'000, 1.6, true},
        // Bytes until 3 s, then a stall: the post-warm-up bytes over 8.5 s, not over 1.5 s.
        StallCase{"StalledMidPhase",
                  {{1'000, 1'000'000}, {3'000, 1'700'000}},
                  std::nullopt,
                  10'000,
                  1'700'000 * 8.0 / 8'500'000,
                  false},
        // A steady link: the last byte at the end, as before.
        StallCase{"Steady",
                  {{1'000, 1'000'000}, {5'000, 1'000'000}, {10'000, 1'000'000}},
                  std::nullopt,
                  10'000,
                  2'000'000 * 8.0 / 8'500'000,
                  false},
        // The byte limit ended the phase in its warm-up: all bytes over the time it ran.
        StallCase{"ByteLimitInTheWarmup", {{400, 1'000'000}}, 1'000'000, 400, 20.0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Silence is counted up to the phase's planned end: a busy machine took 2 s to wind a 0.9 s
// phase down after its last byte at 0.85 s, and the line was called silent.
TEST(ByteCounterTest, SilenceCountsUpToThePlannedEndNotThroughTheWindDown) {
  const struct {
    const char* name;
    milliseconds lastByte;
    milliseconds readAt;
    milliseconds silent;
  } cases[] = {
      {"read while the phase runs", milliseconds(300), milliseconds(600), milliseconds(300)},
      {"read after a long wind-down", milliseconds(850), milliseconds(3'020), milliseconds(50)},
      {"the line cut early", milliseconds(300), milliseconds(5'000), milliseconds(600)},
      {"a late byte after the end", milliseconds(1'200), milliseconds(3'000), milliseconds(0)},
  };
  for (const auto& c : cases) {
    CounterOnHandClock counter(milliseconds(200), std::nullopt, milliseconds(900));
    counter.at(c.lastByte);
    counter.counter.add(1'000);
    counter.at(c.readAt);
    EXPECT_EQ(counter.counter.silentFor(), c.silent) << c.name;
  }
}

TEST(ByteCounterTest, ReachingTheLimitRunsTheCallbackOnce) {
  CounterOnHandClock c(milliseconds(100), 1'000);
  int calls = 0;
  c.counter.onLimit = [&] { ++calls; };
  c.counter.add(600);
  EXPECT_FALSE(c.counter.limitReached());
  c.counter.add(600);
  c.counter.add(600);
  EXPECT_TRUE(c.counter.limitReached());
  EXPECT_EQ(calls, 1);
}

TEST(ByteCounterTest, TheRampMarkIsTheFirstCountAtOrAfterTheConfiguredWarmup) {
  CounterOnHandClock c(milliseconds(300));
  c.at(milliseconds(200));
  c.counter.add(10);
  EXPECT_FALSE(c.counter.rampMarkAt());
  c.at(milliseconds(350));
  c.counter.add(20);
  ASSERT_TRUE(c.counter.rampMarkAt());
  EXPECT_EQ(*c.counter.rampMarkAt(), milliseconds(350));
  EXPECT_EQ(c.counter.rampMarkBytes(), 30);
}

struct ChunkCase {
  bool first;
  double lastRate;
  double remaining;
  std::optional<std::int64_t> expected;
};

class UploadChunkSizeTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(UploadChunkSizeTest, FollowsTheRateBetweenTheFloorAndThePayload) {
  const ChunkCase& c = GetParam();
  EXPECT_EQ(
      nextUploadChunkBytes(4'194'304, c.first, 262'144, 524'288, c.lastRate, c.remaining, 1.0),
      c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    FourMebibytePayload, UploadChunkSizeTest,
    ::testing::Values(ChunkCase{true, 0, 10, 524'288},             // first chunk: the warm-up size
                      ChunkCase{false, 1'000'000, 10, 1'000'000},  // one second at the rate
                      ChunkCase{false, 1'000'000, 0.1, std::nullopt},
                      ChunkCase{false, 100'000, 10, 262'144},        // the floor
                      ChunkCase{false, 100'000'000, 10, 4'194'304},  // the payload
                      ChunkCase{false, 0, 0.5, 2'097'152},           // no rate yet, 0.5 s left
                      ChunkCase{true, 0, 0, std::nullopt},           // the phase is over
                      ChunkCase{false, 1e300, 10, 4'194'304}));      // absurd rates stay bounded

}  // namespace
}  // namespace lanternwick
