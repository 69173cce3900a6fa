/*
 * Turns the parsed JSON reply with recommended settings into typed values and gives the two enums
 * their text names. The reply parser walks both lists and hands each element to the profile or row
 * parser, which read members through a few small helpers. Those helpers throw
 * std::invalid_argument, so one member of the wrong type ends the whole parse. Members that no
 * struct field keeps are still checked for their type.
 */
#include "app/features/system_settings/os_settings_models.h"

#include "app/core/text.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace lanternwick {

namespace {

// Hands back the reference it was given, so the result lives no longer than the caller's value.
const Json& osRequireObject(const Json& value, const char* what) {
  if (!value.is_object()) throw std::invalid_argument(std::string(what) + " is not an object");
  return value;
}

// A text member: `fallback` when absent; a wrong type (null included) fails.
std::string osText(const Json& object, const char* key, const char* fallback, bool required) {
  const auto it = object.find(key);
  if (it == object.end()) {
    if (required) throw std::invalid_argument(std::string("missing \"") + key + "\"");
    return fallback;
  }
  if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
  return it->get<std::string>();
}

// Checks without reading: absent, null and text pass, while a number or a list throws.
void osTextOrNull(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it != object.end() && !it->is_null() && !it->is_string()) {
    throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
  }
}

// The pointer leads into the caller's object. nullptr means the key is absent; a null member is
// present and not a list, so it throws.
const Json* osList(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return nullptr;
  if (!it->is_array()) throw std::invalid_argument(std::string("\"") + key + "\" is not a list");
  return &*it;
}

}  // namespace

std::string_view settingStateName(SettingState state) {
  switch (state) {
    case SettingState::enable:
      return "enable";
    case SettingState::disable:
      return "disable";
    case SettingState::depends:
      return "depends";
    case SettingState::unknown:
      break;
  }
  // Also reached by a value outside the enumerators, so the result is never empty.
  return "unknown";
}

std::string_view profileTypeName(ProfileType type) {
  switch (type) {
    case ProfileType::gaming:
      return "gaming";
    case ProfileType::streaming:
      return "streaming";
    case ProfileType::defaults:
      return "defaults";
    case ProfileType::custom:
      break;
  }
  return "custom";
}

SettingRecommendation SettingRecommendation::fromJson(const Json& value) {
  const Json& object = osRequireObject(value, "recommendation");
  SettingRecommendation row;
  row.id = osText(object, "id", "", true);
  row.setting = osText(object, "setting", "", true);
  // The path is not kept, but a reply without it is refused.
  osText(object, "path", "", true);
  // An absent state counts as "depends", while a word that is not known becomes unknown and does
  // not throw: "Enable" gives enable, "maybe" gives unknown.
  const std::string state = text::asciiLower(osText(object, "recommendedState", "depends", false));
  row.recommendedState = state == "enable"    ? SettingState::enable
                         : state == "disable" ? SettingState::disable
                         : state == "depends" ? SettingState::depends
                                              : SettingState::unknown;
  osText(object, "currentState", "unknown", false);
  osText(object, "why", "", false);
  osTextOrNull(object, "guideHref");
  return row;
}

SettingsProfile SettingsProfile::fromJson(const Json& value) {
  const Json& object = osRequireObject(value, "profile");
  SettingsProfile profile;
  // An absent id and an unfamiliar one both end as custom; "Gaming" is lower-cased first and gives
  // gaming.
  const std::string id = text::asciiLower(osText(object, "id", "custom", false));
  profile.type = id == "gaming"      ? ProfileType::gaming
                 : id == "streaming" ? ProfileType::streaming
                 : id == "default"   ? ProfileType::defaults
                                     : ProfileType::custom;
  osText(object, "label", "Custom", false);
  osText(object, "description", "", false);
  // Ids keep the order of the reply, and duplicates stay in.
  if (const Json* ids = osList(object, "settingIds")) {
    for (const auto& item : *ids) {
      if (!item.is_string()) throw std::invalid_argument("a setting id is not a text");
      profile.settingIds.push_back(item.get<std::string>());
    }
  }
  return profile;
}

// Both lists may be absent, so an empty object gives a response with two empty vectors.
OsSettingsResponse OsSettingsResponse::fromJson(const Json& value) {
  const Json& object = osRequireObject(value, "reply");
  OsSettingsResponse response;
  if (const Json* profiles = osList(object, "profiles")) {
    for (const auto& item : *profiles) response.profiles.push_back(SettingsProfile::fromJson(item));
  }
  if (const Json* rows = osList(object, "recommendations")) {
    for (const auto& item : *rows) {
      response.recommendations.push_back(SettingRecommendation::fromJson(item));
    }
  }
  return response;
}

}  // namespace lanternwick
