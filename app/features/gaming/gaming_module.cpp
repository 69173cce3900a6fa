/*
 * Turns the stored dependencies into the gaming feature's services, one factory method per
 * service. Nothing is cached: each call builds a separate object and passes its ownership to the
 * caller. The clock and command runner are dereferenced on the way, so they must be set before a
 * factory that uses them is called.
 */
#include "app/features/gaming/gaming_module.h"

#include "app/features/telemetry/file_telemetry_preference_store.h"
#include "app/features/telemetry/telemetry_redactor.h"

namespace lanternwick {

GamingModule::GamingModule(Dependencies deps) : deps_(std::move(deps)) {}

std::unique_ptr<GameDetectionService> GamingModule::gameDetectionService(
    ProcessLister& lister) const {
  return std::make_unique<GameDetectionService>(lister);
}

std::unique_ptr<GameEndpointConsentStore> GamingModule::gameEndpointConsentStore() const {
  return std::make_unique<FileGameEndpointConsentStore>(deps_.basics.dataFolder,
                                                        *deps_.basics.clock);
}

std::unique_ptr<TelemetryPreferenceStore> GamingModule::gamePortSharingStore() const {
  return FileTelemetryPreferenceStore::gamePortSharing(deps_.basics.dataFolder,
                                                       *deps_.basics.clock);
}

// The session service keeps a reference to this clock, so the clock must outlive it.
std::unique_ptr<GamingSessionService> GamingModule::gamingSessionService() const {
  return std::make_unique<GamingSessionService>(*deps_.basics.clock);
}

// The temporary folder is looked up on each call; the lookup throws when the system has no usable
// one, and then no service is built.
std::unique_ptr<WindowsUdpDiscovery> GamingModule::windowsUdpDiscovery() const {
  return std::make_unique<WindowsUdpDiscovery>(
      *deps_.basics.runner, std::filesystem::temp_directory_path(), deps_.windowsTools);
}

// The probe's shared ownership moves on into the service; a caller that keeps its own copy shares
// the same probe.
std::unique_ptr<GameServerProbeService> GamingModule::gameServerProbeService(
    std::shared_ptr<NativeHopProbe> hopProbe) const {
  return std::make_unique<GameServerProbeService>(*deps_.basics.runner, std::move(hopProbe),
                                                  *deps_.basics.clock);
}

std::unique_ptr<CrashLogService> GamingModule::crashLogService(
    WindowsEventLogReader& events) const {
  return std::make_unique<CrashLogService>(*deps_.basics.runner, events);
}

std::unique_ptr<CrashAnalysisApiClient> GamingModule::crashAnalysisApiClient() const {
  return std::make_unique<CrashAnalysisApiClient>(deps_.basics.apiBaseUrl, deps_.basics.appKey,
                                                  TelemetryRedactor::forThisMachine(),
                                                  *deps_.basics.clock);
}

}  // namespace lanternwick
