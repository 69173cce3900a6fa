#pragma once

#include "app/core/tolerant_json_reader.h"

#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// The state a setting should have (or, detected, has).
enum class SettingState { enable, disable, depends, unknown };
enum class ProfileType { gaming, streaming, defaults, custom };

std::string_view settingStateName(SettingState state);
std::string_view profileTypeName(ProfileType type);

// One recommended Windows setting; also the row the command service works on.
struct SettingRecommendation {
  std::string id;
  std::string setting;
  SettingState recommendedState = SettingState::unknown;

  // Throws std::invalid_argument for a member of the wrong type or a missing required one.
  static SettingRecommendation fromJson(const Json& object);
  friend bool operator==(const SettingRecommendation&, const SettingRecommendation&) = default;
};

struct SettingsProfile {
  ProfileType type = ProfileType::custom;
  std::vector<std::string> settingIds;

  static SettingsProfile fromJson(const Json& object);
};

struct OsSettingsResponse {
  std::vector<SettingsProfile> profiles;
  std::vector<SettingRecommendation> recommendations;

  // Nothing is partly accepted: any wrong type fails the whole reply.
  static OsSettingsResponse fromJson(const Json& object);
};

// A row for a setting id alone (restores, Boost): the id as its name.
inline SettingRecommendation settingRow(const std::string& id,
                                        SettingState state = SettingState::unknown) {
  return {id, id, state};
}

}  // namespace lanternwick
