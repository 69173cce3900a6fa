/*
 * Builds a new store or service on each call from the dependencies it keeps. The relaunch service
 * holds the runner and the clock by reference, so both must outlive it.
 */
#include "app/features/elevation/elevation_module.h"

namespace lanternwick {

ElevationModule::ElevationModule(Dependencies deps) : deps_(std::move(deps)) {}

std::unique_ptr<FileAdminLaunchPreferenceStore> ElevationModule::adminLaunchPreferenceStore()
    const {
  return std::make_unique<FileAdminLaunchPreferenceStore>(deps_.basics.dataFolder,
                                                          *deps_.basics.clock);
}

std::unique_ptr<AdminRelaunchService> ElevationModule::adminRelaunchService() const {
  // The empty exit function selects the service's default, which quits the event loop.
  return std::make_unique<AdminRelaunchService>(
      deps_.executablePath, *deps_.basics.runner, deps_.basics.dataFolder,
      AdminRelaunchService::ExitFunction{}, *deps_.basics.clock);
}

}  // namespace lanternwick
