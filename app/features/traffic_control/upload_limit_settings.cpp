/*
 * Holds the upload limiter's configuration as a checked value and moves it to and from JSON. There
 * are two ways in with the same rules: the constructor throws on a bad value, while fromJson()
 * drops it or falls back to a default, so a damaged field costs its own content and not the rest.
 * copyWith() goes back through the constructor, and equality compares the JSON forms. After either
 * way in, both name lists are free of duplicates, hold at most 16 names and share none.
 */
#include "app/features/traffic_control/upload_limit_settings.h"

#include "app/features/traffic_control/traffic_failure.h"
#include "app/features/traffic_control/usage_profile.h"

#include <algorithm>

namespace lanternwick {

std::string_view uploadLimitStrengthName(UploadLimitStrength strength) {
  switch (strength) {
    case UploadLimitStrength::gentle:
      return "gentle";
    case UploadLimitStrength::balanced:
      return "balanced";
    case UploadLimitStrength::strict:
      return "strict";
  }
  // Reached only by a value cast from outside the enum, which then counts as balanced here and in
  // the threshold below.
  return "balanced";
}

int uploadLimitThresholdMs(UploadLimitStrength strength) {
  switch (strength) {
    case UploadLimitStrength::gentle:
      return 30;
    case UploadLimitStrength::balanced:
      return 15;
    case UploadLimitStrength::strict:
      return 8;
  }
  return 15;
}

namespace {

bool limitSetHas(const ExecutableNameSet& set, const std::string& name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// Compares names after validation, so spellings that validate to the same name count once, and
// counts after collapsing: 17 entries with one repeat pass, 17 distinct names throw. A name that
// validateApplication() refuses ends the whole call with its exception.
ExecutableNameSet strictNames(const std::vector<std::string>& names) {
  ExecutableNameSet out;
  for (const auto& name : names) {
    std::string valid = validateApplication(name);
    if (!limitSetHas(out, valid)) out.push_back(std::move(valid));
  }
  if (out.size() > 16) throw TrafficFailure::invalidArgument("At most 16 apps");
  return out;
}

// The never-limit list is cut to 16 before its duplicates collapse; the always-limit list (the one
// that passes `excluded`) collapses them first, so a repeated name does not push a later one out.
enum class CutOrder { cutThenCollapse, collapseThenCut };

// Skips what strictNames() would throw for. Take 17 valid entries whose first two are equal and
// the rest distinct: cutThenCollapse loses the 17th and ends with 15 names, collapseThenCut ends
// with 16.
ExecutableNameSet tolerantNames(const Json& value, const ExecutableNameSet& excluded,
                                CutOrder order) {
  ExecutableNameSet kept;
  if (!value.is_array()) return kept;
  for (const auto& element : value) {
    // An element that is not a string is tried as its JSON text, so the number 123 is validated as
    // "123".
    const std::string text = element.is_string() ? element.get<std::string>() : element.dump();
    // The try sits inside the loop so that a refused name costs just itself and the rest of the
    // list survives.
    try {
      std::string name = validateApplication(text);
      if (limitSetHas(excluded, name)) continue;
      if (order == CutOrder::collapseThenCut && limitSetHas(kept, name)) continue;
      kept.push_back(std::move(name));
    } catch (const TrafficFailure&) {
    }
  }
  if (kept.size() > 16) kept.resize(16);
  ExecutableNameSet unique;
  for (auto& name : kept) {
    if (!limitSetHas(unique, name)) unique.push_back(std::move(name));
  }
  return unique;
}

// Reads 64 bits before the range check: narrowed to int first, 4294967336 would wrap to 40 and
// pass as a floorPercent. A missing key, a float such as 55.0 or a number out of range gives none,
// and the caller's default applies.
std::optional<int> limitIntegerIn(const Json& object, const char* key, int low, int high) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  const auto value = it->get<std::int64_t>();
  if (value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

UploadLimitSettings::UploadLimitSettings() = default;

// The lists are normalised first, so the overlap test at the end compares validated names. A throw
// leaves no object behind, which lets copyWith() refuse a change without touching the original.
UploadLimitSettings::UploadLimitSettings(Values values) : v_(std::move(values)) {
  v_.neverLimit = strictNames(v_.neverLimit);
  v_.alwaysLimit = strictNames(v_.alwaysLimit);
  if (v_.floorPercent < 20 || v_.floorPercent > 80) {
    throw TrafficFailure::invalidArgument("floorPercent must be 20–80");
  }
  if (v_.alwaysLimitPercent < 5 || v_.alwaysLimitPercent > 90) {
    throw TrafficFailure::invalidArgument("alwaysLimitPercent must be 5–90");
  }
  for (const auto& name : v_.alwaysLimit) {
    if (limitSetHas(v_.neverLimit, name)) {
      throw TrafficFailure::invalidArgument("An app cannot be both never and always limited");
    }
  }
}

// Unset changes keep the present value. alwaysLimitPercent has no entry in Changes, so it is
// carried over as it is.
UploadLimitSettings UploadLimitSettings::copyWith(const Changes& c) const {
  Values next = v_;
  if (c.enabled) next.enabled = *c.enabled;
  if (c.strength) next.strength = *c.strength;
  if (c.floorPercent) next.floorPercent = *c.floorPercent;
  if (c.neverLimit) next.neverLimit = *c.neverLimit;
  if (c.alwaysLimit) next.alwaysLimit = *c.alwaysLimit;
  if (c.alwaysLimitEnabled) next.alwaysLimitEnabled = *c.alwaysLimitEnabled;
  // An empty pausedUntil means "no change", so ending a pause needs this flag of its own; it wins
  // when both are given.
  if (c.clearPause) {
    next.pausedUntil.reset();
  } else if (c.pausedUntil) {
    next.pausedUntil = c.pausedUntil;
  }
  return UploadLimitSettings(std::move(next));
}

// The comparison is strict: at the very instant stored in pausedUntil the pause is already over.
bool UploadLimitSettings::isPaused(std::chrono::system_clock::time_point now) const {
  return v_.pausedUntil &&
         std::chrono::time_point_cast<std::chrono::microseconds>(now) < v_.pausedUntil->instant;
}

Json UploadLimitSettings::toJson() const {
  Json out = Json::object();
  out["version"] = 1;
  out["enabled"] = v_.enabled;
  out["strength"] = std::string(uploadLimitStrengthName(v_.strength));
  out["floorPercent"] = v_.floorPercent;
  // Sorted copies make the output independent of insertion order, so operator== finds the lists
  // {b, a} and {a, b} equal, while the stored lists keep their order.
  auto never = v_.neverLimit;
  auto always = v_.alwaysLimit;
  std::sort(never.begin(), never.end());
  std::sort(always.begin(), always.end());
  out["neverLimit"] = never;
  out["alwaysLimit"] = always;
  out["alwaysLimitPercent"] = v_.alwaysLimitPercent;
  out["alwaysLimitEnabled"] = v_.alwaysLimitEnabled;
  if (v_.pausedUntil) out["pausedUntil"] = formatIso8601(v_.pausedUntil->toLocal());
  return out;
}

// Fills v_ directly, past the throwing constructor, so the reading below has to keep that
// constructor's rules itself: the same ranges, the same 16 names, no overlap.
UploadLimitSettings UploadLimitSettings::fromJson(const Json& o) {
  UploadLimitSettings s;
  if (!o.is_object()) return s;
  Values& v = s.v_;
  const auto field = [&o](const char* key) -> const Json& {
    // Static, so the reference returned for an absent key outlives the call. It is JSON null,
    // which fails the type tests below and so leads to the defaults.
    static const Json kMissing;
    const auto it = o.find(key);
    return it == o.end() ? kMissing : *it;
  };
  v.neverLimit = tolerantNames(field("neverLimit"), {}, CutOrder::cutThenCollapse);
  // Must follow neverLimit, whose names are excluded here: a name stored in both lists ends up
  // never limited.
  v.alwaysLimit = tolerantNames(field("alwaysLimit"), v.neverLimit, CutOrder::collapseThenCut);
  v.enabled = field("enabled").is_boolean() && field("enabled").get<bool>();
  v.strength = UploadLimitStrength::balanced;
  if (field("strength").is_string()) {
    const auto text = field("strength").get<std::string>();
    for (const auto candidate : {UploadLimitStrength::gentle, UploadLimitStrength::balanced,
                                 UploadLimitStrength::strict}) {
      if (uploadLimitStrengthName(candidate) == text) v.strength = candidate;
    }
  }
  v.floorPercent = limitIntegerIn(o, "floorPercent", 20, 80).value_or(40);
  v.alwaysLimitPercent = limitIntegerIn(o, "alwaysLimitPercent", 5, 90).value_or(25);
  // The two switches fall back in opposite directions: enabled needs an explicit true, this one
  // stays on unless the file holds an explicit false.
  v.alwaysLimitEnabled =
      !(field("alwaysLimitEnabled").is_boolean() && !field("alwaysLimitEnabled").get<bool>());
  const Json& paused = field("pausedUntil");
  if (paused.is_string()) {
    v.pausedUntil = parseIso8601(paused.get<std::string>());
  } else if (!paused.is_null()) {
    v.pausedUntil = parseIso8601(paused.dump());
  }
  return s;
}

bool operator==(const UploadLimitSettings& a, const UploadLimitSettings& b) {
  return a.toJson() == b.toJson();
}

}  // namespace lanternwick
