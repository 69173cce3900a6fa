/*
 * Names, ranks and marks usage profiles, checks the rules that tie an executable to a profile, and
 * judges whether a session changed a measured value. A rule read by fromJson passes through
 * validateApplication, so detectUsage can look its lower-case name up in the running set by plain
 * equality. compareUsageMetric filters and sorts both sides, takes their medians, checks that the
 * measurements share one context and only then rates the change. The functions share no mutable
 * state, so the order of calls between them does not matter.
 */
#include "app/features/traffic_control/usage_profile.h"

#include "app/core/text.h"
#include "app/features/traffic_control/traffic_failure.h"

#include <algorithm>
#include <cmath>

namespace lanternwick {

// Depends on the dynamic type, so callers must catch by reference; an exception copied into a
// plain std::exception would lose its display text and fall through to what().
std::string trafficDisplayText(const std::exception& error) {
  if (const auto* failure = dynamic_cast<const TrafficFailure*>(&error)) {
    return failure->displayText();
  }
  return error.what();
}

std::string_view usageProfileName(UsageProfile profile) {
  switch (profile) {
    case UsageProfile::balanced:
      return "balanced";
    case UsageProfile::gaming:
      return "gaming";
    case UsageProfile::streaming:
      return "streaming";
    case UsageProfile::calls:
      return "calls";
    case UsageProfile::downloads:
      return "downloads";
  }
  return "balanced";
}

// Matches exactly and with regard to case against usageProfileName, so both directions share one
// table. A profile left out of kAllUsageProfiles could be written but not read back.
std::optional<UsageProfile> usageProfileFromName(std::string_view name) {
  for (const UsageProfile profile : kAllUsageProfiles) {
    if (usageProfileName(profile) == name) return profile;
  }
  return std::nullopt;
}

// The ranks are distinct, so two different profiles never tie in detectUsage. Balanced must stay
// lowest, because the search starts there and moves only to a strictly higher rank.
int usageProfileRank(UsageProfile profile) {
  switch (profile) {
    case UsageProfile::balanced:
      return 0;
    case UsageProfile::gaming:
      return 3;
    case UsageProfile::streaming:
      return 2;
    case UsageProfile::calls:
      return 4;
    case UsageProfile::downloads:
      return 1;
  }
  return 0;
}

std::optional<int> usageProfileDscp(UsageProfile profile) {
  switch (profile) {
    case UsageProfile::gaming:
      return 40;
    case UsageProfile::streaming:
      return 32;
    case UsageProfile::calls:
      return 46;
    case UsageProfile::downloads:
      return 8;
    case UsageProfile::balanced:
      return std::nullopt;
  }
  return std::nullopt;
}

namespace {

bool usageAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool isBareExecutableName(std::string_view name) {
  // The lower bound is one character plus ".exe", the upper one 1 + 95 + 4. Testing the size first
  // also keeps front() and the suffix cut below within the text.
  if (name.size() < 5 || name.size() > 100) return false;
  if (!usageAsciiAlnum(name.front())) return false;
  if (text::asciiLower(name.substr(name.size() - 4)) != ".exe") return false;
  // Covers only the middle: for "game.exe" it is substr(1, 3), "ame". For "a.exe" it is empty and
  // the loop does nothing.
  for (const char c : name.substr(1, name.size() - 5)) {
    if (!usageAsciiAlnum(c) && c != ' ' && c != '.' && c != '_' && c != '-') return false;
  }
  // Searches the whole name because the two points can straddle the suffix: in "a..exe" the middle
  // is a single point.
  return name.find("..") == std::string_view::npos;
}

std::string validateApplication(std::string_view text) {
  const std::string_view trimmed = text::trimmedView(text);
  if (!isBareExecutableName(trimmed)) throw TrafficFailure::format(kInvalidApplicationMessage);
  return text::asciiLower(trimmed);
}

Json ApplicationTrafficRule::toJson() const {
  Json out = Json::object();
  out["executable"] = executable;
  out["profile"] = std::string(usageProfileName(profile));
  out["enabled"] = enabled;
  return out;
}

// Reports bad input as none instead of throwing, so one damaged rule need not end the reading of a
// list; the failure from validateApplication is caught for the same result.
std::optional<ApplicationTrafficRule> ApplicationTrafficRule::fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto executable = value.find("executable");
  const auto profile = value.find("profile");
  if (executable == value.end() || !executable->is_string()) return std::nullopt;
  if (profile == value.end() || !profile->is_string()) return std::nullopt;
  const auto known = usageProfileFromName(profile->get<std::string>());
  if (!known) return std::nullopt;
  ApplicationTrafficRule rule;
  try {
    rule.executable = validateApplication(executable->get<std::string>());
  } catch (const TrafficFailure&) {
    return std::nullopt;
  }
  rule.profile = *known;
  const auto enabled = value.find("enabled");
  // A missing or non-boolean flag reads as off, although the member's default is on.
  rule.enabled = enabled != value.end() && enabled->is_boolean() && enabled->get<bool>();
  return rule;
}

UsageProfile detectUsage(const std::vector<ApplicationTrafficRule>& rules,
                         const std::set<std::string>& running) {
  UsageProfile best = UsageProfile::balanced;
  for (const auto& rule : rules) {
    // The lookup is exact, so the running set must hold lower-case names, the form
    // validateApplication produces.
    if (!rule.enabled || !running.contains(rule.executable)) continue;
    if (usageProfileRank(rule.profile) > usageProfileRank(best)) best = rule.profile;
  }
  return best;
}

std::optional<std::string> UsageMeasurement::contextKey() const {
  const auto& context = result.context;
  if (!context.networkFingerprint || !context.interfaceType || !context.colo) return std::nullopt;
  return *context.networkFingerprint + "|" + *context.interfaceType + "|" + *context.colo + "|" +
         method;
}

Json UsageMeasurement::toJson() const {
  Json out = Json::object();
  out["method"] = method;
  out["result"] = result.toJson();
  return out;
}

namespace {

// Dropping NaN is also what makes the sort valid, since NaN has no place in an ordering. Callers
// rely on the ascending order for the median and for reading minimum and maximum off the ends.
std::vector<double> usableValues(const std::vector<UsageMeasurement>& side,
                                 const UsageMetric& metric) {
  std::vector<double> values;
  for (const auto& m : side) {
    const double v = metric(m.result);
    if (std::isfinite(v) && v >= 0) values.push_back(v);
  }
  std::sort(values.begin(), values.end());
  return values;
}

// Needs ascending input. An even count averages the middle pair: 10, 20, 30, 40 gives (20 + 30) /
// 2 = 25.
std::optional<double> usageMedian(const std::vector<double>& sorted) {
  if (sorted.empty()) return std::nullopt;
  const std::size_t n = sorted.size();
  if (n % 2 == 1) return sorted[n / 2];
  return (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

}  // namespace

MetricComparison compareUsageMetric(const std::vector<UsageMeasurement>& before,
                                    const std::vector<UsageMeasurement>& during,
                                    const UsageMetric& metric, bool higherIsBetter) {
  const auto b = usableValues(before, metric);
  const auto d = usableValues(during, metric);
  MetricComparison out;
  out.beforeCount = static_cast<int>(b.size());
  out.duringCount = static_cast<int>(d.size());
  out.beforeMedian = usageMedian(b);
  out.duringMedian = usageMedian(d);
  // A median is absent exactly when its side has no usable value, so this return also protects the
  // front() and back() calls below.
  if (!out.beforeMedian || !out.duringMedian) {
    out.guidance = ComparisonGuidance::insufficientSamples;
    return out;
  }
  std::optional<std::string> key;
  bool sameContext = true;
  bool first = true;
  // Walks the unfiltered measurements, so one whose metric was unusable still counts here. The
  // first key becomes the reference, and a single missing or different key spoils the comparison.
  for (const auto* side : {&before, &during}) {
    for (const auto& m : *side) {
      const auto k = m.contextKey();
      if (!k) {
        sameContext = false;
      } else if (first) {
        key = k;
      } else if (k != key) {
        sameContext = false;
      }
      first = false;
    }
  }
  if (!sameContext) {
    out.guidance = ComparisonGuidance::differentContext;
    return out;
  }
  const double delta = *out.duringMedian - *out.beforeMedian;
  // A zero median leaves the percentage unset, as there is nothing to divide by.
  if (*out.beforeMedian != 0) out.changePercent = delta / *out.beforeMedian * 100;
  // The ranges are apart when the larger minimum exceeds the smaller maximum. Before 10, 11, 12
  // and during 20, 21, 22 gives 20 > 12; ranges that merely touch count as overlapping.
  const double largerMin = std::max(b.front(), d.front());
  const double smallerMax = std::min(b.back(), d.back());
  const bool apart = largerMin > smallerMax;
  // The fixed floor keeps a median at or near zero from turning a tiny difference into a change.
  // For a median of 11 the threshold is 0.55.
  const double threshold = std::max(*out.beforeMedian * 0.05, 0.001);
  // With fewer than three values on a side the medians and percentage are still returned, but no
  // verdict is drawn from them.
  if (b.size() < 3 || d.size() < 3) {
    out.guidance = ComparisonGuidance::insufficientSamples;
  } else if (apart && std::abs(delta) > threshold) {
    const bool better = higherIsBetter ? delta > 0 : delta < 0;
    out.guidance =
        better ? ComparisonGuidance::observedImprovement : ComparisonGuidance::observedRegression;
  } else {
    out.guidance = ComparisonGuidance::noClearChange;
  }
  return out;
}

}  // namespace lanternwick
