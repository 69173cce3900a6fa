/*
 * Checks three free functions that the tests call without any set-up. validateApplication returns
 * the normalised executable name or throws, detectUsage picks one profile from the rules and the
 * running programs, and compareUsageMetric judges two groups of measurements. The measurement
 * helpers give the samples one method and context, so the values alone decide unless a test
 * removes part of the context.
 */
#include "app/features/traffic_control/usage_profile.h"
#include "app/features/traffic_control/traffic_failure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lanternwick {
namespace {

// Every name that reaches a policy request or a PowerShell script passes through here, so the
// table holds the injection attempts as well as the plain mistakes.
TEST(ValidateApplication, AcceptsBareNamesAndRefusesEverythingElse) {
  // 1 + 95 + 4 = 100 characters, the longest name accepted; the entry with 96 is one longer and
  // refused.
  const std::string hundred = "a" + std::string(95, 'b') + ".exe";
  // An empty `expected` means that the name must be refused. Accepted names come back trimmed and
  // in lower case, and inner spaces stay.
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  } cases[] = {
      {"  Game.EXE ", "game.exe"},
      {"game.exe.exe", "game.exe.exe"},
      {"obs64.exe", "obs64.exe"},
      {"my game_x-1.exe", "my game_x-1.exe"},
      {hundred, hundred},
      {"a" + std::string(96, 'b') + ".exe", std::nullopt},
      {"C:\\game.exe", std::nullopt},
      {"dir/game.exe", std::nullopt},
      {"*.exe", std::nullopt},
      {"a..b.exe", std::nullopt},
      {".hidden.exe", std::nullopt},
      {"game.com", std::nullopt},
      {"game", std::nullopt},
      {"game'.exe", std::nullopt},
      {"game\".exe", std::nullopt},
      {"x';Remove-NetQosPolicy -Name *;'.exe", std::nullopt},
      {"game;calc.exe", std::nullopt},
      {"game`n.exe", std::nullopt},
      {"$(calc).exe", std::nullopt},
      {"game$(calc).exe", std::nullopt},
      {"game\n.exe", std::nullopt},
      {"game\r\nx.exe", std::nullopt},
      {"game|x.exe", std::nullopt},
      {"g\xC3\xA4me.exe", std::nullopt},
      {std::string(5000, 'a') + ".exe", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.expected) {
      EXPECT_EQ(validateApplication(c.input), *c.expected) << c.input;
    } else {
      // Each refusal carries the same message whatever the cause, so the user's text is never
      // echoed in it. ADD_FAILURE is reached only if nothing was thrown.
      try {
        validateApplication(c.input);
        ADD_FAILURE() << "accepted: " << c.input;
      } catch (const TrafficFailure& f) {
        EXPECT_EQ(f.displayText(), std::string("FormatException: ") + kInvalidApplicationMessage);
      }
    }
  }
}

TEST(DetectUsage, TakesTheHighestRankOfEnabledRunningRules) {
  // Streaming ranks above downloads although its rule comes second, so the rank decides and not
  // the order of the rules. The same holds for calls over gaming below.
  const std::vector<ApplicationTrafficRule> rules = {{"steam.exe", UsageProfile::downloads, true},
                                                     {"vlc.exe", UsageProfile::streaming, true}};
  EXPECT_EQ(detectUsage(rules, {"steam.exe", "vlc.exe"}), UsageProfile::streaming);
  // Without an enabled rule for a running program the answer is balanced.
  EXPECT_EQ(detectUsage(rules, {"other.exe"}), UsageProfile::balanced);
  auto disabled = rules;
  for (auto& r : disabled) r.enabled = false;
  EXPECT_EQ(detectUsage(disabled, {"steam.exe", "vlc.exe"}), UsageProfile::balanced);
  const std::vector<ApplicationTrafficRule> callAndGame = {
      {"game.exe", UsageProfile::gaming, true}, {"teams.exe", UsageProfile::calls, true}};
  EXPECT_EQ(detectUsage(callAndGame, {"game.exe", "teams.exe"}), UsageProfile::calls);
}

UsageMeasurement usageSample(double latency, bool withColo = true) {
  UsageMeasurement m;
  m.method = "load:10:16:true";
  m.result.idleLatencyMs = latency;
  m.result.context.networkFingerprint = "net";
  m.result.context.interfaceType = "ethernet";
  // Without this field the context is incomplete, and the sample can no longer be matched with the
  // others.
  if (withColo) m.result.context.colo = "FRA";
  return m;
}

std::vector<UsageMeasurement> usageSamples(std::initializer_list<double> values) {
  std::vector<UsageMeasurement> out;
  for (const double v : values) out.push_back(usageSample(v));
  return out;
}

const UsageMetric kIdle = [](const ConnectionTestResult& r) { return r.idleLatencyMs; };

TEST(CompareUsageMetric, CallsAChangeOnlyWhenRangesAreApartAndLarge) {
  // The ranges 10–12 and 20–22 do not meet, and the change is (21 − 11) / 11 = 90.9 %. With false
  // as the last argument a higher value is the worse one, so the same numbers the other way round
  // are an improvement.
  const auto apart =
      compareUsageMetric(usageSamples({10, 11, 12}), usageSamples({20, 21, 22}), kIdle, false);
  EXPECT_EQ(apart.guidance, ComparisonGuidance::observedRegression);
  EXPECT_DOUBLE_EQ(*apart.beforeMedian, 11);
  EXPECT_DOUBLE_EQ(*apart.duringMedian, 21);
  EXPECT_NEAR(*apart.changePercent, 90.909, 0.01);

  const auto better =
      compareUsageMetric(usageSamples({20, 21, 22}), usageSamples({10, 11, 12}), kIdle, false);
  EXPECT_EQ(better.guidance, ComparisonGuidance::observedImprovement);

  // The medians are again 11 and 21, but both ranges contain 12. One shared end is enough to
  // withhold a verdict.
  const auto touching =
      compareUsageMetric(usageSamples({10, 11, 12}), usageSamples({12, 21, 22}), kIdle, false);
  EXPECT_EQ(touching.guidance, ComparisonGuidance::noClearChange);

  // Two samples on one side are too few, however many the other has. The medians and the change
  // are still worked out; 10.5 is the mean of the two middle values.
  const auto few =
      compareUsageMetric(usageSamples({10, 11}), usageSamples({20, 21, 22, 23, 24}), kIdle, false);
  EXPECT_EQ(few.guidance, ComparisonGuidance::insufficientSamples);
  EXPECT_TRUE(few.changePercent.has_value());
  EXPECT_DOUBLE_EQ(*few.beforeMedian, 10.5);

  // A median of 0 before cannot be divided by, so there is no percentage, and that must not turn
  // into a verdict.
  const auto zero =
      compareUsageMetric(usageSamples({0, 0, 0}), usageSamples({0, 0, 0}), kIdle, false);
  EXPECT_FALSE(zero.changePercent.has_value());
  EXPECT_EQ(zero.guidance, ComparisonGuidance::noClearChange);

  // One sample without its colo is enough to stop the comparison, although the values lie far
  // apart.
  auto unknown = usageSamples({10, 11, 12});
  unknown.push_back(usageSample(11, false));
  EXPECT_EQ(compareUsageMetric(unknown, usageSamples({30, 31, 32}), kIdle, false).guidance,
            ComparisonGuidance::differentContext);

  // Negative, infinite and not-a-number values are dropped before counting, which leaves only the
  // 10.
  const auto dropped = compareUsageMetric(
      usageSamples({-1, std::numeric_limits<double>::infinity(), std::nan(""), 10}),
      usageSamples({12, 13, 14}), kIdle, false);
  EXPECT_EQ(dropped.beforeCount, 1);
  EXPECT_EQ(dropped.duringCount, 3);
}

}  // namespace
}  // namespace lanternwick
