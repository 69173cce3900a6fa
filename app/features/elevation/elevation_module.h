#pragma once

#include "app/core/feature_module_basics.h"
#include "app/features/elevation/admin_launch_preference_store.h"
#include "app/features/elevation/admin_relaunch_service.h"

#include <memory>
#include <string>

namespace lanternwick {

// The elevation feature's module (the "always run as administrator" choice and the elevated
// relaunch): builds the feature's services from the dependencies the program hands it. Building
// starts nothing: no file is read and no command is run.
class ElevationModule {
 public:
  struct Dependencies {
    FeatureModuleBasics basics;
    // The program's own executable, the one an elevated relaunch starts again.
    std::string executablePath;
  };

  explicit ElevationModule(Dependencies deps);

  std::unique_ptr<FileAdminLaunchPreferenceStore> adminLaunchPreferenceStore() const;
  // The administrator check and the elevated relaunch; after a relaunch it quits the
  // application's event loop.
  std::unique_ptr<AdminRelaunchService> adminRelaunchService() const;

 private:
  Dependencies deps_;
};

}  // namespace lanternwick
