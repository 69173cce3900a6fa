/*
 * Drives the defaults, reading, writing and copying of the settings from one table, so these
 * operations cannot disagree about which file keeps what. Each row ties a stored name to a pointer
 * to a Settings member; storedIn() applies its scope, and its rules change how it is read or
 * copied. A new bool or int setting needs a member and a row, and none of the loops change.
 */
#include "app/session/settings_table.h"

#include "app/core/json_fields.h"
#include "app/session/app_state_models.h"

#include <array>

namespace lanternwick {
namespace {

using S = Settings;
constexpr auto kStateOnly = SettingScope::stateFile;
constexpr auto kAccountOnly = SettingScope::account;
constexpr auto kBothFiles = SettingScope::both;

// The count must equal the number of rows: with a larger one, the spare rows would hold null
// member pointers that the loops below then use.
constexpr std::array<SettingRow, 20> kRows{{
    {"showOnlyChanges", "showOnlyChanges", kBothFiles, &S::showOnlyChanges, false},
    // The automatic switches go to the account but stay as the user set them on this computer.
    {"autoOptimizeOnGameDetect", "autoOptimizeOnGameDetect", kBothFiles,
     &S::autoOptimizeOnGameDetect, false, kGatedByAutomaticChangesVersion | kNotPulledFromAccount},
    {"autoSuspendProcesses", "autoSuspendProcesses", kBothFiles, &S::autoSuspendProcesses, false,
     kGatedByAutomaticChangesVersion | kNotPulledFromAccount},
    {"autoPowerPlan", "autoPowerPlan", kBothFiles, &S::autoPowerPlan, false,
     kGatedByAutomaticChangesVersion | kNotPulledFromAccount},
    // These two are applied by the controller, which has to tell their services as well.
    {"telemetryEnabled", "telemetryEnabled", kAccountOnly, &S::telemetryEnabled, true,
     kNotPulledFromAccount | kMissingFromAccountReadsOff},
    {"contributeAnonymousResults", "contributeAnonymousResults", kAccountOnly,
     &S::contributeAnonymousResults, true, kNotPulledFromAccount},
    {"notifyNetworkChanges", "notifyNetworkChanges", kBothFiles, &S::notifyNetworkChanges, true},
    {"notifyConnectionDegraded", "notifyConnectionDegraded", kBothFiles,
     &S::notifyConnectionDegraded, true},
    {"notifyTestComplete", "notifyTestComplete", kBothFiles, &S::notifyTestComplete, false},
    {"runTestOnLaunch", "runTestOnLaunch", kBothFiles, &S::runTestOnLaunch, false},
    {"confirmBeforeOptimization", "confirmBeforeOptimization", kBothFiles,
     &S::confirmBeforeOptimization, true},
    {"reduceMotion", "reduceMotion", kBothFiles, &S::reduceMotion, false},
    {"compactLayout", "compactLayout", kBothFiles, &S::compactLayout, false},
    {"betaFeaturesEnabled", "betaFeaturesEnabled", kStateOnly, &S::betaFeaturesEnabled, false},
    {"closeToTray", "closeToTray", kStateOnly, &S::closeToTray, true},
    {"closeToTrayDecided", "closeToTrayDecided", kStateOnly, &S::closeToTrayDecided, false},
    {"speedTestMaxConnections", "speedTestMaxConnections", kBothFiles, &S::speedTestMaxConnections,
     kDefaultSpeedTestMaxConnections, kPlainSetting, isAllowedSpeedTestMaxConnections},
    {"speedTestDurationSeconds", "speedTestDurationSeconds", kBothFiles,
     &S::speedTestDurationSeconds, kDefaultSpeedTestDurationSeconds, kPlainSetting,
     isAllowedSpeedTestDurationSeconds},
    {"speedTestAdaptive", "speedTestAdaptive", kBothFiles, &S::speedTestAdaptive, true},
    {"monitoringEnabled", "monitoringEnabled", kStateOnly, &S::monitoringEnabled, true},
}};

}  // namespace

Settings::Settings() {
  // The members have no initialisers of their own, so one without a row would stay indeterminate.
  // Flags keep their default as 0 or 1 in the same int field the numeric rows use.
  for (const SettingRow& row : kRows) {
    if (const auto* flag = std::get_if<bool Settings::*>(&row.member)) {
      this->*(*flag) = row.defaultValue != 0;
    } else {
      this->*std::get<int Settings::*>(row.member) = row.defaultValue;
    }
  }
}

std::span<const SettingRow> settingsTable() {
  return kRows;
}

bool storedIn(const SettingRow& row, SettingsFile file) {
  if (row.scope == SettingScope::both) return true;
  return file == SettingsFile::state ? row.scope == SettingScope::stateFile
                                     : row.scope == SettingScope::account;
}

void writeSettings(Json& json, const Settings& settings, SettingsFile file,
                   const std::function<void(std::string_view storedName)>& afterRow) {
  for (const SettingRow& row : kRows) {
    if (!storedIn(row, file)) continue;
    const std::string key(row.storedName);
    // The visitor is compiled once for bool and once for int members, so a flag is stored as true
    // or false rather than as 1 or 0.
    std::visit([&](auto member) { json[key] = settings.*member; }, row.member);
    // Rows this file does not keep never reach the callback: a caller waiting for "closeToTray"
    // while writing the account file would not be called.
    if (afterRow) afterRow(row.storedName);
  }
}

void readSettings(const Json& json, Settings& settings, SettingsFile file,
                  bool automaticChangesAccepted) {
  for (const SettingRow& row : kRows) {
    if (!storedIn(row, file)) continue;
    if (const auto* flag = std::get_if<bool Settings::*>(&row.member)) {
      // telemetryEnabled defaults to 1 but falls back to false when the account's copy lacks it;
      // contributeAnonymousResults also defaults to 1, has no such rule, and falls back to true.
      const bool fallback = row.defaultValue != 0 && !(file == SettingsFile::account &&
                                                       row.has(kMissingFromAccountReadsOff));
      const bool gated = file == SettingsFile::state && row.has(kGatedByAutomaticChangesVersion);
      // When automatic changes were not accepted, the three automatic switches read as off from
      // the state file even if it stores true. The account's copy is not gated.
      settings.*(*flag) = (!gated || automaticChangesAccepted) &&
                          json_fields::getBool(json, row.storedName, fallback);
    } else {
      // A number the row does not allow is replaced by the default, not moved to the nearest
      // allowed value.
      settings.*std::get<int Settings::*>(row.member) =
          json_fields::getAllowedInt(json, row.storedName, row.allowed, row.defaultValue);
    }
  }
}

void copySettings(const Settings& from, Settings& to, SettingsFile file, bool pulling) {
  for (const SettingRow& row : kRows) {
    if (!storedIn(row, file)) continue;
    // Skipped rows leave the target's value untouched. The account keeps 16 of the 20 rows; a pull
    // leaves out the three automatic switches and the two sharing choices, so 11 are copied.
    if (pulling && row.has(kNotPulledFromAccount)) continue;
    std::visit([&](auto member) { to.*member = from.*member; }, row.member);
  }
}

}  // namespace lanternwick
