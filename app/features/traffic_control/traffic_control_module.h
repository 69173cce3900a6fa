#pragma once

#include "app/core/feature_module_basics.h"
#include "app/features/traffic_control/connection_priority.h"
#include "app/features/traffic_control/process_lister.h"
#include "app/features/traffic_control/traffic_control_components.h"

#include <memory>
#include <string>

namespace lanternwick {

// The traffic control feature's module (the upload limiter, per-program traffic priorities,
// connection priority): builds the feature's services from the dependencies the program hands
// it. Building starts nothing: no file is read, no command is run and the helper is not asked.
class TrafficControlModule {
 public:
  struct Dependencies {
    FeatureModuleBasics basics;
    // The program's own executable, whose traffic the upload limiter never shapes.
    std::string executablePath;
  };

  explicit TrafficControlModule(Dependencies deps);

  // The helper client, upload limiter, process lister, policy service and traffic priorities,
  // which share the helper client; their files are kept in the data folder.
  std::unique_ptr<TrafficControlComponents> trafficControl(TrafficControlHooks hooks) const;
  // Compares the computer's links for connection priority.
  std::unique_ptr<ConnectionPriorityService> connectionPriorityService() const;
  // A lister of the running programs of its own (the gaming members ask which bandwidth-hungry
  // programs run).
  std::unique_ptr<WindowsProcessLister> processLister() const;

 private:
  Dependencies deps_;
};

}  // namespace lanternwick
