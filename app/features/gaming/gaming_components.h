#pragma once

#include "app/features/gaming/crash_analysis_api_client.h"
#include "app/features/gaming/crash_log_service.h"
#include "app/features/gaming/game_detection_service.h"
#include "app/features/gaming/game_endpoint_consent.h"
#include "app/features/gaming/game_endpoint_discovery_service.h"
#include "app/features/gaming/game_endpoint_enumerator.h"
#include "app/features/gaming/game_server_probe_service.h"
#include "app/features/gaming/gaming_session_service.h"
#include "app/features/gaming/windows_udp_discovery.h"
#include "app/features/monitoring/windows_event_log_reader.h"
#include "app/features/telemetry/telemetry_preference_store.h"
#include "app/features/traffic_control/process_lister.h"

#include <memory>

namespace lanternwick {

// The services under the gaming members: game detection with the endpoint consent and the
// port-sharing choice, server discovery's probes and connection table, the session recorder, the
// lister of bandwidth-hungry programs, and the crash evidence (the event log reader is the crash
// log service's; the AI doctor's evidence reads it too). Members are destroyed in reverse order,
// users before what they use.
struct GamingComponents {
  std::unique_ptr<GameDetectionService> gameDetection;
  std::unique_ptr<GameEndpointConsentStore> endpointConsentStore;
  std::unique_ptr<TelemetryPreferenceStore> portSharingStore;
  std::unique_ptr<WindowsUdpDiscovery> udpDiscovery;
  std::unique_ptr<GameServerProbeService> serverProbe;
  std::unique_ptr<GameEndpointEnumerator> endpointTable;
  std::unique_ptr<GameEndpointDiscoveryService> endpointDiscovery;
  std::unique_ptr<GamingSessionService> sessions;
  std::unique_ptr<WindowsProcessLister> bandwidthAppLister;
  std::unique_ptr<WindowsEventLogReader> eventLogReader;
  std::unique_ptr<CrashLogService> crashLogs;
  std::unique_ptr<CrashAnalysisApiClient> crashAnalysis;
};

}  // namespace lanternwick
