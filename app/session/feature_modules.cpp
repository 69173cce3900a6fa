/*
 * Turns the program's one settings object into a separate dependency struct for each feature
 * module, then constructs the modules from those structs. Each helper starts from a
 * default-constructed struct, assigns the shared basics and adds what its module needs beyond
 * them, so a field left out here keeps the struct's own default. The constructor at the end calls
 * every helper once. The platform pointer is null by default and is dereferenced here without a
 * test, so it must be set before the modules are built.
 */
#include "app/session/feature_modules.h"

#include "app/session/system_platform.h"

namespace lanternwick {
namespace {

ConnectionTestModule::Dependencies connectionTestDependencies(const FeatureModuleSettings& s) {
  ConnectionTestModule::Dependencies deps;
  deps.basics = s.basics;
  deps.workerBaseUrl = s.workerBaseUrl;
  return deps;
}

MonitoringModule::Dependencies monitoringDependencies(const FeatureModuleSettings& s) {
  MonitoringModule::Dependencies deps;
  deps.basics = s.basics;
  // The metered-connection read runs through the Windows settings commands, so it is switched on
  // only where the platform reports that they exist.
  deps.meteredConnections = s.platform->settingsCommands();
  deps.neighbourTable = s.platform->neighbourTable();
  return deps;
}

GamingModule::Dependencies gamingDependencies(const FeatureModuleSettings& s) {
  GamingModule::Dependencies deps;
  deps.basics = s.basics;
  deps.windowsTools = s.platform->settingsCommands();
  return deps;
}

DiagnosticsModule::Dependencies diagnosticsDependencies(const FeatureModuleSettings& s) {
  DiagnosticsModule::Dependencies deps;
  deps.basics = s.basics;
  deps.workerBaseUrl = s.workerBaseUrl;
  deps.ecnCheckUrl = s.ecnCheckUrl;
  return deps;
}

DeviceCareModule::Dependencies deviceCareDependencies(const FeatureModuleSettings& s) {
  DeviceCareModule::Dependencies deps;
  deps.basics = s.basics;
  return deps;
}

SystemSettingsModule::Dependencies systemSettingsDependencies(const FeatureModuleSettings& s) {
  SystemSettingsModule::Dependencies deps;
  deps.basics = s.basics;
  deps.executablePath = s.executablePath;
  // True for macOS alone; Windows and Linux both give false. The answer comes from the platform
  // object, so it follows whichever platform the settings carry.
  deps.macos = s.platform->system() == TargetPlatform::macos;
  return deps;
}

ElevationModule::Dependencies elevationDependencies(const FeatureModuleSettings& s) {
  ElevationModule::Dependencies deps;
  deps.basics = s.basics;
  deps.executablePath = s.executablePath;
  return deps;
}

SupportModule::Dependencies supportDependencies(const FeatureModuleSettings& s) {
  SupportModule::Dependencies deps;
  deps.basics = s.basics;
  deps.supportIntakeUrl = s.supportIntakeUrl;
  deps.allowLoopbackHttp = s.allowLoopbackHttp;
  return deps;
}

UpdatesModule::Dependencies updatesDependencies(const FeatureModuleSettings& s) {
  UpdatesModule::Dependencies deps;
  deps.basics = s.basics;
  // Takes the backend the build was made for, not the one in use from the basics; the two can
  // differ, and swapping them would change where updates are looked for.
  deps.buildBackendUrl = s.buildBackendUrl;
  deps.currentVersion = s.version;
  deps.currentBuildNumber = s.buildNumber;
  deps.allowLoopbackHttp = s.allowLoopbackHttp;
  return deps;
}

PathMonitorModule::Dependencies pathMonitorDependencies(const FeatureModuleSettings& s) {
  PathMonitorModule::Dependencies deps;
  deps.basics = s.basics;
  return deps;
}

TrafficControlModule::Dependencies trafficControlDependencies(const FeatureModuleSettings& s) {
  TrafficControlModule::Dependencies deps;
  deps.basics = s.basics;
  deps.executablePath = s.executablePath;
  return deps;
}

NetworkAwarenessModule::Dependencies networkAwarenessDependencies(const FeatureModuleSettings& s) {
  NetworkAwarenessModule::Dependencies deps;
  deps.basics = s.basics;
  return deps;
}

ResultSyncModule::Dependencies resultSyncDependencies(const FeatureModuleSettings& s) {
  ResultSyncModule::Dependencies deps;
  deps.basics = s.basics;
  return deps;
}

}  // namespace

// Members are initialised in the order the header declares them, whatever the order of this list,
// so keep the two alike. Each dependency struct is a temporary that is gone once its module's
// constructor returns.
FeatureModules::FeatureModules(const FeatureModuleSettings& settings)
    : connectionTest(connectionTestDependencies(settings)),
      monitoring(monitoringDependencies(settings)),
      gaming(gamingDependencies(settings)),
      diagnostics(diagnosticsDependencies(settings)),
      deviceCare(deviceCareDependencies(settings)),
      systemSettings(systemSettingsDependencies(settings)),
      elevation(elevationDependencies(settings)),
      support(supportDependencies(settings)),
      updates(updatesDependencies(settings)),
      pathMonitor(pathMonitorDependencies(settings)),
      trafficControl(trafficControlDependencies(settings)),
      networkAwareness(networkAwarenessDependencies(settings)),
      resultSync(resultSyncDependencies(settings)) {}

}  // namespace lanternwick
