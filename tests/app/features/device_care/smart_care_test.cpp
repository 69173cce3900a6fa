/*
 * Runs a smart-care scan through its facade with a fake connection test and fake diagnostics, then
 * looks at the checks, findings, confidence and recommendation that come out. CareBed pins the
 * clock, so the age of a result is exact to the microsecond. Two helpers build healthy inputs, and
 * the tests move single values to a threshold or just past it. The last test reads stored JSON
 * back, with defaults for missing fields and an error for a shape it cannot use.
 */
#include "app/features/device_care/smart_care_service.h"
#include "app/l10n/app_localizations_lookup.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// Nine hours after midnight of a fixed day. The manual clock and the helpers' timestamps both
// start from it, so the results do not depend on when the tests run.
const std::chrono::system_clock::time_point kCareNow =
    std::chrono::sys_days(std::chrono::year{2026} / 3 / 14) + 9h;

std::unique_ptr<AppLocalizations> careEnglish() {
  return lookupAppLocalizations({"en", "", ""});
}

// `age` is taken off the fixed clock, so a negative age gives a timestamp in the future. The idle
// figure also serves as the baseline, and the loaded figure as both directions: idle 20 with
// loaded 220 is a rise of 200 ms each way.
ConnectionTestResult careResult(std::chrono::microseconds age, double idle = 20, double loaded = 20,
                                double loss = 0, std::int64_t samples = 10) {
  ConnectionTestResult r;
  r.timestamp = DateTime::local(kCareNow - age);
  r.idleLatencyMs = idle;
  r.idleBaselineMs = idle;
  r.loadedLatencyDownMs = loaded;
  r.loadedLatencyUpMs = loaded;
  r.packetLossPercent = loss;
  r.latencySamples = samples;
  return r;
}

// With both values left out there is no DNS time or MTU to judge, so the diagnostics count as run
// but give no cause for a finding.
NetworkDiagnostics fourCompletedChecks(std::optional<double> dnsMs = std::nullopt,
                                       std::optional<std::int64_t> mtu = std::nullopt) {
  NetworkDiagnostics d;
  d.timestamp = DateTime::local(kCareNow);
  d.dnsResolutionMs = dnsMs;
  d.mtuBytes = mtu;
  for (const char* id : {"dns", "traceroute", "mtu", "route"}) {
    d.checks.push_back({id, id, DiagnosticCheckStatus::completed, "ok"});
  }
  return d;
}

struct CareBed {
  ManualClock clock{kCareNow};
  SmartCareService service{&careEnglish, clock};
  int testRuns = 0;

  SmartCareScanResult scan(std::optional<ConnectionTestResult> recent,
                           std::optional<NetworkDiagnostics> diagnostics) {
    // A coroutine lambda reads its captures through the closure object and not from a copy in its
    // own frame, so the runners must outlive the task. They do: runTask finishes the scan before
    // this function returns.
    SmartCareService::TestRunner test = [this]() -> QCoro::Task<ConnectionTestResult> {
      ++testRuns;
      co_return careResult(0us);
    };
    SmartCareService::DiagnosticsRunner diag = [diagnostics]() -> QCoro::Task<NetworkDiagnostics> {
      // An empty optional stands for diagnostics that fail. The text thrown here comes back in the
      // message of the diagnostics check.
      if (!diagnostics) throw std::runtime_error("traceroute is missing");
      co_return *diagnostics;
    };
    // Each scan gets a fresh facade over the bed's clock, so scans in one test start alike;
    // testRuns is what adds up across them.
    SmartCareFacade facade(test, diag, std::make_shared<SmartCareService>(&careEnglish, clock));
    return test::runTask(facade.scan(std::move(recent)));
  }
};

TEST(SmartCareService, ReusesATestOfAtMostThirtyMinutesAndNeverStartsOne) {
  CareBed bed;
  const auto exact = bed.scan(careResult(30min), fourCompletedChecks());
  EXPECT_EQ(exact.checks[0].status, SmartCareCheckStatus::completed);
  EXPECT_TRUE(exact.checks[0].message.starts_with("Reused speed-test metrics from 2026-03-14 "));
  EXPECT_TRUE(exact.connectionTest);

  // One microsecond outside the accepted span at either end: just over thirty minutes old, and
  // dated after the clock. The scan then reports the check as unavailable and keeps no connection
  // test.
  for (auto age : {std::chrono::microseconds(30min) + 1us, -1us}) {
    const auto stale = bed.scan(careResult(age), fourCompletedChecks());
    EXPECT_EQ(stale.checks[0].status, SmartCareCheckStatus::unavailable);
    EXPECT_EQ(stale.checks[0].message, careEnglish()->careScanConnectionNeeded());
    EXPECT_FALSE(stale.connectionTest);
  }
  // The runner would have succeeded, so a count of zero proves that it was never called, not even
  // after an old result was turned down.
  EXPECT_EQ(bed.testRuns, 0);
}

TEST(SmartCareService, ConfidenceAndRecommendationFromWhatRan) {
  CareBed bed;
  // With neither input both checks are still listed, the connection first and diagnostics second;
  // the indexes used in these tests rely on that order.
  const auto nothing = bed.scan(std::nullopt, std::nullopt);
  ASSERT_EQ(nothing.checks.size(), 2u);
  EXPECT_EQ(nothing.checks[1].id, "diagnostics");
  EXPECT_EQ(nothing.checks[1].message,
            "Native diagnostics did not return data: traceroute is missing");
  EXPECT_EQ(nothing.overallConfidence, 0);
  EXPECT_TRUE(nothing.findings.empty());
  EXPECT_EQ(nothing.recommendation, careEnglish()->careScanRecEnableChecks());
  EXPECT_TRUE(nothing.hasUnavailableChecks());

  // Ten samples and four completed checks give the full 100. Seven samples bring it down to 80,
  // and four checks without a connection test reach 32.
  EXPECT_EQ(bed.scan(careResult(1min), fourCompletedChecks()).overallConfidence, 100);
  EXPECT_EQ(bed.scan(careResult(1min, 20, 20, 0, 7), fourCompletedChecks()).overallConfidence, 80);
  EXPECT_EQ(bed.scan(std::nullopt, fourCompletedChecks()).overallConfidence, 32);
  const auto clean = bed.scan(careResult(1min), fourCompletedChecks());
  EXPECT_EQ(clean.recommendation, careEnglish()->careScanRecNoIssue());
  EXPECT_EQ(clean.verificationStatus, SmartCareVerificationStatus::notRun);
}

TEST(SmartCareService, FindingsAtTheirThresholdsInTableOrder) {
  CareBed bed;
  auto ids = [](const SmartCareScanResult& s) {
    std::vector<std::string> out;
    for (const auto& f : s.findings)
      out.push_back(f.id + ":" + std::string(smartCareFindingSeverityName(f.severity)));
    return out;
  };
  EXPECT_EQ(ids(bed.scan(careResult(1min, 20, 220), fourCompletedChecks())),
            (std::vector<std::string>{"bufferbloat:advisory"}));  // exactly 200 ms: grade C
  // A tenth of a millisecond past the 200 ms rise turns the advisory into a critical finding.
  EXPECT_EQ(ids(bed.scan(careResult(1min, 20, 220.1), fourCompletedChecks())),
            (std::vector<std::string>{"bufferbloat:critical"}));
  EXPECT_TRUE(ids(bed.scan(careResult(1min, 20, 20, 1.99), fourCompletedChecks())).empty());
  // Loss counts from 2.0 percent, DNS from 150.0 ms, and MTU below 1280 bytes. The near misses
  // 1.99, 149.9 and 1280 in this test give no finding.
  const auto all = bed.scan(careResult(1min, 20, 220.1, 2.0), fourCompletedChecks(150.0, 1279));
  EXPECT_EQ(ids(all), (std::vector<std::string>{"bufferbloat:critical", "packet-loss:critical",
                                                "dns-latency:advisory", "path-mtu:advisory"}));
  // The scan repeats the recommendation of its first finding, so the order of the findings decides
  // what the user is told to do.
  EXPECT_EQ(all.recommendation, all.findings[0].recommendation);
  EXPECT_EQ(all.findings[1].summary, "2.0% of latency probes did not return.");
  EXPECT_EQ(all.findings[3].evidence, (std::vector<std::string>{"Path MTU: 1279 bytes"}));
  EXPECT_TRUE(ids(bed.scan(std::nullopt, fourCompletedChecks(149.9, 1280))).empty());
}

TEST(SmartCareRecord, RoundTripsAndReadsItsDefaults) {
  CareBed bed;
  // This scan has four findings and a connection test, so the nested records are written and read
  // as well.
  const auto scan = bed.scan(careResult(1min, 20, 220.1, 2.0), fourCompletedChecks(150.0, 1279));
  const auto back = SmartCareScanResult::fromJson(scan.toJson());
  EXPECT_EQ(back.toJson(), scan.toJson());

  const auto bare =
      SmartCareScanResult::fromJson(Json::parse(R"({"timestamp":"2026-03-14T09:00:00"})"));
  EXPECT_TRUE(bare.checks.empty());
  EXPECT_TRUE(bare.findings.empty());
  EXPECT_EQ(bare.overallConfidence, 0);
  EXPECT_EQ(bare.verificationStatus, SmartCareVerificationStatus::notRun);

  // None of these flaws fails the read: 12.7 is cut to 12, the number among the evidence strings
  // is dropped, a connection test that is not an object reads as absent, and "yes" does not count
  // as true.
  const auto defaults = SmartCareScanResult::fromJson(Json::parse(
      R"({"timestamp":"2026-03-14T09:00:00","checks":[{}],"findings":[{"evidence":["a",1,"b"],"confidence":12.7}],
          "connectionTest":"gone","diagnostics":{"timestamp":"2026-03-14T09:00:00","dnsResolverResults":[{"success":"yes"}]}})"));
  EXPECT_EQ(defaults.checks[0].label, "Unknown check");
  EXPECT_EQ(defaults.checks[0].status, SmartCareCheckStatus::failed);
  EXPECT_EQ(defaults.findings[0].title, "Finding");
  EXPECT_EQ(defaults.findings[0].confidence, 12);
  EXPECT_EQ(defaults.findings[0].evidence, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(defaults.connectionTest);
  EXPECT_FALSE(defaults.diagnostics->dnsResolverResults[0].success);

  // These do fail it: no timestamp, one that cannot be parsed, a check that is not an object, and
  // a recommendation that is not a string.
  for (const char* broken : {R"({})", R"({"timestamp":"yesterday"})",
                             R"({"timestamp":"2026-03-14T09:00:00","checks":[3]})",
                             R"({"timestamp":"2026-03-14T09:00:00","recommendation":5})"}) {
    EXPECT_THROW(SmartCareScanResult::fromJson(Json::parse(broken)), SmartCareRecordError)
        << broken;
  }
}

}  // namespace
}  // namespace lanternwick
