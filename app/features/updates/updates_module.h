#pragma once

#include "app/core/feature_module_basics.h"
#include "app/features/updates/desktop_update_service.h"

#include <memory>
#include <string>

namespace lanternwick {

// The updates feature's module (the update manifest check and the verified installer download):
// builds the feature's services from the dependencies the program hands it. Building starts
// nothing: nothing is sent.
class UpdatesModule {
 public:
  struct Dependencies {
    FeatureModuleBasics basics;
    // The backend this build was made for: the only one the manifest may come from.
    std::string buildBackendUrl;
    // This build's version ("0.2.15") and build number ("34").
    std::string currentVersion;
    std::string currentBuildNumber;
    // Development builds: the manifest may also come over plain http from the loopback
    // interface.
    bool allowLoopbackHttp = false;
  };

  explicit UpdatesModule(Dependencies deps);

  // Checks the backend's manifest with an HTTP client of its own.
  std::unique_ptr<DesktopUpdateService> desktopUpdateService() const;

 private:
  Dependencies deps_;
};

}  // namespace lanternwick
