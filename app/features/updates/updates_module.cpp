/*
 * Turns the program's dependencies into a configured update service. Each call builds a new one
 * and hands it to the caller, so the module keeps no service itself.
 */
#include "app/features/updates/updates_module.h"

namespace lanternwick {

UpdatesModule::UpdatesModule(Dependencies deps) : deps_(std::move(deps)) {}

std::unique_ptr<DesktopUpdateService> UpdatesModule::desktopUpdateService() const {
  DesktopUpdateService::Settings settings;
  settings.baseUrl = deps_.basics.apiBaseUrl;
  // The allowed hosts derive from the build's backend URL, not from apiBaseUrl.
  settings.manifestHosts = DesktopUpdateService::manifestHostsFor(deps_.buildBackendUrl);
  settings.currentVersion = deps_.currentVersion;
  settings.currentBuildNumber = deps_.currentBuildNumber;
  settings.allowLoopbackHttp = deps_.allowLoopbackHttp;
  return std::make_unique<DesktopUpdateService>(std::move(settings));
}

}  // namespace lanternwick
