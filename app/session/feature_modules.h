#pragma once

#include "app/core/clock.h"
#include "app/features/gaming/gaming_module.h"
#include "app/features/monitoring/monitoring_module.h"

#include <filesystem>
#include <memory>
#include <string>

namespace lanternwick {

class DesktopCommandRunner;
class SystemPlatform;

// What the program hands every feature's module.
struct FeatureModuleSettings {
  std::filesystem::path dataFolder;
  std::string apiBaseUrl;
  std::string appKey;
  const Clock* clock = nullptr;
  DesktopCommandRunner* runner = nullptr;
  const SystemPlatform* platform = nullptr;
};

// The features' modules: the one list a feature's module joins. Each module builds its
// feature's services from explicit dependencies, filled here from the program's settings; the
// component factory asks the modules for them in the controller's order of construction.
struct FeatureModules {
  explicit FeatureModules(const FeatureModuleSettings& settings);

  MonitoringModule monitoring;
  GamingModule gaming;
};

}  // namespace lanternwick
