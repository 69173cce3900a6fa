#pragma once

#include "app/core/clock.h"
#include "app/features/system_settings/windows_command_service.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// A restore point in memory: the value each setting had before the application first changed
// it. A setting captured on two adapters keeps the second capture as a layer.
struct SettingsBackup {
  std::map<std::string, std::string> values;
  std::map<std::string, std::string> targetIds;
  std::vector<SettingsBackup> layers;
  InterfaceValues interfaces;

  bool isEmpty() const { return values.empty() && interfaces.empty(); }
};

// Writes, reads and retires "settings-backup.json". The first captured value of a setting is
// never replaced: later captures only add settings (and interfaces) seen for the first time.
// Every write is read back before it counts, and the restore point itself is only replaced by
// moving a verified temporary file over it.
class SettingsBackupService {
 public:
  SettingsBackupService(std::filesystem::path folder, const WindowsCommandService& validator,
                        Clock& clock);
  virtual ~SettingsBackupService() = default;

  // Throws CommandExecutionException or std::runtime_error; writes nothing when it throws
  // before the snapshot step, and never touches an existing restore point it cannot read.
  virtual std::filesystem::path createBackup(const std::vector<SettingRecommendation>& rows,
                                             const CaptureMap& capture);
  std::optional<SettingsBackup> loadBackup() const;
  bool hasBackup() const;
  static SettingsBackup snapshotOf(const std::vector<SettingRecommendation>& rows,
                                   const CaptureMap& capture);
  void markRestored();

  std::filesystem::path backupFile() const { return folder_ / "settings-backup.json"; }
  // The pre-change snapshots kept beside the restore point; older ones are deleted.
  static constexpr std::size_t kKeptSnapshots = 20;

 private:
  long long microsNow() const;
  void pruneSnapshots() const;

  std::filesystem::path folder_;
  const WindowsCommandService& validator_;
  Clock& clock_;
};

// The per-interface entries of a capture's text, or none when it is not a JSON list (or
// object) of them.
std::optional<std::vector<NagleEntry>> interfacesFrom(const std::optional<std::string>& text);

}  // namespace lanternwick
