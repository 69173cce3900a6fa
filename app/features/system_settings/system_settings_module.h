#pragma once

#include "app/core/feature_module_basics.h"
#include "app/features/system_settings/macos_command_service.h"
#include "app/features/system_settings/os_settings_api_client.h"
#include "app/features/system_settings/power_plan_service.h"
#include "app/features/system_settings/process_manager_service.h"
#include "app/features/system_settings/settings_backup_service.h"
#include "app/features/system_settings/windows_command_service.h"

#include <memory>
#include <string>

namespace lanternwick {

// The system settings feature's module (Boost and Fix: the system's commands, their backups, the
// power plans, the process manager and the recommendations client): builds the feature's
// services from the dependencies the program hands it. Building starts nothing: no file is read
// and nothing is sent.
class SystemSettingsModule {
 public:
  struct Dependencies {
    FeatureModuleBasics basics;
    // The program's own executable, which the Windows commands never touch.
    std::string executablePath;
    // Whether this system is macOS (its own commands are offered only there).
    bool macos = false;
  };

  explicit SystemSettingsModule(Dependencies deps);

  std::unique_ptr<MacosCommandService> macosCommandService() const;
  // The recommendations client, with an HTTP client of its own.
  std::unique_ptr<OsSettingsApiClient> osSettingsApiClient() const;
  std::unique_ptr<WindowsCommandService> windowsCommandService() const;
  std::unique_ptr<SettingsBackupService> settingsBackupService(
      const WindowsCommandService& validator) const;
  std::unique_ptr<ProcessManagerService> processManagerService() const;
  std::unique_ptr<PowerPlanService> powerPlanService() const;

 private:
  Dependencies deps_;
};

}  // namespace lanternwick
