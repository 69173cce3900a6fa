#pragma once

#include "app/core/feature_module_basics.h"
#include "app/records/result_sync_ports.h"

#include <memory>

namespace lanternwick {

// The result sync feature's module (the upload of finished results and the city averages): builds
// the feature's services from the dependencies the program hands it. Building starts nothing:
// nothing is sent.
class ResultSyncModule {
 public:
  struct Dependencies {
    FeatureModuleBasics basics;
  };

  explicit ResultSyncModule(Dependencies deps);

  // The city averages from the backend in use.
  std::unique_ptr<ports::CityStatsSource> cityStatsSource() const;

 private:
  Dependencies deps_;
};

}  // namespace lanternwick
