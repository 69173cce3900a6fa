#include "app/features/connection_test/connection_test_service_internals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// A pool whose reports the test makes by hand.
class ReportingStreams final : public TransferStreams {
 public:
  AsyncSignal<> startStream(const TransferStreamRequest&) override { return AsyncSignal<>(); }
  void stopStreams(std::int64_t) override {}
  void cutUploads(std::int64_t, std::int64_t) override {}
};

// A slow uplink shared by 16 streams uploading 256 KiB chunks back to back, reported as a pool
// worker reports them: every 50 ms what crossed the link, and each chunk once its reply came.
// At 3 Mbit/s one chunk takes about 11 s, so most are still in flight when the 10 s phase ends.
struct UplinkCase {
  const char* name;
  double linkMbps;
  bool systemTellsWhatCrossed;  // else a chunk counts only when its reply came, over its span
  bool readsTheLink;            // the measured and the live rates match the link
};

class SlowUplinkCountingTest : public ::testing::TestWithParam<UplinkCase> {};

TEST_P(SlowUplinkCountingTest, CountsWhatCrossedTheLinkWhileTheChunksAreInFlight) {
  const UplinkCase& c = GetParam();
  constexpr int kStreams = 16;
  constexpr std::int64_t kChunk = 262'144;
  constexpr milliseconds kPhase{10'000};
  constexpr milliseconds kTick{50};
  const double bytesPerTick = c.linkMbps * 1e6 / 8 / kStreams * 0.05;

  auto now = std::make_shared<microseconds>(0);
  auto counter = std::make_shared<ByteCounter>(
      std::nullopt, microseconds(1'500'000), microseconds(1'500'000), [now] { return *now; },
      microseconds(kPhase));
  ReportingStreams pool;
  std::vector<double> liveRates;
  {
    connection_test_internal::PoolUploadCounting counting(pool, counter);
    struct Stream {
      double progress = 0;        // bytes of the current chunk across the link
      std::int64_t reported = 0;  // of them, reported as crossed
      microseconds started{0};
    };
    std::vector<Stream> streams(kStreams);
    std::int64_t lastBytes = 0;
    microseconds lastSample{0};
    for (*now = kTick; *now <= kPhase; *now += kTick) {
      std::int64_t crossed = 0;
      for (Stream& stream : streams) {
        stream.progress += bytesPerTick;
        const auto across = std::min(kChunk, static_cast<std::int64_t>(stream.progress));
        if (c.systemTellsWhatCrossed) {
          crossed += across - stream.reported;
          stream.reported = across;
        }
        if (across == kChunk) {
          pool.uploadChunks.notify(
              UploadChunk{kChunk, *now - stream.started, kChunk - stream.reported});
          stream.progress -= static_cast<double>(kChunk);
          stream.reported = 0;
          stream.started = *now;
        }
      }
      if (crossed > 0) pool.uploadByteDeltas.notify(crossed);
      // The live rate over 500 ms windows, as the progress reports read it.
      if (*now - lastSample >= milliseconds(500)) {
        liveRates.push_back(megabitsPerSecond(
            static_cast<double>(counter->bytesReceived() - lastBytes), *now - lastSample));
        lastBytes = counter->bytesReceived();
        lastSample = *now;
      }
    }
  }
  const double measured = counter->measuredMbps();
  const bool steady = std::all_of(liveRates.begin(), liveRates.end(), [&](double rate) {
    return std::fabs(rate - c.linkMbps) <= 0.03 * c.linkMbps;
  });
  const bool accurate = std::fabs(measured - c.linkMbps) <= 0.01 * c.linkMbps;
  EXPECT_EQ(accurate, c.readsTheLink) << "measured " << measured << " Mbit/s";
  EXPECT_EQ(steady, c.readsTheLink);
}

INSTANTIATE_TEST_SUITE_P(
    SixteenStreams, SlowUplinkCountingTest,
    ::testing::Values(UplinkCase{"ThreeMegabitsAsTheyCross", 3, true, true},
                      UplinkCase{"TenMegabitsAsTheyCross", 10, true, true},
                      // As before, where the system cannot tell: the faults of slow uplinks.
                      UplinkCase{"ThreeMegabitsPerFinishedChunk", 3, false, false},
                      UplinkCase{"TenMegabitsPerFinishedChunk", 10, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lanternwick
