/*
 * Writes and reads the account's JSON form of the preferences: the profile by hand, the other
 * settings through the settings table.
 */
#include "app/session/app_preferences.h"

#include "app/core/json_fields.h"
#include "app/session/app_state_models.h"

namespace lanternwick {
Json AppPreferences::toJson() const {
  Json json = Json::object();
  json["selectedProfile"] = selectedProfile;
  writeSettings(json, *this, SettingsFile::account);
  return json;
}

AppPreferences AppPreferences::fromJson(const Json& value) {
  AppPreferences p;
  const auto profile = json_fields::optString(value, "selectedProfile");
  // A missing or unknown name equals none of the three and becomes "gaming", so the optional is
  // dereferenced only when it holds a value.
  p.selectedProfile = (profile == "streaming" || profile == "defaults" || profile == "custom")
                          ? *profile
                          : "gaming";
  readSettings(value, p, SettingsFile::account);
  return p;
}

}  // namespace lanternwick
