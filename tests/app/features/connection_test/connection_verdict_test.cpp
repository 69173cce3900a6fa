/*
 * Checks how a history of connection test results becomes one verdict, and how a single metric of
 * it becomes a trend. Cases build results at chosen ages before one fixed moment, change only the
 * figures under test, and pass that same moment on as the present, so the system clock plays no
 * part. The newest result supplies the verdict's figures and causes, while the results in the
 * window around it supply the median, the confidence and the comparison with earlier gaps. Trends
 * set the values of the last week against those of the week before.
 */
#include "app/features/connection_test/connection_verdict.h"

#include "result_builders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using test::Figures;
using test::resultAt;
using WallClock = std::chrono::system_clock;

// Noon leaves room for the results placed one or two hours earlier to fall on the same local date,
// which the daily medians below depend on.
const WallClock::time_point kNow = test::localTime("2026-05-04T12:00:00").instant;

constexpr auto kDay = std::chrono::hours(24);

// Passes no scan time, so verdicts compared as a whole can differ only through their results.
ConnectionVerdict verdictOf(const std::vector<ConnectionTestResult>& results) {
  return deriveConnectionVerdict(results, std::nullopt, kNow);
}

TEST(ConnectionVerdict, NoResultsIsNotMeasured) {
  EXPECT_EQ(verdictOf({}), ConnectionVerdict::notMeasured());
  EXPECT_EQ(verdictOf({}).status, VerdictStatus::notMeasured);
}

// The gap is loaded minus idle latency, 32 - 20 = 12 ms. With a single result the median is that
// result's own download, and there is no earlier gap to report. The scan time is handed through
// unchanged.
TEST(ConnectionVerdict, OneGoodResultIsAllClearWithItsFigures) {
  const auto scanned = test::localTime("2026-05-04T09:00:00");
  const auto v = deriveConnectionVerdict({resultAt(kNow - 1h)}, scanned, kNow);
  EXPECT_EQ(v.status, VerdictStatus::allClear);
  EXPECT_TRUE(v.causes.empty());
  EXPECT_FALSE(v.cause());
  EXPECT_EQ(v.confidence, 62);
  EXPECT_EQ(v.testsConsidered, 1);
  EXPECT_FALSE(v.belowUsable);
  EXPECT_EQ(v.latestAt, DateTime::local(kNow - 1h));
  EXPECT_EQ(v.scannedAt, scanned);
  EXPECT_EQ(v.idleLatencyMs, 20);
  EXPECT_EQ(v.loadedLatencyMs, 32);
  EXPECT_EQ(v.gapMs, 12);
  EXPECT_EQ(v.downloadMbps, 100);
  EXPECT_EQ(v.uploadMbps, 20);
  EXPECT_EQ(v.packetLossPercent, 0);
  EXPECT_EQ(v.medianDownloadMbps, 100);
  EXPECT_FALSE(v.previousGapMs);
}

TEST(ConnectionVerdict, CausesOfTheNewestResultAtTheirLimits) {
  using C = VerdictCause;
  struct Case {
    const char* name;
    Figures figures;
    std::vector<VerdictCause> causes;
    bool belowUsable;
  };
  // Each limit itself still passes; only a value beyond it is a fault. Every row is judged as the
  // only result, so its download equals the median and the relative rule (below 0.6 of the median)
  // cannot fire: 24.9 is slow through the fixed floor of 25 alone. Only the speed floors set
  // belowUsable; loss, latency and jitter leave it false.
  const Case cases[] = {
      {"rise of 60 ms is no fault", {.increase = 60}, {}, false},
      {"rise of 60.5 ms", {.increase = 60.5}, {C::riseUnderLoad}, false},
      {"loss of exactly 1 percent", {.loss = 1.0}, {}, false},
      {"loss above 1 percent", {.loss = 1.01}, {C::packetLoss}, false},
      {"idle of exactly 50 ms", {.idle = 50}, {}, false},
      {"idle of 50.1 ms", {.idle = 50.1}, {C::highIdleLatency}, false},
      {"high jitter counts as high idle latency", {.jitter = 10.5}, {C::highIdleLatency}, false},
      {"download below 25", {.download = 24.9}, {C::slowDownload}, true},
      {"upload below 5", {.upload = 4.9}, {C::slowUpload}, true},
      {"several causes in fixed order",
       {.download = 100, .upload = 3, .idle = 20, .jitter = 2, .loss = 2, .increase = 90},
       {C::riseUnderLoad, C::packetLoss, C::slowUpload},
       true},
  };
  for (const auto& c : cases) {
    const auto v = verdictOf({resultAt(kNow - 1h, c.figures)});
    EXPECT_EQ(v.causes, c.causes) << c.name;
    EXPECT_EQ(v.status, c.causes.empty() ? VerdictStatus::allClear : VerdictStatus::needsAttention)
        << c.name;
    EXPECT_EQ(v.belowUsable, c.belowUsable) << c.name;
  }
  // Index 9 is the last row, the one with several causes; a row added before it shifts the index.
  // cause() gives the first entry of causes, and isSlow() holds although that leading cause is not
  // a speed one.
  const auto several = verdictOf({resultAt(kNow, cases[9].figures)});
  EXPECT_EQ(several.cause(), VerdictCause::riseUnderLoad);
  EXPECT_TRUE(several.isSlow());
}

// The newest download, 30, stays above the fixed floor of 25, so only the comparison with the
// median can call it slow. The median includes the newest result itself: 30, 60 and 90 give 60.
TEST(ConnectionVerdict, DownloadIsSlowAgainstTheWindowMedian) {
  auto history = [](double middle, double high) {
    return std::vector{resultAt(kNow - 3h, {.download = middle}),
                       resultAt(kNow - 2h, {.download = high}),
                       resultAt(kNow - 1h, {.download = 30})};
  };
  // Median 60: 30 is below 0.6 x 60 = 36, slow but still usable.
  auto v = verdictOf(history(60, 90));
  EXPECT_EQ(v.causes, std::vector{VerdictCause::slowDownload});
  EXPECT_FALSE(v.belowUsable);
  EXPECT_EQ(v.medianDownloadMbps, 60);
  // Median 45: 30 is not below 27.
  v = verdictOf(history(45, 60));
  EXPECT_EQ(v.status, VerdictStatus::allClear);
}

TEST(ConnectionVerdict, ConfidenceGrowsWithAgreementAndWindowSize) {
  struct Case {
    int agreeing;
    int total;
    int confidence;
  };
  // The expected figures fit the agreeing share times (0.6 + 0.02 x total): 3 of 4 gives 0.75 x
  // 0.68 = 51 percent, 5 of 10 gives 0.5 x 0.8 = 40 percent. The lone result above fits too, with
  // 0.62. So half agreeing counts for more among 20 results than among 10.
  for (const auto& c : {Case{10, 20, 50}, Case{20, 20, 100}, Case{3, 4, 51}, Case{5, 10, 40}}) {
    std::vector<ConnectionTestResult> results;
    for (int i = 0; i < c.total; ++i) {
      // The newest (i == 0) always has the loss; the first `agreeing` share it.
      const Figures f{.loss = i < c.agreeing ? 2.0 : 0.0};
      // Ten minutes apart, even 20 results span 200 minutes, so the whole list stays inside the
      // window.
      results.push_back(resultAt(kNow - std::chrono::minutes(10 * (i + 1)), f));
    }
    const auto v = verdictOf(results);
    EXPECT_EQ(v.status, VerdictStatus::needsAttention);
    EXPECT_EQ(v.confidence, c.confidence) << c.agreeing << " of " << c.total;
  }
}

TEST(ConnectionVerdict, ResultsMayComeInAnyOrder) {
  std::vector<ConnectionTestResult> results;
  // Downloads run from 50 to 55, the newest being 50. Each result thus has its own value, and
  // taking the wrong one as the newest would show in downloadMbps.
  for (int i = 0; i < 6; ++i) results.push_back(resultAt(kNow - i * 1h, {.download = 50.0 + i}));
  results.front().packetLossPercent = 3;  // the newest
  const auto expected = verdictOf(results);
  // The fixed seed gives the same random sequence on each run. The expected verdict is derived
  // before the shuffle, from the ordered list.
  std::mt19937 random(7);
  std::shuffle(results.begin(), results.end(), random);
  EXPECT_EQ(verdictOf(results), expected);
  EXPECT_EQ(expected.downloadMbps, 50);
  EXPECT_EQ(expected.cause(), VerdictCause::packetLoss);
}

// The window normally covers the last week. When nothing falls inside it, all results count: 10
// and 80 give a median of 45, and the 80 from nine days ago is the newest.
TEST(ConnectionVerdict, OnlyOldResultsMakeTheWholeHistoryTheWindow) {
  const auto v = verdictOf(
      {resultAt(kNow - 30 * kDay, {.download = 10}), resultAt(kNow - 9 * kDay, {.download = 80})});
  EXPECT_EQ(v.testsConsidered, 2);
  EXPECT_EQ(v.downloadMbps, 80);
  EXPECT_EQ(v.latestAt, DateTime::local(kNow - 9 * kDay));
  EXPECT_EQ(v.medianDownloadMbps, 45);

  // A result inside the week leaves the older ones out.
  const auto recent = verdictOf({resultAt(kNow - 9 * kDay), resultAt(kNow - 6 * kDay)});
  EXPECT_EQ(recent.testsConsidered, 1);
}

// Counts rising steps back from the newest day and stops at the first that does not rise: for 30,
// 5, 10, 20 the steps 10 to 20 and 5 to 10 count, 30 to 5 ends the run, giving 2. A single rise,
// as in 10, 30, still reads 0.
TEST(ConnectionVerdict, WideningDaysCountRisingDailyMedians) {
  struct Case {
    std::vector<double> dailyIncreases;  // oldest day first
    int wideningDays;
  };
  for (const auto& c : {Case{{10, 20, 30}, 2}, Case{{10, 30, 20}, 0}, Case{{10, 30}, 0},
                        Case{{5, 10, 20, 30}, 3}, Case{{30, 5, 10, 20}, 2}}) {
    std::vector<ConnectionTestResult> results;
    const auto days = static_cast<int>(c.dailyIncreases.size());
    for (int i = 0; i < days; ++i) {
      // Two results a day with the day's median between them; loss keeps attention on.
      const auto day = kNow - (days - 1 - i) * kDay;
      const double median = c.dailyIncreases[static_cast<std::size_t>(i)];
      // The two values lie 1 ms either side of the wanted median, so their midpoint is exactly
      // that median. No increase passes 60 ms, which leaves the loss as the only cause.
      results.push_back(resultAt(day - 2h, {.loss = 2, .increase = median - 1}));
      results.push_back(resultAt(day - 1h, {.loss = 2, .increase = median + 1}));
    }
    const auto v = verdictOf(results);
    ASSERT_EQ(v.status, VerdictStatus::needsAttention);
    EXPECT_EQ(v.wideningDays, c.wideningDays) << ::testing::PrintToString(c.dailyIncreases);
  }
}

// The worst earlier gap is reported, not the nearest: 90 out of 61, 90 and 40. It must stand well
// above the newest: 70 counts against 20 but not against 40, and 55 against 10 is left out too.
TEST(ConnectionVerdict, PreviousWorseGapOnlyWhenClearlyWorse) {
  struct Case {
    double newest;
    std::vector<double> earlier;
    std::optional<double> previousGap;
  };
  for (const auto& c : {Case{20, {70}, 70.0}, Case{40, {70}, std::nullopt},
                        Case{10, {55, 30}, std::nullopt}, Case{25, {61, 90, 40}, 90.0}}) {
    std::vector<ConnectionTestResult> results{resultAt(kNow - 1h, {.increase = c.newest})};
    for (std::size_t i = 0; i < c.earlier.size(); ++i) {
      // Starts two hours back, so the result at one hour stays the newest and its small increase
      // keeps the verdict all clear.
      results.push_back(resultAt(kNow - (i + 2) * 1h, {.increase = c.earlier[i]}));
    }
    const auto v = verdictOf(results);
    ASSERT_EQ(v.status, VerdictStatus::allClear);
    EXPECT_EQ(v.previousGapMs, c.previousGap) << c.newest;
    EXPECT_EQ(v.wideningDays, 0);
  }
}

TEST(MetricTrend, DirectionComparesThisWeekWithTheWeekBefore) {
  struct Case {
    const char* name;
    TrendMetric metric;
    double recent;
    std::optional<double> previous;
    TrendDirection direction;
  };
  // Whether a rise is good depends on the metric: more download improves, more latency worsens. A
  // change from 30 to 31 is about 3.3 percent and counts as steady. From a previous median of zero
  // no relative change can be formed, so the direction is unknown.
  const Case cases[] = {
      {"download fell", TrendMetric::download, 80, 100, TrendDirection::worsening},
      {"download rose", TrendMetric::download, 120, 100, TrendDirection::improving},
      {"latency within 5 percent", TrendMetric::idleLatency, 31, 30, TrendDirection::steady},
      {"latency fell", TrendMetric::idleLatency, 20, 30, TrendDirection::improving},
      {"loss from zero", TrendMetric::packetLoss, 0.5, 0, TrendDirection::unknown},
      {"no previous week", TrendMetric::jitter, 3, std::nullopt, TrendDirection::unknown},
  };
  for (const auto& c : cases) {
    std::vector<ConnectionTestResult> results;
    // Sets only the field that the row's metric reads. A row for a further metric needs its own
    // branch, because the default writes jitter.
    auto withValue = [&](WallClock::time_point at, double value) {
      auto r = resultAt(at);
      switch (c.metric) {
        case TrendMetric::download:
          r.downloadMbps = value;
          break;
        case TrendMetric::idleLatency:
          r.idleLatencyMs = value;
          break;
        case TrendMetric::packetLoss:
          r.packetLossPercent = value;
          break;
        default:
          r.jitterMs = value;
      }
      return r;
    };
    results.push_back(withValue(kNow - 2 * kDay, c.recent));
    results.push_back(withValue(kNow - 1 * kDay, c.recent));
    if (c.previous) results.push_back(withValue(kNow - 10 * kDay, *c.previous));
    results.push_back(withValue(kNow - 20 * kDay, 1000));  // older than two weeks: no part
    const auto trend = deriveMetricTrend(c.metric, results, kNow);
    EXPECT_EQ(trend.direction, c.direction) << c.name;
    // Only the recent week is drawn; the previous week contributes its median and no points.
    EXPECT_EQ(trend.points, (std::vector{c.recent, c.recent})) << c.name;
    EXPECT_EQ(trend.recentMedian, c.recent) << c.name;
    EXPECT_EQ(trend.previousMedian, c.previous) << c.name;
  }
}

TEST(MetricTrend, WithoutRecentResultsTheNewestThirtyAreDrawnOldestFirst) {
  std::vector<ConnectionTestResult> results;
  for (int i = 0; i < 40; ++i) {
    // i = 0 is the oldest; all are three weeks old or more.
    results.push_back(resultAt(kNow - 21 * kDay - (40 - i) * 1h, {.download = double(i)}));
  }
  // Of the values 0 to 39 the newest thirty are 10 to 39, whose median is (24 + 25) / 2 = 24.5.
  const auto trend = deriveMetricTrend(TrendMetric::download, results, kNow);
  ASSERT_EQ(trend.points.size(), 30u);
  EXPECT_EQ(trend.points.front(), 10);
  EXPECT_EQ(trend.points.back(), 39);
  EXPECT_EQ(trend.recentMedian, 24.5);
  EXPECT_FALSE(trend.previousMedian);
  EXPECT_EQ(trend.direction, TrendDirection::unknown);
}

TEST(MetricTrend, GapReadsTheIncreaseAndShapeNeedsTwoPoints) {
  EXPECT_EQ(deriveMetricTrend(TrendMetric::gap, {}, kNow), MetricTrend::empty());
  const auto one =
      deriveMetricTrend(TrendMetric::gap, {resultAt(kNow - 1h, {.increase = 42})}, kNow);
  EXPECT_EQ(one.points, std::vector{42.0});
  EXPECT_FALSE(one.hasShape());
  // The newer result is passed first, yet the points come out oldest first: 8, then 42.
  const auto two = deriveMetricTrend(
      TrendMetric::gap,
      {resultAt(kNow - 1h, {.increase = 42}), resultAt(kNow - 2h, {.increase = 8})}, kNow);
  EXPECT_EQ(two.points, (std::vector{8.0, 42.0}));
  EXPECT_TRUE(two.hasShape());
  EXPECT_EQ(trendMetricName(TrendMetric::idleLatency), "idleLatency");
}

}  // namespace
}  // namespace lanternwick
