/*
 * Checks the JSON report that `buildDiagnosticReport` makes from a test history and optional path
 * evidence. The first test varies the history to see which results are counted, how many samples
 * result and which limitations are stated. The second fills one result with optional readings and
 * checks the exact wording, rounding and key order. Results are passed oldest first, and the last
 * one is the latest test the report describes.
 */
#include "app/features/ai_doctor/diagnostic_chat_service.h"
#include "tests/app/features/ai_doctor/ai_doctor_fixtures.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

LatencyLocalizationResult reportTestLocalization(LocalizationVerdict verdict,
                                                 bool gatewayAnswered) {
  LatencyLocalizationResult l;
  l.verdict = verdict;
  l.confidence = LocalizationConfidence::medium;
  if (gatewayAnswered) {
    l.gatewayAddress = "192.168.1.1";
    l.gatewayIdleMs = 1.5;
    l.gatewayLoadedMs = 48.49;
  }
  l.internetIdleMs = 12.0;
  l.internetLoadedMs = 70.5;
  return l;
}

std::vector<std::string> reportTestTexts(const Json& list) {
  std::vector<std::string> texts;
  for (const auto& item : list) texts.push_back(item.get<std::string>());
  return texts;
}

const char* kReportOneNetwork =
    "The app cannot see router queue configuration or ISP-side telemetry.";
// Expected when the latest network has a single result and the report falls back on the whole
// history, which holds other networks.
const char* kReportMixed =
    "These tests span more than one network; differences between runs may be the networks, not a "
    "change over time.";
// Expected where there is neither a localization in the latest test nor a queue locator line in
// the path evidence.
const char* kReportNoGateway =
    "No home-versus-ISP (gateway) check ran with the latest test; where the queue sits is "
    "unmeasured.";

TEST(DiagnosticChatReport, ReadsTheHistoryAsOneNetworksMeasurements) {
  struct Case {
    const char* what;
    std::vector<ConnectionTestResult> results;
    std::vector<std::string> pathEvidence;
    std::size_t samples;
    std::string confidence;
    std::string assessmentStart;
    std::vector<std::string> limitations;
  };
  std::vector<ConnectionTestResult> many;
  // More results than the report passes on: all 200 are counted in the assessment, but 120 samples
  // are kept.
  for (int i = 0; i < 200; ++i) many.push_back(test::doctorResult(i));
  // A combined loaded latency adds a fourth sample to the three that a single result gives for
  // idle, download and upload.
  auto combined = test::doctorResult(0);
  combined.loadedLatencyCombinedMs = 80.0;
  // Results with the latest fingerprint are used when there are at least two, so a, b, b counts 2.
  // With a, a, b the latest stands alone, and all 3 are used with the mixed-network limitation. A
  // latest result without a fingerprint also uses all 3, but that limitation is not added.
  const std::vector<Case> cases = {
      {"one result: phase samples",
       {test::doctorResult(0)},
       {},
       3,
       "medium",
       "1 on-device test on this network.",
       {kReportOneNetwork, kReportNoGateway}},
      {"one result with a combined phase",
       {combined},
       {},
       4,
       "medium",
       "1 on-device test on this network.",
       {kReportOneNetwork, kReportNoGateway}},
      {"200 on one network",
       many,
       {},
       120,
       "high",
       "200 on-device tests on this network.",
       {kReportOneNetwork, kReportNoGateway}},
      {"latest on a new network",
       {test::doctorResult(0, "a"), test::doctorResult(1, "a"), test::doctorResult(2, "b")},
       {},
       3,
       "medium",
       "3 on-device tests on this network.",
       {kReportOneNetwork, kReportMixed, kReportNoGateway}},
      {"latest without a fingerprint",
       {test::doctorResult(0, "a"), test::doctorResult(1, "b"),
        test::doctorResult(2, std::nullopt)},
       {},
       3,
       "medium",
       "3 on-device tests",
       {kReportOneNetwork, kReportNoGateway}},
      {"only the same network counts",
       {test::doctorResult(0, "a"), test::doctorResult(1, "b"), test::doctorResult(2, "b")},
       {},
       2,
       "medium",
       "2 on-device tests",
       {kReportOneNetwork, kReportNoGateway}},
      {"a located queue",
       {test::doctorResult(0)},
       {"Queue locator: queue at hop 2"},
       3,
       "medium",
       "1 on-device test",
       {kReportOneNetwork}},
  };
  for (const auto& c : cases) {
    const Json report = buildDiagnosticReport(c.results, c.pathEvidence);
    EXPECT_EQ(report["samples"].size(), c.samples) << c.what;
    EXPECT_EQ(report["confidence"], c.confidence) << c.what;
    // `rfind` from position 0 tests for a prefix, so the table need not repeat the figures that
    // follow.
    EXPECT_EQ(report["assessment"].get<std::string>().rfind(c.assessmentStart, 0), 0u)
        << c.what << ": " << report["assessment"];
    EXPECT_EQ(reportTestTexts(report["limitations"]), c.limitations) << c.what;
  }
}

// Uses one result with many optional fields set, then the same result twice with a located queue,
// since a history of one is reported by phase and a longer one by test.
TEST(DiagnosticChatReport, WritesTheLatestTestAsTheBackendReadsIt) {
  auto r = test::doctorResult(0);
  // The spaces around the name are there to be trimmed; the `network` object below holds "Example
  // Net".
  r.context.isp = "  Example Net ";
  r.context.asn = 64500;
  r.context.colo = "FRA";
  r.context.wifiSignalDbm = -55;
  r.context.wifiBand = "5 GHz";
  r.context.wifiNoiseDbm = -90;
  r.context.wifiChannelWidthMhz = 80;
  r.uploadPeakMbps = 24.06;
  r.localization = reportTestLocalization(LocalizationVerdict::indeterminate, false);
  const Json report = buildDiagnosticReport({r}, {});
  std::vector<std::string> keys;
  for (const auto& item : report.items()) keys.push_back(item.key());
  // The order of the keys is compared along with their names, so moving a field in the report
  // breaks this check.
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "assessment", "confidence", "evidenceFor",
                                            "evidenceAgainst", "limitations", "nextAction",
                                            "samples", "diagnostics", "network"}));
  // The rise is the download latency under load less the baseline under load, 60.4 - 11.0 = 49.4,
  // shown as +49. Using the idle latency of 12.5 would give 48.
  EXPECT_EQ(
      report["assessment"],
      "1 on-device test on this network. Latest: 250.0/20.0 Mbps, idle 13ms, bufferbloat grade "
      "B (+49ms under load).");
  const std::string localization =
      "Home-versus-ISP dual-ping check with the latest test (medium confidence): location "
      "undetermined; gateway did not answer pings, internet anchor 12ms idle to 71ms loaded.";
  EXPECT_TRUE(report["evidenceFor"].empty());  // an indeterminate verdict is no evidence
  // Readings that are missing are named, as with the download peak, and 24.06 is rounded to 24.1.
  // The signal-to-noise figure is -55 less -90, which is 35 dB.
  EXPECT_EQ(
      reportTestTexts(report["diagnostics"]),
      (std::vector<std::string>{
          "Latest test loaded latency by direction: download 60ms, upload 31ms.",
          "Latest test peak throughput: download unmeasured, upload 24.1 Mbps.",
          "Wi-Fi link at test time (OS-reported snapshot): signal -55 dBm, 5 GHz, noise floor "
          "-90 dBm (signal-to-noise 35 dB), 80 MHz channel.",
          localization, "Test server location code: FRA."}));
  EXPECT_EQ(report["network"].dump(), R"({"asn":64500,"isp":"Example Net"})");
  // With a single result, `at` names the phase instead of a time. The idle phase has a null loaded
  // latency, and `interfaceType` carries the result's platform.
  EXPECT_EQ(
      report["samples"][0].dump(),
      R"({"at":"idle baseline","idleLatencyMs":12.5,"loadedLatencyMs":null,"downloadMbps":250.04,"uploadMbps":20.0,"jitterMs":1.25,"packetLossPercent":0.0,"interfaceType":"linux"})");
  EXPECT_EQ(report["samples"][1]["idleLatencyMs"], 11.0);  // the baseline under load

  // A definite verdict with a gateway answer moves the sentence into `evidenceFor`, now with both
  // the gateway's and the internet anchor's figures.
  r.localization = reportTestLocalization(LocalizationVerdict::localNetwork, true);
  const Json local = buildDiagnosticReport({r, r}, {});
  EXPECT_EQ(
      reportTestTexts(local["evidenceFor"]),
      std::vector<std::string>{
          "Home-versus-ISP dual-ping check with the latest test (medium confidence): the queue "
          "is inside the home (Wi-Fi or router); gateway 2ms idle to 48ms loaded, internet "
          "anchor 12ms idle to 71ms loaded."});
  // With two results there is one sample per test, so `at` is the timestamp and the loaded latency
  // is the download figure, 60.4, not the upload's 31.0.
  EXPECT_EQ(local["samples"][0]["at"], "2026-03-14T09:00:00.000Z");
  EXPECT_EQ(local["samples"][0]["loadedLatencyMs"], 60.4);
}

}  // namespace
}  // namespace lanternwick
