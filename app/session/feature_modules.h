#pragma once

#include "app/core/feature_module_basics.h"
#include "app/features/connection_test/connection_test_module.h"
#include "app/features/device_care/device_care_module.h"
#include "app/features/diagnostics/diagnostics_module.h"
#include "app/features/elevation/elevation_module.h"
#include "app/features/gaming/gaming_module.h"
#include "app/features/monitoring/monitoring_module.h"
#include "app/features/network_awareness/network_awareness_module.h"
#include "app/features/path_monitor/path_monitor_module.h"
#include "app/features/result_sync/result_sync_module.h"
#include "app/features/support/support_module.h"
#include "app/features/system_settings/system_settings_module.h"
#include "app/features/traffic_control/traffic_control_module.h"
#include "app/features/updates/updates_module.h"

#include <string>

namespace lanternwick {

class SystemPlatform;

// What the program hands the features' modules: the basics every module gets, and what some of
// them need beyond those.
struct FeatureModuleSettings {
  FeatureModuleBasics basics;
  const SystemPlatform* platform = nullptr;
  std::string workerBaseUrl;
  std::string executablePath;
  std::string ecnCheckUrl;
  // The backend this build was made for (`basics.apiBaseUrl` is the one in use).
  std::string buildBackendUrl;
  // This build's version and build number.
  std::string version;
  std::string buildNumber;
  // Where support bundles go; empty: nowhere.
  std::string supportIntakeUrl;
  // A development build: the backend and support intake may be plain http on the loopback
  // interface.
  bool allowLoopbackHttp = false;
};

// The features' modules: the one list a feature's module joins. Each module builds its
// feature's services from explicit dependencies, filled here from the program's settings; the
// component factory asks the modules for them in the controller's order of construction.
struct FeatureModules {
  explicit FeatureModules(const FeatureModuleSettings& settings);

  ConnectionTestModule connectionTest;
  MonitoringModule monitoring;
  GamingModule gaming;
  DiagnosticsModule diagnostics;
  DeviceCareModule deviceCare;
  SystemSettingsModule systemSettings;
  ElevationModule elevation;
  SupportModule support;
  UpdatesModule updates;
  PathMonitorModule pathMonitor;
  TrafficControlModule trafficControl;
  NetworkAwarenessModule networkAwareness;
  ResultSyncModule resultSync;
};

}  // namespace lanternwick
