#include "app/session/controller_component_factory.h"

#include "app/platform/build_info.h"
#include "app/platform/process_desktop_command_runner.h"
#include "app/session/connection_test_adapters.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/missing_plugin_exception.h"
#include "engine/platform_exception.h"
#include "lanternwick/build_settings.h"

namespace lanternwick {
namespace {

// One call on "lanternwick/local_notifications": null or a map of texts as the argument.
QCoro::Task<NotificationChannelAnswer> invokeNotificationChannel(BinaryMessenger* messenger,
                                                                 std::string method,
                                                                 Json arguments) {
  EncodableValue value;
  if (arguments.is_object()) {
    EncodableMap map;
    for (const auto& [key, member] : arguments.items()) {
      if (member.is_string()) map[EncodableValue(key)] = EncodableValue(member.get<std::string>());
    }
    value = EncodableValue(std::move(map));
  }
  MethodChannel channel(*messenger, LocalNotificationService::kChannelName);
  NotificationChannelAnswer answer;
  try {
    const auto reply = co_await channel.callMethod(std::move(method), std::move(value));
    if (const bool* flag = reply.getIf<bool>()) answer.value = *flag;
  } catch (const PlatformException&) {
    answer.kind = NotificationChannelAnswer::Kind::platformError;
  } catch (const MissingPluginException&) {
    answer.kind = NotificationChannelAnswer::Kind::notImplemented;
  }
  co_return answer;
}

}  // namespace

ControllerComponentFactory::ControllerComponentFactory(Settings settings)
    : settings_(std::move(settings)) {}

ControllerComponentFactory::~ControllerComponentFactory() = default;

DesktopCommandRunner& ControllerComponentFactory::runner() const {
  return settings_.runner ? *settings_.runner : ProcessDesktopCommandRunner::shared();
}

std::unique_ptr<ports::MacosCommandService> ControllerComponentFactory::macosCommandService() {
  return std::make_unique<ports::MacosCommandService>();
}

std::unique_ptr<SpeedTestHeroStore> ControllerComponentFactory::speedTestHeroStore() {
  const auto folder = settings_.supportFolder;
  return std::make_unique<SpeedTestHeroStore>(
      [folder]() -> std::optional<std::filesystem::path> { return folder; });
}

std::unique_ptr<ports::OsSettingsApiClient> ControllerComponentFactory::osSettingsApiClient() {
  return std::make_unique<ports::OsSettingsApiClient>();
}

std::unique_ptr<ports::ConnectionTestRunner> ControllerComponentFactory::connectionTestService() {
  if (settings_.workerBaseUrl.empty()) {
    return std::make_unique<ports::UnavailableConnectionTestRunner>();
  }
  ConnectionTestServiceOptions options;
  options.workerBaseUrl = QUrl(QString::fromStdString(settings_.workerBaseUrl));
  // The service reads the clock only; it takes it by a non-const pointer.
  options.clock = const_cast<Clock*>(settings_.clock);
  return std::make_unique<ConnectionTestServiceRunner>(std::move(options), runner());
}

std::unique_ptr<ConnectionHistoryStore> ControllerComponentFactory::connectionHistoryStore() {
  return std::make_unique<ConnectionHistoryStore>(settings_.supportFolder,
                                                  ConnectionHistoryStore::kDefaultMaxEntries);
}

std::unique_ptr<ports::WindowsCommandService> ControllerComponentFactory::windowsCommandService() {
  return std::make_unique<ports::WindowsCommandService>();
}

std::unique_ptr<ports::SettingsBackupService> ControllerComponentFactory::settingsBackupService() {
  return std::make_unique<ports::SettingsBackupService>();
}

std::unique_ptr<ports::SupportBundleService> ControllerComponentFactory::supportBundleService() {
  return std::make_unique<ports::SupportBundleService>();
}

std::unique_ptr<ports::SupportBundleUploader> ControllerComponentFactory::supportBundleUploader() {
  return std::make_unique<ports::SupportBundleUploader>();
}

std::unique_ptr<AppStateService> ControllerComponentFactory::appStateService() {
  return std::make_unique<AppStateService>(settings_.supportFolder, *settings_.clock);
}

std::unique_ptr<ports::NetworkDiagnosticsService>
ControllerComponentFactory::networkDiagnosticsService() {
  return std::make_unique<ports::NetworkDiagnosticsService>();
}

std::unique_ptr<LatencyLocalizationService>
ControllerComponentFactory::latencyLocalizationService() {
  return std::make_unique<LatencyLocalizationService>(
      NetworkPlatformAdapters::forTarget(), runner(),
      QUrl(QString::fromStdString(settings_.workerBaseUrl)), *settings_.clock);
}

std::unique_ptr<ports::GameDetectionService> ControllerComponentFactory::gameDetectionService() {
  return std::make_unique<ports::GameDetectionService>();
}

std::unique_ptr<ports::FileGameEndpointConsentStore>
ControllerComponentFactory::gameEndpointConsentStore() {
  return std::make_unique<ports::FileGameEndpointConsentStore>();
}

std::unique_ptr<TelemetryPreferenceStore> ControllerComponentFactory::gamePortSharingStore() {
  return FileTelemetryPreferenceStore::gamePortSharing(settings_.supportFolder, *settings_.clock);
}

std::unique_ptr<FileAdminLaunchPreferenceStore>
ControllerComponentFactory::adminLaunchPreferenceStore() {
  return std::make_unique<FileAdminLaunchPreferenceStore>(settings_.supportFolder,
                                                          *settings_.clock);
}

std::unique_ptr<FileMachineConsentStore> ControllerComponentFactory::machineConsentStore(
    MachineCapability capability) {
  return std::make_unique<FileMachineConsentStore>(settings_.supportFolder, capability,
                                                   *settings_.clock);
}

std::unique_ptr<ports::NetworkQualityReader> ControllerComponentFactory::networkQualityReader() {
  return std::make_unique<ports::NetworkQualityReader>();
}

std::unique_ptr<ports::WindowsTransferActivityReader>
ControllerComponentFactory::windowsTransferActivityReader() {
  return std::make_unique<ports::WindowsTransferActivityReader>();
}

std::unique_ptr<ports::LinuxQdiscReader> ControllerComponentFactory::linuxQdiscReader() {
  return std::make_unique<ports::LinuxQdiscReader>();
}

std::unique_ptr<ports::WindowsUdpDiscovery> ControllerComponentFactory::windowsUdpDiscovery() {
  return std::make_unique<ports::WindowsUdpDiscovery>();
}

std::unique_ptr<ports::GameServerProbeService>
ControllerComponentFactory::gameServerProbeService() {
  return std::make_unique<ports::GameServerProbeService>();
}

std::unique_ptr<ports::ProcessManagerService> ControllerComponentFactory::processManagerService() {
  return std::make_unique<ports::ProcessManagerService>();
}

std::unique_ptr<ports::PowerPlanService> ControllerComponentFactory::powerPlanService() {
  return std::make_unique<ports::PowerPlanService>();
}

std::unique_ptr<ports::PingMonitorService> ControllerComponentFactory::pingMonitorService() {
  return std::make_unique<ports::PingMonitorService>("8.8.8.8");
}

std::unique_ptr<ports::GamingSessionService> ControllerComponentFactory::gamingSessionService() {
  return std::make_unique<ports::GamingSessionService>();
}

std::unique_ptr<ports::CrashLogService> ControllerComponentFactory::crashLogService() {
  return std::make_unique<ports::CrashLogService>();
}

std::unique_ptr<ports::CrashAnalysisApiClient>
ControllerComponentFactory::crashAnalysisApiClient() {
  return std::make_unique<ports::CrashAnalysisApiClient>();
}

std::unique_ptr<ports::TrendAnalysisApiClient>
ControllerComponentFactory::trendAnalysisApiClient() {
  return std::make_unique<ports::TrendAnalysisApiClient>();
}

std::unique_ptr<ports::CityStatsSource> ControllerComponentFactory::cityStatsService() {
  return std::make_unique<CityStatsServiceSource>(settings_.apiBaseUrl);
}

std::unique_ptr<TelemetryRedactor> ControllerComponentFactory::evidenceRedactor() {
  return std::make_unique<TelemetryRedactor>(TelemetryRedactor::forThisMachine());
}

std::unique_ptr<ports::IncidentRecorder> ControllerComponentFactory::incidentRecorder() {
  return std::make_unique<ports::IncidentRecorder>();
}

std::unique_ptr<ports::FileIncidentStore> ControllerComponentFactory::incidentStore() {
  return std::make_unique<ports::FileIncidentStore>(50);
}

std::unique_ptr<ports::FileSymptomMarkerStore> ControllerComponentFactory::symptomMarkerStore() {
  return std::make_unique<ports::FileSymptomMarkerStore>();
}

std::unique_ptr<LaunchAtLoginService> ControllerComponentFactory::launchAtLoginService() {
  return std::make_unique<LaunchAtLoginService>(
      settings_.executablePath, runner(), false, launchAtLoginMechanismForPlatform(),
      settings_.homeFolder.empty() ? LaunchAtLoginService::defaultHomeFolder()
                                   : settings_.homeFolder);
}

std::unique_ptr<FileLaunchAtLoginPreferenceStore>
ControllerComponentFactory::launchAtLoginPreferenceStore() {
  return std::make_unique<FileLaunchAtLoginPreferenceStore>(settings_.supportFolder);
}

std::unique_ptr<ports::AdaptiveTrafficController>
ControllerComponentFactory::adaptiveTrafficController() {
  return std::make_unique<ports::AdaptiveTrafficController>();
}

std::unique_ptr<ports::PathMonitorService> ControllerComponentFactory::pathMonitorService() {
  return std::make_unique<ports::PathMonitorService>();
}

std::unique_ptr<ports::EcnPathCheck> ControllerComponentFactory::ecnPathCheck() {
  return std::make_unique<ports::EcnPathCheck>();
}

std::unique_ptr<QueueLocator> ControllerComponentFactory::queueLocator() {
  return std::make_unique<QueueLocator>(
      nativeHopProbe(),
      std::make_unique<WorkerQueueLoad>(QUrl(QString::fromStdString(settings_.workerBaseUrl))),
      *settings_.clock);
}

std::unique_ptr<ports::RouterProbe> ControllerComponentFactory::routerProbe() {
  return std::make_unique<ports::RouterProbe>();
}

std::unique_ptr<ports::GatewayStallCheck> ControllerComponentFactory::gatewayStallCheck() {
  return std::make_unique<ports::GatewayStallCheck>();
}

std::unique_ptr<ports::EcnServerCheck> ControllerComponentFactory::ecnServerCheck() {
  return std::make_unique<ports::EcnServerCheck>();
}

std::unique_ptr<ports::WindowsNetworkEventService>
ControllerComponentFactory::windowsNetworkEventService() {
  return std::make_unique<ports::WindowsNetworkEventService>();
}

std::unique_ptr<NetworkPathService> ControllerComponentFactory::networkPathService() {
  return std::make_unique<NetworkPathService>(settings_.messenger);
}

std::unique_ptr<ports::SmartCareFacade> ControllerComponentFactory::smartCareFacade() {
  return std::make_unique<ports::SmartCareFacade>();
}

std::unique_ptr<DesktopUpdateService> ControllerComponentFactory::desktopUpdateService() {
  DesktopUpdateService::Settings settings;
  settings.baseUrl = settings_.apiBaseUrl;
  // The manifest may come only from the backend this build was made for.
  settings.manifestHosts = DesktopUpdateService::manifestHostsFor(build_settings::kBackendBaseUrl);
  settings.currentVersion = BuildInfo::version();
  settings.currentBuildNumber = BuildInfo::buildNumber();
  return std::make_unique<DesktopUpdateService>(std::move(settings));
}

std::unique_ptr<LocalNotificationService> ControllerComponentFactory::localNotificationService() {
  BinaryMessenger* messenger = settings_.messenger;
  if (!messenger) return nullptr;
  return std::make_unique<LocalNotificationService>(
      [messenger](std::string method, Json arguments) {
        return invokeNotificationChannel(messenger, std::move(method), std::move(arguments));
      });
}

std::unique_ptr<ports::WeeklyReportService> ControllerComponentFactory::weeklyReportService() {
  return std::make_unique<ports::WeeklyReportService>();
}

std::unique_ptr<ports::ConnectionMonitorService>
ControllerComponentFactory::connectionMonitorService() {
  return std::make_unique<ports::ConnectionMonitorService>();
}

std::unique_ptr<ports::NetworkIntelligenceFacade>
ControllerComponentFactory::networkIntelligenceFacade() {
  return std::make_unique<ports::NetworkIntelligenceFacade>();
}

std::unique_ptr<ports::ChangesController> ControllerComponentFactory::changesController() {
  return std::make_unique<ports::ChangesController>();
}

std::unique_ptr<ports::BoostController> ControllerComponentFactory::boostController() {
  return std::make_unique<ports::BoostController>();
}

std::unique_ptr<AdminRelaunchService> ControllerComponentFactory::adminRelaunchService() {
  return std::make_unique<AdminRelaunchService>(
      settings_.executablePath, runner(), settings_.supportFolder,
      AdminRelaunchService::ExitFunction{}, *settings_.clock);
}

std::shared_ptr<NativeHopProbe> ControllerComponentFactory::nativeHopProbe() {
  if (!hopProbe_) hopProbe_ = nativeHopProbeForPlatform();
  return hopProbe_;
}

}  // namespace lanternwick
