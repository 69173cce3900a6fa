#pragma once

#include "app/features/system_settings/macos_command_service.h"
#include "app/features/system_settings/macos_fix_service.h"
#include "app/features/system_settings/os_settings_api_client.h"
#include "app/features/system_settings/power_plan_service.h"
#include "app/features/system_settings/process_manager_service.h"
#include "app/features/system_settings/settings_backup_service.h"
#include "app/features/system_settings/windows_command_service.h"

#include <memory>

namespace lanternwick {

// The services that change the system, under the optimisation members and a game session: the
// Windows and macOS command services with the macOS fixes, the settings API, the settings backup,
// the process manager and the power plan. Members are destroyed in reverse order, users before
// what they use.
struct SystemSettingsComponents {
  std::unique_ptr<MacosCommandService> macosCommands;
  std::unique_ptr<OsSettingsApiClient> osSettingsApi;
  std::unique_ptr<WindowsCommandService> windowsCommands;
  std::unique_ptr<SettingsBackupService> settingsBackup;
  std::unique_ptr<ProcessManagerService> processManager;
  std::unique_ptr<PowerPlanService> powerPlan;
  std::unique_ptr<MacosFixService> macosFixes;
};

}  // namespace lanternwick
