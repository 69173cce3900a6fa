/*
 * Feeds UploadLimitController hand-made times, round trips and upload rates, feeds
 * TrafficClassifier hand-made traffic totals, and compares the results with worked numbers. The
 * controller carries its baseline, capacity and limit from step to step, so a test first brings a
 * fresh one into the wanted state and then steps it forward in time. The classifier needs no such
 * preparation: classify judges one ProgramTraffic, and an optional second number can change the
 * class.
 */
#include "app/features/traffic_control/upload_limit_controller.h"
#include "app/features/traffic_control/traffic_classifier.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using Tp = UploadLimitController::TimePoint;

const Tp kT0 = Tp(std::chrono::hours(100));

TEST(UploadLimitController, StepsAsTheTableSays) {
  // The starting limit is 85 % of capacity: 10'000'000 × 0.85 = 8'500'000. An upload at 70 % of
  // capacity is enough to bring it on.
  UploadLimitController first(10'000'000);
  EXPECT_EQ(first.step(kT0, 20, 7'000'000), 8'500'000);

  struct Case {
    const char* name;
    std::optional<double> rtt;
    double upload;
    std::optional<double> expected;
  } cases[] = {
      {"a large rise cuts 10 %", 40, 7'000'000, 7'700'000},
      {"a rise of half the threshold holds", 28, 7'000'000, 8'500'000},
      {"a lost probe counts as congestion", std::nullopt, 7'000'000, 7'700'000},
      {"low delay and pressing raises 4 %", 22, 8'000'000, 8'800'000},
      {"low delay without pressing holds", 22, 7'600'000, 8'500'000},
  };
  for (const auto& c : cases) {
    UploadLimitController ctl(10'000'000);
    // The idle step sets a 20 ms baseline and the busy one the limit of 8'500'000, so the cases
    // differ only in their third step. From there × 0.9 is 7'650'000, expected as 7'700'000, and ×
    // 1.04 is 8'840'000, expected as 8'800'000. An upload of 8'000'000 is 94 % of the limit and
    // presses; 7'600'000 is 89 % and does not.
    ctl.step(kT0, 20, 0);
    ASSERT_EQ(ctl.step(kT0 + 1s, 20, 7'000'000), 8'500'000);
    EXPECT_EQ(ctl.step(kT0 + 2s, c.rtt, c.upload), c.expected) << c.name;
  }
}

TEST(UploadLimitController, TheFloorHoldsAndTheLimitIsReleasedAfterTenQuietSeconds) {
  UploadLimitController c(10'000'000);
  c.step(kT0, 20, 0);
  c.step(kT0 + 1s, 20, 7'000'000);
  auto t = kT0 + 2s;
  // Eight cuts of 10 % already take 8'500'000 below 4'000'000, so thirty bad steps would end far
  // under the floor of 40 % of capacity if it did not hold.
  for (int i = 0; i < 30; ++i, t += 1s) c.step(t, 500, 9'000'000);
  EXPECT_EQ(c.limitBps(), 4'000'000);
  // Not busy from here (below 90 % of the limit and below 60 % of capacity).
  const auto lastBusy = t - 1s;
  // The ten seconds count from the last busy step, not from the first quiet one, and the tenth
  // second itself already releases.
  EXPECT_EQ(c.step(lastBusy + 9900ms, 20, 1'000'000), 4'000'000);
  EXPECT_EQ(c.step(lastBusy + 10s, 20, 1'000'000), std::nullopt);
}

TEST(UploadLimitController, CapacityGrowsOnlyWhileUnlimited) {
  UploadLimitController c(10'000'000);
  // Capacity rises to the measured 12'000'000 before the same step works out its limit, hence 85 %
  // of 12'000'000. The next step is already limited, so its 20'000'000 leaves capacity alone.
  EXPECT_EQ(c.step(kT0, 20, 12'000'000), 10'200'000);
  EXPECT_DOUBLE_EQ(c.capacityBps(), 12'000'000);
  c.step(kT0 + 1s, 20, 20'000'000);
  EXPECT_DOUBLE_EQ(c.capacityBps(), 12'000'000);
  EXPECT_THROW(UploadLimitController(0), std::invalid_argument);
}

TEST(UploadLimitController, TheBaselineTakesIdleSamplesOnlyAndFallsBackToTheLowestEver) {
  UploadLimitController c(10'000'000);
  c.step(kT0, 20, 0);
  c.step(kT0 + 1s, 18, 7'000'000);  // busy: its round trip is no baseline sample
  EXPECT_EQ(c.baselineMs(), 20);
  // 61 s later the idle sample has aged out; the lowest ever (18, seen while busy) stands in.
  c.step(kT0 + 71s, std::nullopt, 0);
  EXPECT_EQ(c.baselineMs(), 18);
}

ProgramTraffic classifierTraffic(EndpointProtocol protocol, std::int64_t up, std::int64_t down,
                                 std::int64_t packets, std::vector<std::int64_t> perSecond,
                                 std::vector<std::int64_t> ports = {}) {
  ProgramTraffic t;
  t.protocol = protocol;
  t.seconds = 10;
  t.upBytes = up;
  t.downBytes = down;
  t.upPackets = packets;
  t.upPerSecond = std::move(perSecond);
  t.remotePorts = std::move(ports);
  return t;
}

TEST(TrafficClassifier, SortsShapesIntoClasses) {
  const std::vector<std::int64_t> eightOfTen = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0};
  // 125'000 bytes in 2083 packets are about 60 bytes each, sent in eight of ten seconds. The QUIC
  // sample differs only in its remote port 443.
  const auto game = classifierTraffic(EndpointProtocol::udp, 125'000, 125'000, 2083, eightOfTen);
  const auto quic =
      classifierTraffic(EndpointProtocol::udp, 125'000, 125'000, 2083, eightOfTen, {443});
  // The two TCP uploads share their totals; three silent seconds make this one a background
  // upload, while the steady one stays within 10 % of its mean.
  std::vector<std::int64_t> sevenOfTen(10, 250'000);
  sevenOfTen[7] = sevenOfTen[8] = sevenOfTen[9] = 0;
  const auto bursty =
      classifierTraffic(EndpointProtocol::tcp, 2'500'000, 500'000, 2000, sevenOfTen);
  std::vector<std::int64_t> steady = {250'000, 225'000, 275'000, 250'000, 225'000,
                                      275'000, 250'000, 225'000, 275'000, 250'000};
  const auto stream = classifierTraffic(EndpointProtocol::tcp, 2'500'000, 500'000, 2000, steady);
  const auto tiny = classifierTraffic(EndpointProtocol::udp, 20'000, 479, 100, eightOfTen);
  const auto download = classifierTraffic(EndpointProtocol::tcp, 100'000, 5'000'000, 100, {});

  EXPECT_EQ(TrafficClassifier::classify(game).trafficClass, TrafficClass::realTime);
  EXPECT_EQ(TrafficClassifier::classify(quic).trafficClass, TrafficClass::webQuic);
  EXPECT_EQ(TrafficClassifier::classify(bursty).trafficClass, TrafficClass::backgroundUpload);
  EXPECT_EQ(TrafficClassifier::classify(stream).trafficClass, TrafficClass::stream);
  // The stream sends 2'500'000 × 8 / 10 = 2'000'000 bit/s, so here it fills the given number
  // completely, and below only a fifth of it.
  EXPECT_EQ(TrafficClassifier::classify(stream, 2'000'000).trafficClass,
            TrafficClass::backgroundUpload);
  EXPECT_EQ(TrafficClassifier::classify(stream, 10'000'000).trafficClass, TrafficClass::stream);
  EXPECT_EQ(TrafficClassifier::classify(tiny).trafficClass, TrafficClass::other);
  EXPECT_EQ(TrafficClassifier::classify(download).trafficClass, TrafficClass::backgroundDownload);
}

}  // namespace
}  // namespace lanternwick
