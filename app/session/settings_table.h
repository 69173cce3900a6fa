#pragma once

#include "app/core/tolerant_json_reader.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <variant>

namespace lanternwick {

// The user's switches and numeric choices, one member per row of the settings table. A fresh
// value holds each row's default.
struct Settings {
  Settings();

  bool showOnlyChanges;
  bool autoOptimizeOnGameDetect;
  bool autoSuspendProcesses;
  bool autoPowerPlan;
  bool telemetryEnabled;
  bool contributeAnonymousResults;
  bool notifyNetworkChanges;
  bool notifyConnectionDegraded;
  bool notifyTestComplete;
  bool runTestOnLaunch;
  bool confirmBeforeOptimization;
  bool reduceMotion;
  bool compactLayout;
  bool betaFeaturesEnabled;
  bool closeToTray;
  bool closeToTrayDecided;
  int speedTestMaxConnections;
  int speedTestDurationSeconds;
  bool speedTestAdaptive;
  bool monitoringEnabled;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// Which stored file keeps a setting: the state file on this computer, the account's portable
// preferences, or both.
enum class SettingScope { stateFile, account, both };

// The two stored files a setting can be written to.
enum class SettingsFile { state, account };

// What sets a row apart from a plain switch kept as it is in each of its files.
enum SettingRule : unsigned {
  kPlainSetting = 0,
  // Read from the state file only when it was written by a version that asked the user.
  kGatedByAutomaticChangesVersion = 1u << 0,
  // Not taken from the account on sync: it stays as it is on this computer, or the controller
  // applies it itself.
  kNotPulledFromAccount = 1u << 1,
  // A value missing from the account's copy reads as off rather than as the default.
  kMissingFromAccountReadsOff = 1u << 2,
};

struct SettingRow {
  std::string_view key;         // the member of Settings
  std::string_view storedName;  // the JSON key in the stored files
  SettingScope scope;
  std::variant<bool Settings::*, int Settings::*> member;
  int defaultValue;
  unsigned rules = kPlainSetting;
  // Numeric rows: the values a stored file may hold; anything else reads as the default.
  bool (*allowed)(std::int64_t) = nullptr;

  bool has(SettingRule rule) const { return (rules & rule) != 0; }
};

// The rows in the order of both stored files: each file's keys are the rows it keeps, in this
// order, with the file's other entries in between.
std::span<const SettingRow> settingsTable();

bool storedIn(const SettingRow& row, SettingsFile file);

// Writes the rows `file` keeps, in table order. `afterRow` runs after each written row with its
// stored name, so the file's own entries that follow that key can be written in their place.
void writeSettings(Json& json, const Settings& settings, SettingsFile file,
                   const std::function<void(std::string_view storedName)>& afterRow = {});

// Reads the rows `file` keeps; a missing or unreadable value takes the row's reading default.
// `automaticChangesAccepted` gates the rows that need it (the state file only).
void readSettings(const Json& json, Settings& settings, SettingsFile file,
                  bool automaticChangesAccepted = true);

// Copies the rows that `file` keeps (for the account: only those pulled from it when `pulling`).
void copySettings(const Settings& from, Settings& to, SettingsFile file, bool pulling = false);

}  // namespace lanternwick
