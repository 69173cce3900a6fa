#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"

#include <optional>
#include <string>

namespace lanternwick {

// The seventeen settings that follow the user from one computer to the next through the account.
// Members in their declared order, which is also the JSON order.
struct AppPreferences {
  std::string selectedProfile = "gaming";
  bool showOnlyChanges = false;
  bool autoOptimizeOnGameDetect = false;
  bool autoSuspendProcesses = false;
  bool autoPowerPlan = false;
  bool telemetryEnabled = true;
  bool contributeAnonymousResults = true;
  bool notifyNetworkChanges = true;
  bool notifyConnectionDegraded = true;
  bool notifyTestComplete = false;
  bool runTestOnLaunch = false;
  bool confirmBeforeOptimization = true;
  bool reduceMotion = false;
  bool compactLayout = false;
  int speedTestMaxConnections = 16;
  int speedTestDurationSeconds = 10;
  bool speedTestAdaptive = true;

  Json toJson() const;
  // Never fails: each member that is missing or of another kind takes its reading default (the
  // switches that default to off read as off, so a missing "telemetryEnabled" is off).
  static AppPreferences fromJson(const Json& value);

  friend bool operator==(const AppPreferences&, const AppPreferences&) = default;
};

// The account's answer: its settings, whether it holds saved ones, and when they last changed.
struct ProfileSettingsResult {
  AppPreferences settings;
  bool exists = false;
  std::optional<DateTime> updatedAt;
};

}  // namespace lanternwick
