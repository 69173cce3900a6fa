#include "app/session/settings_table.h"
#include "app/session/app_preferences.h"
#include "app/session/app_state_models.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>

namespace lanternwick {
namespace {

// A value other than the row's default that both stored files accept.
void changeRow(const SettingRow& row, Settings& settings) {
  if (const auto* flag = std::get_if<bool Settings::*>(&row.member)) {
    settings.*(*flag) = row.defaultValue == 0;
  } else {
    auto member = std::get<int Settings::*>(row.member);
    settings.*member = row.key == "speedTestMaxConnections" ? 24 : 15;
  }
}

TEST(SettingsTable, NamesAndMembersAreEachUsedOnce) {
  std::set<std::string_view> keys;
  std::set<std::string_view> storedNames;
  for (const SettingRow& row : settingsTable()) {
    EXPECT_TRUE(keys.insert(row.key).second) << row.key;
    EXPECT_TRUE(storedNames.insert(row.storedName).second) << row.storedName;
  }
  // Two rows over one member would show as a change of one row moving another.
  for (const SettingRow& row : settingsTable()) {
    Settings changed;
    changeRow(row, changed);
    int differing = 0;
    for (const SettingRow& other : settingsTable()) {
      std::visit([&](auto member) { differing += (changed.*member != Settings{}.*member); },
                 other.member);
    }
    EXPECT_EQ(differing, 1) << row.key;
  }
}

TEST(SettingsTable, TheAccountCopyKeepsItsKeysAndOrder) {
  const Json expected = Json::parse(R"({
    "selectedProfile": "gaming", "showOnlyChanges": false, "autoOptimizeOnGameDetect": false,
    "autoSuspendProcesses": false, "autoPowerPlan": false, "telemetryEnabled": true,
    "contributeAnonymousResults": true, "notifyNetworkChanges": true,
    "notifyConnectionDegraded": true, "notifyTestComplete": false, "runTestOnLaunch": false,
    "confirmBeforeOptimization": true, "reduceMotion": false, "compactLayout": false,
    "speedTestMaxConnections": 16, "speedTestDurationSeconds": 10, "speedTestAdaptive": true})");
  EXPECT_EQ(AppPreferences{}.toJson().dump(), expected.dump());
  // A missing switch reads as off for telemetry only; the others take their default.
  const auto read = AppPreferences::fromJson(Json::object());
  EXPECT_FALSE(read.telemetryEnabled);
  EXPECT_TRUE(read.contributeAnonymousResults);
  EXPECT_TRUE(read.confirmBeforeOptimization);
}

// Each row reaches exactly the files its scope names, under its stored name, and reads back.
TEST(SettingsTable, EachRowTravelsThroughTheFilesOfItsScope) {
  for (const SettingRow& row : settingsTable()) {
    SCOPED_TRACE(std::string(row.key));
    PersistedAppState state;
    changeRow(row, state);
    const Json stateJson = state.toJson();
    EXPECT_EQ(stateJson.contains(std::string(row.storedName)), storedIn(row, SettingsFile::state));
    if (storedIn(row, SettingsFile::state)) {
      EXPECT_EQ(PersistedAppState::fromJson(stateJson, DateTime{}), state);
    }

    AppPreferences preferences;
    changeRow(row, preferences);
    const Json accountJson = preferences.toJson();
    EXPECT_EQ(accountJson.contains(std::string(row.storedName)),
              storedIn(row, SettingsFile::account));
    if (storedIn(row, SettingsFile::account)) {
      EXPECT_EQ(AppPreferences::fromJson(accountJson), preferences);
    }
  }
}

TEST(SettingsTable, PullingFromTheAccountLeavesTheLocalOnlyRows) {
  Settings remote;
  for (const SettingRow& row : settingsTable()) changeRow(row, remote);
  Settings local;
  copySettings(remote, local, SettingsFile::account, /*pulling=*/true);
  EXPECT_NE(local.reduceMotion, Settings{}.reduceMotion);
  EXPECT_NE(local.speedTestDurationSeconds, Settings{}.speedTestDurationSeconds);
  // Kept as set on this computer, or applied by the controller through their services.
  EXPECT_EQ(local.autoPowerPlan, Settings{}.autoPowerPlan);
  EXPECT_EQ(local.telemetryEnabled, Settings{}.telemetryEnabled);
  // Not kept by the account at all.
  EXPECT_EQ(local.closeToTray, Settings{}.closeToTray);
}

}  // namespace
}  // namespace lanternwick
