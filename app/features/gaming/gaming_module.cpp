#include "app/features/gaming/gaming_module.h"

#include "app/features/telemetry/telemetry_redactor.h"

namespace lanternwick {

GamingModule::GamingModule(Dependencies deps) : deps_(std::move(deps)) {}

std::unique_ptr<GameEndpointConsentStore> GamingModule::gameEndpointConsentStore() const {
  return std::make_unique<FileGameEndpointConsentStore>(deps_.dataFolder, *deps_.clock);
}

std::unique_ptr<GamingSessionService> GamingModule::gamingSessionService() const {
  return std::make_unique<GamingSessionService>(*deps_.clock);
}

std::unique_ptr<WindowsUdpDiscovery> GamingModule::windowsUdpDiscovery() const {
  return std::make_unique<WindowsUdpDiscovery>(
      *deps_.runner, std::filesystem::temp_directory_path(), deps_.windowsTools);
}

std::unique_ptr<GameServerProbeService> GamingModule::gameServerProbeService(
    std::shared_ptr<NativeHopProbe> hopProbe) const {
  return std::make_unique<GameServerProbeService>(*deps_.runner, std::move(hopProbe),
                                                  *deps_.clock, deps_.pingToolFallback);
}

std::unique_ptr<CrashLogService> GamingModule::crashLogService(
    WindowsEventLogReader& events) const {
  return std::make_unique<CrashLogService>(*deps_.runner, events);
}

std::unique_ptr<CrashAnalysisApiClient> GamingModule::crashAnalysisApiClient() const {
  return std::make_unique<CrashAnalysisApiClient>(deps_.apiBaseUrl, deps_.appKey,
                                                  TelemetryRedactor::forThisMachine(),
                                                  *deps_.clock);
}

}  // namespace lanternwick
