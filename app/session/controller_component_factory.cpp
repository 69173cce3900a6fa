#include "app/session/controller_component_factory.h"
#include "app/features/helper_client/named_pipe_helper_transport.h"

#include "app/features/device_care/file_manager_reveal.h"
#include "app/features/diagnostics/udp_ping_probe.h"
#include "app/features/diagnostics/dns_question.h"
#include "app/features/diagnostics/protocol_probe.h"
#include "app/features/diagnostics/queue_locator_controller.h"
#include "app/features/path_monitor/path_run_store.h"
#include "app/l10n/app_strings.h"
#include "app/net/http_client.h"
#include "app/platform/build_info.h"
#include "app/platform/process_desktop_command_runner.h"
#include "app/session/connection_test_adapters.h"
#include "engine/binary_messenger.h"

#include "engine/method_channel.h"
#include "engine/missing_plugin_exception.h"
#include "engine/platform_exception.h"
#include "lanternwick/build_settings.h"
#include "app/core/signal_wait.h"
#include "app/core/text.h"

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

// The lower-cased last element of the program's path, split at either kind of slash.
std::string executableFileName(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return text::asciiLower(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

ControllerComponentFactory::ControllerComponentFactory(Settings settings)
    : settings_(std::move(settings)),
      platform_(settings_.platform ? settings_.platform
                                   : std::shared_ptr<const SystemPlatform>(thisSystemPlatform(runner()))) {
  FeatureModuleSettings modules;
  modules.dataFolder = settings_.supportFolder;
  modules.apiBaseUrl = settings_.apiBaseUrl;
  modules.appKey = build_settings::kAppKey;
  modules.clock = settings_.clock;
  modules.runner = &runner();
  modules.platform = platform_.get();
  modules_ = std::make_unique<FeatureModules>(modules);
}

ControllerComponentFactory::~ControllerComponentFactory() = default;

DesktopCommandRunner& ControllerComponentFactory::runner() const {
  return settings_.runner ? *settings_.runner : ProcessDesktopCommandRunner::shared();
}

std::unique_ptr<MacosCommandService> ControllerComponentFactory::macosCommandService() {
  return std::make_unique<MacosCommandService>(runner(), platform_->system() == TargetPlatform::macos);
}

std::unique_ptr<SpeedTestHeroStore> ControllerComponentFactory::speedTestHeroStore() {
  const auto folder = settings_.supportFolder;
  return std::make_unique<SpeedTestHeroStore>(
      [folder]() -> std::optional<std::filesystem::path> { return folder; });
}

namespace {

// The recommendations client with an HTTP client of its own.
struct OsSettingsHttpHolder {
  HttpClient http;
};
class OwningOsSettingsApiClient final : private OsSettingsHttpHolder, public OsSettingsApiClient {
 public:
  explicit OwningOsSettingsApiClient(QUrl base) : OsSettingsApiClient(http, std::move(base)) {}
};

}  // namespace

std::unique_ptr<OsSettingsApiClient> ControllerComponentFactory::osSettingsApiClient() {
  return std::make_unique<OwningOsSettingsApiClient>(
      QUrl(QString::fromStdString(settings_.apiBaseUrl)));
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

std::unique_ptr<WindowsCommandService> ControllerComponentFactory::windowsCommandService() {
  return std::make_unique<WindowsCommandService>(runner(), settings_.executablePath);
}

std::unique_ptr<SettingsBackupService> ControllerComponentFactory::settingsBackupService(
    const WindowsCommandService& validator) {
  // The service reads the clock only; it takes it by a non-const reference.
  return std::make_unique<SettingsBackupService>(settings_.supportFolder, validator,
                                                 const_cast<Clock&>(*settings_.clock));
}

std::unique_ptr<SupportBundleService> ControllerComponentFactory::supportBundleService() {
  return std::make_unique<SupportBundleService>(settings_.supportFolder,
                                                TelemetryRedactor::forThisMachine(),
                                                *settings_.clock,
                                                SupportPlatformFacts::ofThisMachine());
}

std::unique_ptr<SupportBundleUploader> ControllerComponentFactory::supportBundleUploader() {
  return std::make_unique<SupportBundleUploader>(build_settings::kSupportIntakeUrl,
                                                 build_settings::kAllowLoopbackHttpBackend);
}

std::unique_ptr<AppStateService> ControllerComponentFactory::appStateService() {
  return std::make_unique<AppStateService>(settings_.supportFolder, *settings_.clock);
}

const NetworkPlatformAdapter& ControllerComponentFactory::networkPlatformAdapter() const {
  return platform_->networkAdapter();
}

std::shared_ptr<NativeHopProbe> ControllerComponentFactory::routeWalker() {
  return platform_->walksRouteWithHopProbe() ? nativeHopProbe() : nullptr;
}

std::unique_ptr<NetworkDiagnosticsService>
ControllerComponentFactory::networkDiagnosticsService() {
  return std::make_unique<NetworkDiagnosticsService>(
      networkPlatformAdapter(), runner(), *settings_.clock,
      [] { return appStringsForSystemLocale(); }, routeWalker());
}

std::unique_ptr<LatencyLocalizationService>
ControllerComponentFactory::latencyLocalizationService() {
  return std::make_unique<LatencyLocalizationService>(
      networkPlatformAdapter(), runner(),
      QUrl(QString::fromStdString(settings_.workerBaseUrl)), *settings_.clock);
}

std::unique_ptr<GameDetectionService> ControllerComponentFactory::gameDetectionService() {
  if (!gameLister_) gameLister_ = systemProcessLister();
  return std::make_unique<GameDetectionService>(*gameLister_);
}

std::unique_ptr<ProcessLister> ControllerComponentFactory::systemProcessLister() {
  return platform_->processLister();
}

std::unique_ptr<GameEndpointConsentStore> ControllerComponentFactory::gameEndpointConsentStore() {
  return modules_->gaming.gameEndpointConsentStore();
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

std::unique_ptr<NetworkQualityReader> ControllerComponentFactory::networkQualityReader() {
  return std::make_unique<NetworkQualityReader>(runner(), *settings_.clock);
}

std::unique_ptr<WindowsTransferActivityReader>
ControllerComponentFactory::windowsTransferActivityReader() {
  return std::make_unique<WindowsTransferActivityReader>(runner(), *settings_.clock);
}

std::unique_ptr<LinuxQdiscReader> ControllerComponentFactory::linuxQdiscReader() {
  return std::make_unique<LinuxQdiscReader>(runner(), *settings_.clock);
}

std::unique_ptr<WindowsUdpDiscovery> ControllerComponentFactory::windowsUdpDiscovery() {
  return modules_->gaming.windowsUdpDiscovery();
}

std::unique_ptr<GameServerProbeService> ControllerComponentFactory::gameServerProbeService() {
  return modules_->gaming.gameServerProbeService(nativeHopProbe());
}

std::unique_ptr<GameEndpointEnumerator> ControllerComponentFactory::gameEndpointEnumerator() {
  return platform_->endpointEnumerator();
}

std::unique_ptr<ProcessManagerService> ControllerComponentFactory::processManagerService() {
  return std::make_unique<ProcessManagerService>(runner());
}

std::unique_ptr<PowerPlanService> ControllerComponentFactory::powerPlanService() {
  return std::make_unique<PowerPlanService>(runner(), settings_.supportFolder);
}

std::unique_ptr<PingMonitorService> ControllerComponentFactory::pingMonitorService() {
  echoProbe_ = platform_->echoProbe();
  return std::make_unique<PingMonitorService>(*echoProbe_, *settings_.clock,
                                              std::chrono::seconds(1), "8.8.8.8");
}

std::unique_ptr<GamingSessionService> ControllerComponentFactory::gamingSessionService() {
  return modules_->gaming.gamingSessionService();
}

std::unique_ptr<WindowsProcessLister> ControllerComponentFactory::bandwidthAppLister() {
  return std::make_unique<WindowsProcessLister>(runner());
}

std::unique_ptr<WindowsEventLogReader> ControllerComponentFactory::eventLogReader() {
  return modules_->monitoring.eventLogReader();
}

std::unique_ptr<CrashLogService> ControllerComponentFactory::crashLogService(
    WindowsEventLogReader& events) {
  return modules_->gaming.crashLogService(events);
}

std::unique_ptr<CrashAnalysisApiClient> ControllerComponentFactory::crashAnalysisApiClient() {
  return modules_->gaming.crashAnalysisApiClient();
}

std::unique_ptr<TrendAnalysisApiClient> ControllerComponentFactory::trendAnalysisApiClient() {
  return modules_->monitoring.trendAnalysisApiClient();
}

std::unique_ptr<ports::CityStatsSource> ControllerComponentFactory::cityStatsService() {
  return std::make_unique<CityStatsServiceSource>(settings_.apiBaseUrl);
}

std::unique_ptr<TelemetryRedactor> ControllerComponentFactory::evidenceRedactor() {
  return std::make_unique<TelemetryRedactor>(TelemetryRedactor::forThisMachine());
}

std::unique_ptr<IncidentRecorder> ControllerComponentFactory::incidentRecorder() {
  return modules_->monitoring.incidentRecorder();
}

std::unique_ptr<IncidentStore> ControllerComponentFactory::incidentStore() {
  return modules_->monitoring.incidentStore();
}

std::unique_ptr<SymptomMarkerStore> ControllerComponentFactory::symptomMarkerStore() {
  return modules_->monitoring.symptomMarkerStore();
}

std::unique_ptr<LaunchAtLoginService> ControllerComponentFactory::launchAtLoginService() {
  return std::make_unique<LaunchAtLoginService>(
      settings_.executablePath, runner(), false, launchAtLoginMechanismForPlatform(),
      settings_.homeFolder.empty() ? LaunchAtLoginService::defaultHomeFolder()
                                   : settings_.homeFolder,
      // A given home folder (a scratch one) keeps the entry inside it.
      settings_.homeFolder.empty() ? LaunchAtLoginService::defaultConfigHome() : std::string());
}

std::unique_ptr<FileLaunchAtLoginPreferenceStore>
ControllerComponentFactory::launchAtLoginPreferenceStore() {
  return std::make_unique<FileLaunchAtLoginPreferenceStore>(settings_.supportFolder);
}

std::unique_ptr<TrafficControlComponents> ControllerComponentFactory::trafficControl(
    TrafficControlHooks hooks) {
  auto c = std::make_unique<TrafficControlComponents>();
  const auto& folder = settings_.supportFolder;
  c->helperTransport = std::make_shared<NamedPipeHelperTransport>();
  c->helperClient = std::make_unique<WindowsHelperClient>(c->helperTransport);
  c->helperPort = std::make_unique<HelperClientTrafficPort>(*c->helperClient);
  c->probe = std::make_unique<UdpDnsProbe>();
  c->processLister = std::make_unique<WindowsProcessLister>(runner());
  UploadShaper::Dependencies shaper;
  shaper.helper = c->helperPort.get();
  shaper.probe = c->probe.get();
  shaper.capacity = hooks.uploadCapacityBps;
  shaper.refreshHelperStatus = hooks.refreshHelperStatus;
  shaper.settingsFile = folder / "upload-limit.json";
  shaper.clock = settings_.clock;
  shaper.ownExecutable = executableFileName(settings_.executablePath);
  c->uploadShaper = std::make_unique<UploadShaper>(std::move(shaper));
  c->policies = std::make_unique<WindowsTrafficPolicyService>(
      *c->helperPort, runner(), folder / "traffic-policy-journal.json");
  AdaptiveTrafficController::Dependencies adaptive;
  adaptive.policies = c->policies.get();
  adaptive.processLister = c->processLister.get();
  adaptive.currentGame = hooks.currentGame;
  adaptive.hostBusy = hooks.hostBusy;
  adaptive.firstUseAccepted = hooks.firstUseAccepted;
  adaptive.confirmConnectivity = hooks.confirmConnectivity;
  adaptive.suspendMonitoring = hooks.suspendMonitoring;
  adaptive.resumeMonitoring = hooks.resumeMonitoring;
  adaptive.settingsFile = folder / "adaptive-traffic.json";
  adaptive.reportFile = folder / "adaptive-last-session.json";
  adaptive.clock = settings_.clock;
  c->adaptiveTraffic = std::make_unique<AdaptiveTrafficController>(std::move(adaptive));
  return c;
}

std::unique_ptr<PathMonitorService> ControllerComponentFactory::pathMonitorService() {
  PathMonitorService::Dependencies deps;
  deps.nativeProbe = nativeHopProbe();
  deps.store = std::make_shared<FilePathRunStore>(settings_.supportFolder);
  if (platform_->pingToolFallback()) {
    deps.fallback = systemPathFallbackProbes(networkPlatformAdapter(), runner(), platform_->windows());
  }
  deps.protocols = std::make_shared<SocketProtocolProbe>(std::string(kUdpPingQuestionName));
  deps.clock = settings_.clock;
  deps.resolveIpv4 = &QueueLocatorController::systemResolveIpv4;
  return std::make_unique<PathMonitorService>(std::move(deps));
}

std::unique_ptr<EcnPathCheck> ControllerComponentFactory::ecnPathCheck() {
  // None where the system's probe cannot mark packets: the path check is then not offered.
  return std::make_unique<EcnPathCheck>(platform_->ecnProbe(), *settings_.clock);
}

std::unique_ptr<QueueLocator> ControllerComponentFactory::queueLocator() {
  return std::make_unique<QueueLocator>(
      nativeHopProbe(),
      std::make_unique<WorkerQueueLoad>(QUrl(QString::fromStdString(settings_.workerBaseUrl))),
      *settings_.clock);
}

std::unique_ptr<RouterProbe> ControllerComponentFactory::routerProbe() {
  return std::make_unique<RouterProbe>(nativeHopProbe(), std::make_shared<HttpClient>());
}

std::unique_ptr<GatewayStallCheck> ControllerComponentFactory::gatewayStallCheck() {
  return std::make_unique<GatewayStallCheck>(nativeHopProbe(), GatewayStallCheck::Settings{},
                                             *settings_.clock);
}

std::unique_ptr<GatewayStallCheck> ControllerComponentFactory::sessionStallCheck() {
  GatewayStallCheck::Settings session;
  session.target = "1.1.1.1";
  session.rounds = 7200;  // four hours of play
  session.interval = std::chrono::seconds(2);
  session.probeTimeout = std::chrono::seconds(2);
  session.discoveryHops = 3;
  return std::make_unique<GatewayStallCheck>(nativeHopProbe(), session, *settings_.clock);
}

std::unique_ptr<EcnServerCheck> ControllerComponentFactory::ecnServerCheck() {
  return std::make_unique<EcnServerCheck>(std::make_shared<HttpClient>(), *settings_.clock,
                                          build_settings::kEcnCheckUrl);
}

std::unique_ptr<WindowsNetworkEventService>
ControllerComponentFactory::windowsNetworkEventService() {
  return modules_->monitoring.windowsNetworkEventService();
}

std::unique_ptr<NetworkPathService> ControllerComponentFactory::networkPathService() {
  return std::make_unique<NetworkPathService>(settings_.messenger);
}

std::unique_ptr<SmartCareFacade> ControllerComponentFactory::smartCareFacade(
    SmartCareService::TestRunner testRunner, SmartCareService::DiagnosticsRunner diagnosticsRunner) {
  auto service = std::make_shared<SmartCareService>(
      [] { return appStringsForSystemLocale(); }, *settings_.clock);
  return std::make_unique<SmartCareFacade>(std::move(testRunner), std::move(diagnosticsRunner),
                                           std::move(service));
}

std::unique_ptr<StorageInsightService> ControllerComponentFactory::storageInsightService() {
  auto layout = platform_->storageLayout(settings_.homeFolder);
  auto drives = platform_->driveSource(layout->homeFolder());
  return std::make_unique<StorageInsightService>(std::move(layout), platform_->fileSystem(),
                                                 std::move(drives),
                                                 [] { return appStringsForSystemLocale(); });
}

std::unique_ptr<StorageReclaimService> ControllerComponentFactory::storageReclaimService() {
  return std::make_unique<StorageReclaimService>(
      platform_->storageLayout(settings_.homeFolder)->homeFolder(), *settings_.clock);
}

std::unique_ptr<StorageRelocationService> ControllerComponentFactory::storageRelocationService() {
  return std::make_unique<StorageRelocationService>(platform_->relocationRoot());
}

std::function<QCoro::Task<void>(std::string)> ControllerComponentFactory::storagePathRevealer() {
  return [](std::string path) { return revealPathInFileManager(std::move(path)); };
}

std::unique_ptr<DesktopUpdateService> ControllerComponentFactory::desktopUpdateService() {
  DesktopUpdateService::Settings settings;
  settings.baseUrl = settings_.apiBaseUrl;
  // The manifest may come only from the backend this build was made for.
  settings.manifestHosts = DesktopUpdateService::manifestHostsFor(build_settings::kBackendBaseUrl);
  settings.currentVersion = BuildInfo::version();
  settings.currentBuildNumber = BuildInfo::buildNumber();
  settings.allowLoopbackHttp = build_settings::kAllowLoopbackHttpBackend;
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
  return modules_->monitoring.weeklyReportService();
}

std::unique_ptr<ConnectionMonitorService> ControllerComponentFactory::connectionMonitorService() {
  return modules_->monitoring.connectionMonitorService(connectionTestService());
}

std::unique_ptr<NetworkIntelligenceFacade> ControllerComponentFactory::networkIntelligenceFacade() {
  return modules_->monitoring.networkIntelligenceFacade();
}

std::unique_ptr<ConnectionPriorityService> ControllerComponentFactory::connectionPriorityService() {
  return std::make_unique<ConnectionPriorityService>(runner(), ConnectionPriorityService::Options{});
}

std::unique_ptr<UploadLagCheck> ControllerComponentFactory::uploadLagCheck() {
  auto probe = std::make_shared<UdpPingProbe>();
  UploadLagCheck::Sampler sampler = [probe] { return probe->measure(); };
  UploadLagCheck::Wait wait = [](std::chrono::milliseconds pause) -> QCoro::Task<void> {
    co_await lanternwick::sleepFor(pause);
  };
  return std::make_unique<UploadLagCheck>(
      std::move(sampler),
      std::make_unique<WorkerQueueLoad>(QUrl(QString::fromStdString(settings_.workerBaseUrl))),
      std::move(wait));
}

std::unique_ptr<AdminRelaunchService> ControllerComponentFactory::adminRelaunchService() {
  return std::make_unique<AdminRelaunchService>(
      settings_.executablePath, runner(), settings_.supportFolder,
      AdminRelaunchService::ExitFunction{}, *settings_.clock);
}

std::shared_ptr<NativeHopProbe> ControllerComponentFactory::nativeHopProbe() {
  if (!hopProbe_) hopProbe_ = platform_->hopProbe();
  return hopProbe_;
}

}  // namespace lanternwick
