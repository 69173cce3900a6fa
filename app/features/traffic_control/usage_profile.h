#pragma once

#include "app/records/connection_test_models.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// What a program is used for; decides its DSCP mark and the automatic choice of the session's
// profile.
enum class UsageProfile { balanced, gaming, streaming, calls, downloads };

inline constexpr UsageProfile kAllUsageProfiles[] = {UsageProfile::balanced, UsageProfile::gaming,
                                                     UsageProfile::streaming, UsageProfile::calls,
                                                     UsageProfile::downloads};

std::string_view usageProfileName(UsageProfile profile);
std::optional<UsageProfile> usageProfileFromName(std::string_view name);
// Higher wins the automatic choice: calls, gaming, streaming, downloads, balanced.
int usageProfileRank(UsageProfile profile);
// The DSCP value of the profile's programs; none for balanced.
std::optional<int> usageProfileDscp(UsageProfile profile);

inline constexpr const char* kInvalidApplicationMessage =
    "Enter an executable name such as game.exe; paths and wildcards are not supported.";

// True when `name` (already trimmed) is a bare executable name: a letter or digit, at most 95
// letters, digits, blanks, points, underscores or hyphens, then ".exe" in any case, and no "..".
// Such a name holds no quote, slash, wildcard or line break, so it can stand between single
// quotes in a PowerShell command and never names a path.
bool isBareExecutableName(std::string_view name);

// The trimmed, lower-cased executable name; throws the format failure otherwise.
std::string validateApplication(std::string_view text);

// One rule of the traffic priorities: a program and what it is used for.
struct ApplicationTrafficRule {
  std::string executable;  // validated, lower case
  UsageProfile profile = UsageProfile::balanced;
  bool enabled = true;

  Json toJson() const;
  // None when the object lacks a text executable or a known profile, or the name is invalid.
  static std::optional<ApplicationTrafficRule> fromJson(const Json& value);
  friend bool operator==(const ApplicationTrafficRule&, const ApplicationTrafficRule&) = default;
};

// The highest-ranked profile among the enabled rules whose program runs; balanced when none.
UsageProfile detectUsage(const std::vector<ApplicationTrafficRule>& rules,
                         const std::set<std::string>& running);

// One connection test result with the way it was measured.
struct UsageMeasurement {
  ConnectionTestResult result;
  std::string method;

  // Network fingerprint, link kind, test server location and method; none when one is unknown.
  std::optional<std::string> contextKey() const;
  Json toJson() const;
};

enum class ComparisonGuidance {
  insufficientSamples,
  differentContext,
  noClearChange,
  observedImprovement,
  observedRegression
};

struct MetricComparison {
  int beforeCount = 0;
  int duringCount = 0;
  ComparisonGuidance guidance = ComparisonGuidance::insufficientSamples;
  std::optional<double> beforeMedian;
  std::optional<double> duringMedian;
  std::optional<double> changePercent;
};

using UsageMetric = std::function<double(const ConnectionTestResult&)>;

// Compares one metric before and during a session. A change is only called an improvement or a
// regression when the value ranges do not overlap and the medians differ by more than 5 %.
MetricComparison compareUsageMetric(const std::vector<UsageMeasurement>& before,
                                    const std::vector<UsageMeasurement>& during,
                                    const UsageMetric& metric, bool higherIsBetter);

}  // namespace lanternwick
