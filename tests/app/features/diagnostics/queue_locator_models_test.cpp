/*
 * Checks the path from round-trip samples to a verdict on where a queue builds up, and the reports
 * made from it. Samples taken idle and under load give each hop a rise, analyzeQueue compares the
 * rises along the path, and the finding feeds telemetry, JSON and evidence text. Hops come from
 * one helper with flat samples, so a hop's rise is exactly the number passed in. The reporting
 * tests fill in the findings by hand, which keeps them independent of the analysis.
 */
#include "app/features/diagnostics/queue_locator_models.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

// A hop with flat idle samples at `idle` and download and upload samples risen by the rises.
QueueHop queueTestHop(int ttl, std::string address, double idle, double downRise, double upRise = 0,
                      bool target = false) {
  QueueHop hop;
  hop.ttl = ttl;
  hop.address = std::move(address);
  hop.isTarget = target;
  // Three samples are the fewest that give a rise, so each hop built here counts as measured in
  // both directions. With idle 2 and a download rise of 30 the samples are 2, 2, 2 and 32, 32, 32,
  // and the rise is 30.
  hop.idleSamples = {idle, idle, idle};
  hop.downloadSamples = {idle + downRise, idle + downRise, idle + downRise};
  hop.uploadSamples = {idle + upRise, idle + upRise, idle + upRise};
  return hop;
}

TEST(QueueHopFigures, RiseNeedsThreeSamplesInBothPhases) {
  QueueHop hop = queueTestHop(1, "192.168.1.1", 2, 30);
  EXPECT_DOUBLE_EQ(*hop.riseMs(QueueLoadDirection::download), 30);
  // Two idle samples are too few, so there is no rise even though the download phase still has
  // three.
  hop.idleSamples = {2, 2};
  EXPECT_EQ(hop.riseMs(QueueLoadDirection::download), std::nullopt);
  EXPECT_EQ(medianOf({}), std::nullopt);
  // An odd count gives the middle of the sorted values, here 1, 3, 4. An even count gives the mean
  // of the middle two, so 1, 2, 3, 4 yields 2.5.
  EXPECT_DOUBLE_EQ(*medianOf({4, 1, 3}), 3);
  EXPECT_DOUBLE_EQ(*medianOf({4, 1, 3, 2}), 2.5);
}

TEST(AnalyzeQueue, PlacesTheQueueBetweenTheLastFlatAndTheFirstRisingHop) {
  using D = QueueLoadDirection;
  struct Case {
    const char* name;
    std::vector<QueueHop> hops;
    QueueFinding expected;
  };
  const Case cases[] = {
      {"no measured hop", {}, {D::download, QueueLocus::unknown, {}, {}, {}}},
      {"end rise 14.9 ms",
       {queueTestHop(1, "192.168.1.1", 2, 1), queueTestHop(2, "1.1.1.1", 0, 14.9, 0, true)},
       {D::download, QueueLocus::none, 14.9, {}, {}}},
      {"rise already at hop 1",
       {queueTestHop(1, "192.168.1.1", 2, 40), queueTestHop(2, "1.1.1.1", 10, 50, 0, true)},
       {D::download, QueueLocus::local, 50, {}, 1}},
      {"flat home router, rising public hop 2",
       {queueTestHop(1, "192.168.1.1", 2, 1), queueTestHop(2, "81.2.3.4", 8, 40),
        queueTestHop(3, "1.1.1.1", 10, 45, 0, true)},
       {D::download, QueueLocus::accessLink, 45, 1, 2}},
      {"rising private hop 2",
       {queueTestHop(1, "192.168.1.1", 2, 1), queueTestHop(2, "10.0.0.1", 4, 40),
        queueTestHop(3, "1.1.1.1", 10, 45, 0, true)},
       {D::download, QueueLocus::homeNetwork, 45, 1, 2}},
      {"flat at a carrier-NAT hop 2, rising at hop 3",
       {queueTestHop(1, "192.168.1.1", 2, 1), queueTestHop(2, "100.64.0.1", 6, 2),
        queueTestHop(3, "81.2.3.4", 9, 40), queueTestHop(4, "1.1.1.1", 10, 45, 0, true)},
       {D::download, QueueLocus::provider, 45, 2, 3}},
      {"only the target measured, beyond hop 1",
       {queueTestHop(3, "1.1.1.1", 10, 45, 0, true)},
       {D::download, QueueLocus::unknown, 45, {}, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(analyzeQueue(c.hops, D::download), c.expected) << c.name;
  }
}

TEST(AnalyzeQueue, CountsOnlyOrdinaryTrafficWhenTwoSuchHopsExist) {
  // Hop 2 answers with a prioritised DSCP (46) and stays flat although the queue is before it.
  std::vector<QueueHop> hops{queueTestHop(1, "192.168.1.1", 2, 1),
                             queueTestHop(2, "81.2.3.4", 8, 2),
                             queueTestHop(3, "1.1.1.1", 10, 45, 0, true)};
  // If hop 2 counted, its rise of 2 would make it the last flat hop. Leaving it out moves the last
  // flat hop back to 1, with the target at hop 3 as the first to rise.
  hops[1].replyDscp = 46;
  hops[0].replyDscp = 0;
  const auto finding = analyzeQueue(hops, QueueLoadDirection::download);
  EXPECT_EQ(finding.locus, QueueLocus::accessLink);
  EXPECT_EQ(finding.lastFlatTtl, 1);
  EXPECT_EQ(finding.firstRiseTtl, 3);
}

TEST(QueueLocatorResultChoice, WorstPrefersAPlacedFindingThenTheLargerRise) {
  QueueLocatorResult result;
  // The upload finding wins with 30 ms against 80 ms because it has a place and the download
  // finding does not.
  result.findings = {{QueueLoadDirection::download, QueueLocus::unknown, 80, {}, {}},
                     {QueueLoadDirection::upload, QueueLocus::provider, 30, 1, 2}};
  EXPECT_EQ(result.worst()->direction, QueueLoadDirection::upload);
  // Both findings are placed and both rise by 30 ms, so the tie goes to the download, which is
  // listed first.
  result.findings = {{QueueLoadDirection::download, QueueLocus::accessLink, 30, 1, 2},
                     {QueueLoadDirection::upload, QueueLocus::provider, 30, 2, 3}};
  EXPECT_EQ(result.worst()->direction, QueueLoadDirection::download);
  EXPECT_EQ(result.finding(QueueLoadDirection::upload)->locus, QueueLocus::provider);
  result.findings.clear();
  // Without findings the result is a null pointer, so callers have to test it before use.
  EXPECT_EQ(result.worst(), nullptr);
}

TEST(QueueLocatorReporting, TelemetryAndJsonNameEveryFigure) {
  QueueLocatorResult result;
  result.target = "1.1.1.1";
  result.supported = true;
  // With no findings the direction keys are left out altogether, and only the support flag and the
  // hop counts remain.
  EXPECT_EQ(queueLocatorTelemetry(result),
            (Json{{"supported", true}, {"hops", 0}, {"hops_via_echo", 0}}));
  result.hops = {queueTestHop(1, "192.168.1.1", 2, 1), queueTestHop(2, "1.1.1.1", 10, 40, 0, true)};
  result.hops[0].viaEcho = true;
  result.findings = {{QueueLoadDirection::download, QueueLocus::accessLink, 39.5, 1, 2},
                     {QueueLoadDirection::upload, QueueLocus::none, 0.0, {}, {}}};
  const Json telemetry = queueLocatorTelemetry(result);
  EXPECT_EQ(telemetry["hops"], 2);
  EXPECT_EQ(telemetry["hops_via_echo"], 1);
  EXPECT_EQ(telemetry["download_locus"], "accessLink");
  // The finding's 39.5 is reported as a whole number, 40.
  EXPECT_EQ(telemetry["download_rise_ms"], 40);
  EXPECT_EQ(telemetry["download_first_rise_ttl"], 2);
  EXPECT_EQ(telemetry["upload_locus"], "none");
  // A direction without a rising hop reports null here, so it cannot be mistaken for a hop number.
  EXPECT_TRUE(telemetry["upload_first_rise_ttl"].is_null());

  const Json json = result.toJson();
  EXPECT_EQ(json["findings"][0]["locus"], "accessLink");
  // The median download time of hop 2, idle 10 plus a rise of 40. The answers checked next are
  // sample counts, three for each of the phases.
  EXPECT_EQ(json["hops"][1]["downloadMs"], 50.0);
  EXPECT_EQ(json["hops"][0]["answers"], Json::array({3, 3, 3}));
  EXPECT_TRUE(json["error"].is_null());
}

TEST(QueueLocatorReporting, AiEvidenceDescribesEachDirection) {
  QueueLocatorResult result;
  result.supported = true;
  // A null result is accepted and gives no lines, as does a result that has neither hops nor
  // findings.
  EXPECT_TRUE(queueAiEvidenceLines(nullptr).empty());
  EXPECT_TRUE(queueAiEvidenceLines(&result).empty());
  result.hops = {queueTestHop(1, "192.168.1.1", 2, 1), queueTestHop(2, "100.70.1.1", 4, 30),
                 queueTestHop(3, "1.1.1.1", 10, 40, 0, true)};
  result.findings = {{QueueLoadDirection::download, QueueLocus::accessLink, 40.4, 1, 2},
                     {QueueLoadDirection::upload, QueueLocus::unknown, {}, {}, {}}};
  const auto lines = queueAiEvidenceLines(&result);
  // Both directions share one line, so the introduction about how the routers were timed appears
  // once.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "Queue locator (each router on the path timed idle, then under a download and under "
            "an upload; only replies that travelled as ordinary traffic count as a hop staying "
            "flat): while downloading, latency rose 40 ms; hop 1 (inside the home network) "
            "stayed flat and hop 2 (the provider's carrier NAT) rose, so the queue is on the "
            "access link between the home router and the provider, the one router queue "
            "management (SQM) controls; while uploading, latency rose  but too few routers "
            "answered to place the queue.");
}

}  // namespace
}  // namespace lanternwick
