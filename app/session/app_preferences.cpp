#include "app/session/app_preferences.h"

#include "app/core/json_fields.h"
#include "app/session/app_state_models.h"

namespace lanternwick {
namespace {}  // namespace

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
  p.selectedProfile = (profile == "streaming" || profile == "defaults" || profile == "custom")
                          ? *profile
                          : "gaming";
  p.showOnlyChanges = json_fields::getBool(value, "showOnlyChanges", false);
  p.autoOptimizeOnGameDetect = json_fields::getBool(value, "autoOptimizeOnGameDetect", false);
  p.autoSuspendProcesses = json_fields::getBool(value, "autoSuspendProcesses", false);
  p.autoPowerPlan = json_fields::getBool(value, "autoPowerPlan", false);
  p.telemetryEnabled = json_fields::getBool(value, "telemetryEnabled", false);
  p.contributeAnonymousResults = json_fields::getBool(value, "contributeAnonymousResults", true);
  p.notifyNetworkChanges = json_fields::getBool(value, "notifyNetworkChanges", true);
  p.notifyConnectionDegraded = json_fields::getBool(value, "notifyConnectionDegraded", true);
  p.notifyTestComplete = json_fields::getBool(value, "notifyTestComplete", false);
  p.runTestOnLaunch = json_fields::getBool(value, "runTestOnLaunch", false);
  p.confirmBeforeOptimization = json_fields::getBool(value, "confirmBeforeOptimization", true);
  p.reduceMotion = json_fields::getBool(value, "reduceMotion", false);
  p.compactLayout = json_fields::getBool(value, "compactLayout", false);
  p.speedTestMaxConnections =
      json_fields::getAllowedInt(value, "speedTestMaxConnections", isAllowedSpeedTestMaxConnections,
                                 kDefaultSpeedTestMaxConnections);
  p.speedTestDurationSeconds = json_fields::getAllowedInt(value, "speedTestDurationSeconds",
                                                          isAllowedSpeedTestDurationSeconds,
                                                          kDefaultSpeedTestDurationSeconds);
  p.speedTestAdaptive = json_fields::getBool(value, "speedTestAdaptive", true);
  return p;
}

}  // namespace lanternwick
