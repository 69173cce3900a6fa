/*
 * Turns the launch-at-login choice into JSON and back, writing null for a value that is not set.
 */
#include "app/platform/launch_at_login_preference.h"

#include "app/core/json_fields.h"

namespace lanternwick {

Json LaunchAtLoginPreference::toJson() const {
  Json json = Json::object();
  json["enabled"] = enabled ? Json(*enabled) : Json(nullptr);
  json["defaultedAt"] = defaultedAt ? Json(formatIso8601(defaultedAt->toUtc())) : Json(nullptr);
  return json;
}

LaunchAtLoginPreference LaunchAtLoginPreference::fromJson(const Json& json) {
  LaunchAtLoginPreference preference;
  if (!json.is_object()) return preference;
  preference.enabled = json_fields::optBool(json, "enabled");
  if (const auto text = json_fields::optString(json, "defaultedAt")) {
    // A text that does not parse leaves only this field empty; the "enabled" value read above is
    // kept.
    preference.defaultedAt = parseIso8601(*text);
  }
  return preference;
}

}  // namespace lanternwick
