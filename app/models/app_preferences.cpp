/*
 * Turns the preferences into a JSON object and back. Both directions spell the same keys, so a key
 * renamed on one side alone loses its value in a round trip. Reading goes field by field: one that
 * yields no allowed value falls back to its own default and leaves the others as they were read.
 */
#include "app/models/app_preferences.h"

#include "app/core/json_fields.h"
#include "app/models/app_state_models.h"

namespace lanternwick {
namespace {

bool trueOnlyForTrue(const Json& object, const char* key) {
  return json_fields::optBool(object, key).value_or(false);
}
// The mirror image of the helper above: no value reads as true, so the switch is off only after an
// explicit false.
bool falseOnlyForFalse(const Json& object, const char* key) {
  return json_fields::optBool(object, key).value_or(true);
}

int allowedIntOr(const Json& object, const char* key, bool (*allowed)(std::int64_t), int fallback) {
  const auto value = json_fields::optInt(object, key);
  // The check sees the 64-bit value before it is narrowed. 4294967297 would become 1 as an int,
  // but it reaches `allowed` whole and is judged as that large number.
  return value && allowed(*value) ? static_cast<int>(*value) : fallback;
}

}  // namespace

// Values are written as they stand; the permitted profiles and numbers are enforced in fromJson.
Json AppPreferences::toJson() const {
  Json json = Json::object();
  json["selectedProfile"] = selectedProfile;
  json["showOnlyChanges"] = showOnlyChanges;
  json["autoOptimizeOnGameDetect"] = autoOptimizeOnGameDetect;
  json["autoSuspendProcesses"] = autoSuspendProcesses;
  json["autoPowerPlan"] = autoPowerPlan;
  json["telemetryEnabled"] = telemetryEnabled;
  json["contributeAnonymousResults"] = contributeAnonymousResults;
  json["notifyNetworkChanges"] = notifyNetworkChanges;
  json["notifyConnectionDegraded"] = notifyConnectionDegraded;
  json["notifyTestComplete"] = notifyTestComplete;
  json["runTestOnLaunch"] = runTestOnLaunch;
  json["confirmBeforeOptimization"] = confirmBeforeOptimization;
  json["reduceMotion"] = reduceMotion;
  json["compactLayout"] = compactLayout;
  json["speedTestMaxConnections"] = speedTestMaxConnections;
  json["speedTestDurationSeconds"] = speedTestDurationSeconds;
  json["speedTestAdaptive"] = speedTestAdaptive;
  return json;
}

AppPreferences AppPreferences::fromJson(const Json& value) {
  AppPreferences p;
  const auto profile = json_fields::optString(value, "selectedProfile");
  // An empty optional equals none of these strings, so it is dereferenced only after a match.
  // "gaming" needs no test of its own: it ends at the fallback, as does an unknown name such as
  // "turbo".
  p.selectedProfile = (profile == "streaming" || profile == "defaults" || profile == "custom")
                          ? *profile
                          : "gaming";
  // The helper chosen for a switch decides its state when the key is absent, so swapping helpers
  // changes the default for objects that lack the key.
  p.showOnlyChanges = trueOnlyForTrue(value, "showOnlyChanges");
  p.autoOptimizeOnGameDetect = trueOnlyForTrue(value, "autoOptimizeOnGameDetect");
  p.autoSuspendProcesses = trueOnlyForTrue(value, "autoSuspendProcesses");
  p.autoPowerPlan = trueOnlyForTrue(value, "autoPowerPlan");
  p.telemetryEnabled = trueOnlyForTrue(value, "telemetryEnabled");
  p.contributeAnonymousResults = falseOnlyForFalse(value, "contributeAnonymousResults");
  p.notifyNetworkChanges = falseOnlyForFalse(value, "notifyNetworkChanges");
  p.notifyConnectionDegraded = falseOnlyForFalse(value, "notifyConnectionDegraded");
  p.notifyTestComplete = trueOnlyForTrue(value, "notifyTestComplete");
  p.runTestOnLaunch = trueOnlyForTrue(value, "runTestOnLaunch");
  p.confirmBeforeOptimization = falseOnlyForFalse(value, "confirmBeforeOptimization");
  p.reduceMotion = trueOnlyForTrue(value, "reduceMotion");
  p.compactLayout = trueOnlyForTrue(value, "compactLayout");
  p.speedTestMaxConnections =
      allowedIntOr(value, "speedTestMaxConnections", isAllowedSpeedTestMaxConnections,
                   kDefaultSpeedTestMaxConnections);
  p.speedTestDurationSeconds =
      allowedIntOr(value, "speedTestDurationSeconds", isAllowedSpeedTestDurationSeconds,
                   kDefaultSpeedTestDurationSeconds);
  p.speedTestAdaptive = falseOnlyForFalse(value, "speedTestAdaptive");
  return p;
}

}  // namespace lanternwick
