#include "app/session/controller_component_factory.h"

#include "app/features/monitoring/metered_connection_reader.h"
#include "app/features/monitoring/monitor_state_store.h"
#include "app/l10n/app_strings.h"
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

std::unique_ptr<ports::LatencyLocalizationService>
ControllerComponentFactory::latencyLocalizationService() {
  return std::make_unique<ports::LatencyLocalizationService>();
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

std::unique_ptr<PingMonitorService> ControllerComponentFactory::pingMonitorService() {
  if (settings_.windowsHost) {
    icmpProbe_ = std::make_unique<PingCommandIcmpProbe>(runner(), std::chrono::seconds(5));
  } else {
#ifdef _WIN32
    icmpProbe_ = std::make_unique<PingCommandIcmpProbe>(runner(), std::chrono::seconds(5));
#else
    icmpProbe_ = std::make_unique<SocketIcmpProbe>();
#endif
  }
  return std::make_unique<PingMonitorService>(*icmpProbe_, *settings_.clock,
                                              std::chrono::seconds(1), "8.8.8.8");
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

std::unique_ptr<TrendAnalysisApiClient> ControllerComponentFactory::trendAnalysisApiClient() {
  return std::make_unique<TrendAnalysisApiClient>(
      QUrl(QString::fromStdString(settings_.apiBaseUrl)), build_settings::kAppKey);
}

std::unique_ptr<ports::CityStatsSource> ControllerComponentFactory::cityStatsService() {
  return std::make_unique<CityStatsServiceSource>(settings_.apiBaseUrl);
}

std::unique_ptr<TelemetryRedactor> ControllerComponentFactory::evidenceRedactor() {
  return std::make_unique<TelemetryRedactor>(TelemetryRedactor::forThisMachine());
}

std::unique_ptr<IncidentRecorder> ControllerComponentFactory::incidentRecorder() {
  return std::make_unique<IncidentRecorder>(*settings_.clock);
}

std::unique_ptr<IncidentStore> ControllerComponentFactory::incidentStore() {
  return std::make_unique<FileIncidentStore>(settings_.supportFolder, 50, *settings_.clock);
}

std::unique_ptr<SymptomMarkerStore> ControllerComponentFactory::symptomMarkerStore() {
  return std::make_unique<FileSymptomMarkerStore>(settings_.supportFolder, *settings_.clock);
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

std::unique_ptr<ports::QueueLocator> ControllerComponentFactory::queueLocator() {
  return std::make_unique<ports::QueueLocator>();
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

std::unique_ptr<WindowsNetworkEventService>
ControllerComponentFactory::windowsNetworkEventService() {
  return std::make_unique<WindowsNetworkEventService>(runner());
}

std::unique_ptr<ports::NetworkPathService> ControllerComponentFactory::networkPathService() {
  return std::make_unique<ports::NetworkPathService>();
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

std::unique_ptr<WeeklyReportService> ControllerComponentFactory::weeklyReportService() {
  return std::make_unique<WeeklyReportService>(
      std::make_unique<FileWeeklyReportDeliveryStore>(settings_.supportFolder));
}

std::unique_ptr<ConnectionMonitorService> ControllerComponentFactory::connectionMonitorService() {
  std::shared_ptr<ports::ConnectionTestRunner> tests = connectionTestService();
  auto store = std::make_shared<FileMonitorStateStore>(settings_.supportFolder);
  auto metered = std::make_shared<MeteredConnectionReader>(runner());
  const bool windows = settings_.windowsHost;
  // The lambdas own the test service and the store for as long as the monitor lives.
  ConnectionMonitorService::RunTest runTest = [tests, store]() -> QCoro::Task<ConnectionTestResult> {
    auto run = tests->run(ConnectionTestConfig::forScheduledMonitor());
    co_return co_await std::move(run);
  };
  ConnectionMonitorService::IsMetered isMetered = [metered, windows]() -> QCoro::Task<bool> {
    if (!windows) co_return false;
    auto query = metered->isMetered();
    co_return co_await std::move(query);
  };
  ConnectionMonitorService::BytesUsed bytesUsed = [tests] { return tests->lastRunBytes(); };
  return std::make_unique<ConnectionMonitorService>(std::move(runTest), std::move(isMetered),
                                                    std::move(bytesUsed), *store,
                                                    *settings_.clock);
}

std::unique_ptr<NetworkIntelligenceFacade> ControllerComponentFactory::networkIntelligenceFacade() {
  return std::make_unique<NetworkIntelligenceFacade>(
      std::make_unique<PassiveNetworkProvider>(runner(), *settings_.clock),
      [] { return appStringsForSystemLocale(); });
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

}  // namespace lanternwick
