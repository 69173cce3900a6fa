#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/session/settings_table.h"

#include <optional>
#include <string>

namespace lanternwick {

// The seventeen settings that follow the user from one computer to the next through the account:
// the profile and the rows of the settings table kept with the account, in the table's order,
// which is also the JSON order. The rows the account does not keep are carried but not written.
struct AppPreferences : Settings {
  std::string selectedProfile = "gaming";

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
