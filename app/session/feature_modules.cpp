#include "app/session/feature_modules.h"

#include "app/session/system_platform.h"

namespace lanternwick {
namespace {

MonitoringModule::Dependencies monitoringDependencies(const FeatureModuleSettings& s) {
  MonitoringModule::Dependencies deps;
  deps.dataFolder = s.dataFolder;
  deps.clock = s.clock;
  deps.runner = s.runner;
  deps.apiBaseUrl = s.apiBaseUrl;
  deps.appKey = s.appKey;
  deps.meteredConnections = s.platform->settingsCommands();
  deps.neighbourTable = s.platform->neighbourTable();
  return deps;
}

GamingModule::Dependencies gamingDependencies(const FeatureModuleSettings& s) {
  GamingModule::Dependencies deps;
  deps.dataFolder = s.dataFolder;
  deps.clock = s.clock;
  deps.runner = s.runner;
  deps.apiBaseUrl = s.apiBaseUrl;
  deps.appKey = s.appKey;
  deps.windowsTools = s.platform->settingsCommands();
  deps.pingToolFallback = s.platform->pingToolFallback();
  return deps;
}

}  // namespace

FeatureModules::FeatureModules(const FeatureModuleSettings& settings)
    : monitoring(monitoringDependencies(settings)), gaming(gamingDependencies(settings)) {}

}  // namespace lanternwick
