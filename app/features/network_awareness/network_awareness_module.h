#pragma once

#include "app/core/feature_module_basics.h"
#include "app/features/network_awareness/network_quality.h"

#include <memory>

namespace lanternwick {

// The network awareness feature's module (which network this is, over what link, and the
// platform's own network-quality test): builds the feature's services from the dependencies the
// program hands it. Building starts nothing: no command is run.
class NetworkAwarenessModule {
 public:
  struct Dependencies {
    FeatureModuleBasics basics;
  };

  explicit NetworkAwarenessModule(Dependencies deps);

  std::unique_ptr<NetworkQualityReader> networkQualityReader() const;

 private:
  Dependencies deps_;
};

}  // namespace lanternwick
