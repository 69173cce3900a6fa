#pragma once

#include "app/core/feature_module_basics.h"
#include "app/features/diagnostics/native_hop_probe.h"
#include "app/features/path_monitor/path_monitor_service.h"

#include <memory>

namespace lanternwick {

class NetworkPlatformAdapter;

// The path monitor's module: builds the feature's service from the dependencies the program hands
// it. Building starts nothing: no file is read and nothing is sent. The hop probe shared by every
// check that probes hops, and the platform's network commands, are handed to the function.
class PathMonitorModule {
 public:
  struct Dependencies {
    FeatureModuleBasics basics;
  };

  explicit PathMonitorModule(Dependencies deps);

  // The monitor over `hopProbe` (null: none), its runs kept in the data folder; the system's
  // trace and ping tools through `network` when the hop probe cannot send, where this system's
  // ping speaks the fallback's options (IcmpProbe::supported).
  std::unique_ptr<PathMonitorService> pathMonitorService(
      std::shared_ptr<NativeHopProbe> hopProbe, const NetworkPlatformAdapter& network) const;

 private:
  Dependencies deps_;
};

}  // namespace lanternwick
