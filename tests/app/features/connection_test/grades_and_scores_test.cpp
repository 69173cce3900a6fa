/*
 * Checks the scoring chain from the latency increase under load to a letter grade, a bufferbloat
 * score and the combined health and gaming scores. Where only a grade label is known, a
 * representative increase stands in for the measured one and is scored the same way. The cases sit
 * on the band limits and on extreme or missing inputs, where a changed comparison would show
 * first.
 */
#include "app/features/connection_test/network_health_score.h"
#include "app/records/bufferbloat_grade.h"
#include "app/records/connection_test_models.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lanternwick {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(GradeBufferbloat, EveryBoundaryGoesToTheBetterGrade) {
  struct Case {
    double increase;
    const char* label;
  };
  // Upper limits are inclusive. A negative increase earns A+, yet negative infinity earns F, so
  // non-finite values have to be caught before the ordinary comparisons.
  for (const auto& c :
       {Case{-3, "A+"}, Case{0, "A+"}, Case{5, "A+"}, Case{5.01, "A"}, Case{30, "A"},
        Case{30.001, "B"}, Case{60, "B"}, Case{60.5, "C"}, Case{200, "C"}, Case{200.001, "D"},
        Case{400, "D"}, Case{400.001, "F"}, Case{kInf, "F"}, Case{-kInf, "F"}, Case{kNaN, "F"}}) {
    EXPECT_EQ(bufferbloatGradeLabel(gradeBufferbloat(c.increase)), c.label) << c.increase;
  }
}

// Between the anchors 30 ms (80) and 60 ms (70), 45 ms scores 75. Past 400 ms the score falls from
// 20 to 0 at 1000 ms, so 600 ms gives 20 x 400 / 600 = 13.33. Infinity and NaN score 0.
TEST(ScoreBufferbloat, FullMarksToFiveMsThenLinearBetweenAnchors) {
  struct Case {
    double increase;
    double score;
  };
  for (const auto& c :
       {Case{-1, 100}, Case{0, 100}, Case{5, 100}, Case{17.5, 85}, Case{30, 80}, Case{45, 75},
        Case{60, 70}, Case{130, 55}, Case{200, 40}, Case{300, 30}, Case{400, 20},
        Case{600, 40.0 / 3}, Case{1000, 0}, Case{1500, 0}, Case{kInf, 0}, Case{kNaN, 0}}) {
    EXPECT_NEAR(scoreBufferbloat(c.increase), c.score, 1e-9) << c.increase;
  }
  // Just above 5 ms the score steps down to 90 rather than falling continuously.
  const double justAbove = scoreBufferbloat(5.0001);
  EXPECT_LT(justAbove, 90);
  EXPECT_GT(justAbove, 89.99);
}

// Band C runs from 60 to 200 ms, so its middle is 130. F has no upper end and uses 600. Case is
// ignored, and a missing, empty or unknown label falls back to 60 ms, the top of B.
TEST(RepresentativeIncrease, GradeLabelsStandForTheMiddleOfTheirBand) {
  struct Case {
    std::optional<std::string> label;
    double increase;
    double score;
  };
  for (const auto& c :
       {Case{"A+", 2.5, 100}, Case{"A", 17.5, 85}, Case{"B", 45, 75}, Case{"C", 130, 55},
        Case{"c", 130, 55}, Case{"D", 300, 30}, Case{"F", 600, 40.0 / 3},
        Case{std::nullopt, 60, 70}, Case{"Z", 60, 70}, Case{"", 60, 70}}) {
    const double increase = representativeIncreaseForGradeLabel(c.label);
    EXPECT_EQ(increase, c.increase) << c.label.value_or("(none)");
    EXPECT_NEAR(scoreBufferbloat(increase), c.score, 1e-9) << c.label.value_or("(none)");
  }
}

TEST(NetworkHealthScore, ComputesScoreAndBreakdownFromHeadlineFigures) {
  struct Case {
    std::optional<std::string> grade;
    // In the order compute() takes them. All five are doubles, so swapping two would still compile
    // and only show as wrong scores.
    double download, jitter, latency, loss, upload;
    NetworkHealthScore expected;
  };
  // The last breakdown figure comes from the grade alone: C stands for 130 ms and scores 55, F for
  // 600 ms and shows 13.33 as 13. The first fits 100 minus half the latency, 85 for 30 ms.
  const Case cases[] = {
      {"C", 50, 4, 30, 0.5, 5, {73, {85, 87, 55}}},
      {"A+", 100, 0, 10, 0, 20, {100, {95, 100, 100}}},
      {"F", 3, 30, 150, 5, 0.5, {5, {25, 1, 13}}},
      // A download of 0 still scores; an absent grade counts as the top of B.
      {std::nullopt, 0, 0, 12, 0, 0, {81, {94, 100, 70}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        NetworkHealthScore::compute(c.grade, c.download, c.jitter, c.latency, c.loss, c.upload),
        c.expected)
        << c.grade.value_or("(none)");
  }
}

TEST(GamingScore, EachPartIsClampedSoLowLatencyEarnsNoExtraPoints) {
  const ReadinessInputs atThreshold{.downloadMbps = 25,
                                    .uploadMbps = 10,
                                    .idleLatencyMs = 15,
                                    .jitterMs = 0,
                                    .packetLossPercent = 0,
                                    .bufferbloatScore = 100};
  // Each copy goes beyond full marks in latency or speed only; the total must stay at exactly 100.
  auto belowThreshold = atThreshold;
  belowThreshold.idleLatencyMs = 1;
  auto fastLine = atThreshold;
  fastLine.downloadMbps = 1000;
  fastLine.uploadMbps = 500;
  EXPECT_DOUBLE_EQ(gamingScore(atThreshold), 100);
  EXPECT_DOUBLE_EQ(gamingScore(belowThreshold), 100);
  EXPECT_DOUBLE_EQ(gamingScore(fastLine), 100);

  // Far past every limit, the parts must stop at zero and not pull the total negative.
  const ReadinessInputs awful{.downloadMbps = 0,
                              .uploadMbps = 0,
                              .idleLatencyMs = 500,
                              .jitterMs = 100,
                              .packetLossPercent = 50,
                              .bufferbloatScore = 0};
  EXPECT_DOUBLE_EQ(gamingScore(awful), 0);
}

TEST(ConnectionTestResultGrade, GradeAndScoreFollowTheIncrease) {
  ConnectionTestResult r;
  r.idleLatencyMs = 20;
  r.loadedLatencyDownMs = 80;
  r.loadedLatencyUpMs = 50;
  // The download direction, the worse one here, decides: 80 - 20 = 60 ms, still B with 70 points.
  // Averaging both directions would give 45 ms and 75 points.
  EXPECT_EQ(bufferbloatGradeLabel(r.bufferbloatGrade()), "B");
  EXPECT_EQ(r.bufferbloatScore(), 70);
  // With a combined figure set, the increase becomes 90 - 20 = 70 ms, which is past the limit of
  // B.
  r.loadedLatencyCombinedMs = 90;
  EXPECT_EQ(bufferbloatGradeLabel(r.bufferbloatGrade()), "C");
}

}  // namespace
}  // namespace lanternwick
