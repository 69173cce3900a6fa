#pragma once

#include "app/core/feature_module_basics.h"
#include "app/features/support/support_bundle_service.h"
#include "app/features/support/support_bundle_uploader.h"

#include <memory>
#include <string>

namespace lanternwick {

// The support feature's module (the redacted support bundle and its upload to support intake):
// builds the feature's services from the dependencies the program hands it. Building starts
// nothing: no file is written and nothing is sent.
class SupportModule {
 public:
  struct Dependencies {
    FeatureModuleBasics basics;
    // The support-intake service's address; empty: this build has nowhere to send a bundle.
    std::string supportIntakeUrl;
    // Development builds also send over plain http to the loopback interface.
    bool allowLoopbackHttp = false;
  };

  explicit SupportModule(Dependencies deps);

  // Writes bundles into the data folder, redacted for this machine, with its system's facts.
  std::unique_ptr<SupportBundleService> supportBundleService() const;
  std::unique_ptr<SupportBundleUploader> supportBundleUploader() const;

 private:
  Dependencies deps_;
};

}  // namespace lanternwick
