#pragma once

#include "app/core/feature_module_basics.h"
#include "app/features/gaming/crash_analysis_api_client.h"
#include "app/features/gaming/crash_log_service.h"
#include "app/features/gaming/game_detection_service.h"
#include "app/features/gaming/game_endpoint_consent.h"
#include "app/features/gaming/game_server_probe_service.h"
#include "app/features/gaming/gaming_session_service.h"
#include "app/features/gaming/windows_udp_discovery.h"
#include "app/features/telemetry/telemetry_preference_store.h"

#include <memory>

namespace lanternwick {

class NativeHopProbe;
class WindowsEventLogReader;

// The gaming feature's module: builds the feature's services from the dependencies the program
// hands it. Building starts nothing: no file is read and nothing is sent. The pieces picked per
// system (the process lister, the connection table, the hop probe) stay with the platform and
// are handed in where a service needs them.
class GamingModule {
 public:
  struct Dependencies {
    FeatureModuleBasics basics;
    // Whether the Windows tools (the kernel trace, tracert and ping's Windows options) exist.
    bool windowsTools = false;
  };

  explicit GamingModule(Dependencies deps);

  // Game detection over `lister`, which must outlive it.
  std::unique_ptr<GameDetectionService> gameDetectionService(ProcessLister& lister) const;
  std::unique_ptr<GameEndpointConsentStore> gameEndpointConsentStore() const;
  // Whether the user shares the ports of the games they play.
  std::unique_ptr<TelemetryPreferenceStore> gamePortSharingStore() const;
  std::unique_ptr<GamingSessionService> gamingSessionService() const;
  std::unique_ptr<WindowsUdpDiscovery> windowsUdpDiscovery() const;
  std::unique_ptr<GameServerProbeService> gameServerProbeService(
      std::shared_ptr<NativeHopProbe> hopProbe) const;
  std::unique_ptr<CrashLogService> crashLogService(WindowsEventLogReader& events) const;
  std::unique_ptr<CrashAnalysisApiClient> crashAnalysisApiClient() const;

 private:
  Dependencies deps_;
};

}  // namespace lanternwick
