#include "app/session/controller_component_factory.h"
#include "app/features/gaming/windows_endpoint_enumerator.h"
#ifndef _WIN32
#include "app/features/traffic_control/procfs_process_lister.h"
#endif
#include "app/features/gaming/helper_augmented_endpoint_enumerator.h"
#include "app/features/helper_client/named_pipe_helper_transport.h"

#include "app/features/device_care/file_manager_reveal.h"
#include "app/features/device_care/storage_drive_source.h"
#include "app/features/device_care/storage_file_system.h"
#include "app/features/device_care/storage_layout.h"
#include "app/features/diagnostics/linux_network_platform_adapter.h"
#include "app/features/diagnostics/raw_icmp_ecn_probe.h"
#include "app/features/monitoring/icmp_echo_probe.h"
#include "app/features/diagnostics/udp_ping_probe.h"
#include "app/features/diagnostics/dns_question.h"
#include "app/features/diagnostics/protocol_probe.h"
#include "app/features/diagnostics/queue_locator_controller.h"
#include "app/features/path_monitor/path_run_store.h"
#include "app/features/monitoring/metered_connection_reader.h"
#include "app/features/monitoring/monitor_state_store.h"
#include "app/l10n/app_strings.h"
#include "app/net/http_client.h"
#include "app/platform/build_info.h"
#include "app/platform/process_desktop_command_runner.h"
#include "app/session/connection_test_adapters.h"
#include "engine/binary_messenger.h"

#include <QProcessEnvironment>

#include <map>
#include "engine/method_channel.h"
#include "engine/missing_plugin_exception.h"
#include "engine/platform_exception.h"
#include "lanternwick/build_settings.h"
#include "app/core/signal_wait.h"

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
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& ch : name) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return name;
}

}  // namespace

ControllerComponentFactory::ControllerComponentFactory(Settings settings)
    : settings_(std::move(settings)) {}

ControllerComponentFactory::~ControllerComponentFactory() = default;

DesktopCommandRunner& ControllerComponentFactory::runner() const {
  return settings_.runner ? *settings_.runner : ProcessDesktopCommandRunner::shared();
}

std::unique_ptr<MacosCommandService> ControllerComponentFactory::macosCommandService() {
#ifdef __APPLE__
  const bool macos = true;
#else
  const bool macos = false;
#endif
  return std::make_unique<MacosCommandService>(runner(), macos);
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
#ifdef _WIN32
  return NetworkPlatformAdapters::windows();
#else
  static const LinuxNetworkPlatformAdapter linuxAdapter;
  return linuxAdapter;
#endif
}

std::shared_ptr<NativeHopProbe> ControllerComponentFactory::routeWalker() {
#ifdef _WIN32
  return nullptr;
#else
  // The program's own probe walks the route where it can send, so no trace tool has to be
  // installed.
  return nativeHopProbe();
#endif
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
#ifdef _WIN32
  return std::make_unique<WindowsProcessLister>(runner());
#else
  return std::make_unique<ProcFsProcessLister>();
#endif
}

std::unique_ptr<GameEndpointConsentStore> ControllerComponentFactory::gameEndpointConsentStore() {
  return std::make_unique<FileGameEndpointConsentStore>(settings_.supportFolder, *settings_.clock);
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
  return std::make_unique<WindowsUdpDiscovery>(runner(), std::filesystem::temp_directory_path(),
                                               settings_.windowsHost);
}

std::unique_ptr<GameServerProbeService> ControllerComponentFactory::gameServerProbeService() {
  return std::make_unique<GameServerProbeService>(runner(), nativeHopProbe(), *settings_.clock,
                                                  settings_.windowsHost);
}

std::unique_ptr<GameEndpointEnumerator> ControllerComponentFactory::gameEndpointEnumerator() {
  if (!settings_.windowsHost) return nullptr;
  // The helper's counted endpoints come before the connection table's, so a UDP game server
  // (which the table never names) is found and survives the cap.
  return helperAugmentedEndpointEnumeratorFor(runner(), std::make_shared<NamedPipeHelperTransport>());
}

std::unique_ptr<ProcessManagerService> ControllerComponentFactory::processManagerService() {
  return std::make_unique<ProcessManagerService>(runner());
}

std::unique_ptr<PowerPlanService> ControllerComponentFactory::powerPlanService() {
  return std::make_unique<PowerPlanService>(runner(), settings_.supportFolder);
}

std::unique_ptr<PingMonitorService> ControllerComponentFactory::pingMonitorService() {
  if (settings_.windowsHost) {
    echoProbe_ = std::make_unique<IcmpEchoProbe>(runner(), std::chrono::seconds(5), true);
  } else {
#ifdef _WIN32
    echoProbe_ = std::make_unique<IcmpEchoProbe>(runner(), std::chrono::seconds(5));
#else
    echoProbe_ = std::make_unique<SocketEchoProbe>();
#endif
  }
  return std::make_unique<PingMonitorService>(*echoProbe_, *settings_.clock,
                                              std::chrono::seconds(1), "8.8.8.8");
}

std::unique_ptr<GamingSessionService> ControllerComponentFactory::gamingSessionService() {
  return std::make_unique<GamingSessionService>(*settings_.clock);
}

std::unique_ptr<WindowsProcessLister> ControllerComponentFactory::bandwidthAppLister() {
  return std::make_unique<WindowsProcessLister>(runner());
}

std::unique_ptr<WindowsEventLogReader> ControllerComponentFactory::eventLogReader() {
  return std::make_unique<WindowsEventLogReader>(runner(), *settings_.clock);
}

std::unique_ptr<CrashLogService> ControllerComponentFactory::crashLogService(
    WindowsEventLogReader& events) {
  return std::make_unique<CrashLogService>(runner(), events);
}

std::unique_ptr<CrashAnalysisApiClient> ControllerComponentFactory::crashAnalysisApiClient() {
  return std::make_unique<CrashAnalysisApiClient>(settings_.apiBaseUrl, build_settings::kAppKey,
                                                  TelemetryRedactor::forThisMachine(),
                                                  *settings_.clock);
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
  deps.fallback = systemPathFallbackProbes(networkPlatformAdapter(), runner());
  deps.protocols = std::make_shared<SocketProtocolProbe>(std::string(kUdpPingQuestionName));
  deps.clock = settings_.clock;
  deps.resolveIpv4 = &QueueLocatorController::systemResolveIpv4;
  return std::make_unique<PathMonitorService>(std::move(deps));
}

std::unique_ptr<EcnPathCheck> ControllerComponentFactory::ecnPathCheck() {
  // The Windows hop probe cannot set the TOS byte: there the path check is unsupported and not
  // offered. Elsewhere the raw-socket probe marks packets where the process may open one.
  std::shared_ptr<EcnMarkedProbe> probe;
  if (!settings_.windowsHost) probe = std::make_shared<RawIcmpEcnProbe>();
  return std::make_unique<EcnPathCheck>(std::move(probe), *settings_.clock);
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
  return std::make_unique<WindowsNetworkEventService>(runner());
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

namespace {

std::shared_ptr<const StorageLayout> storageLayoutFor(const std::string& homeFolder) {
#ifdef _WIN32
  std::map<std::string, std::string> environment;
  const auto system = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"USERPROFILE", "HOME"}) {
    const QString value = system.value(QString::fromLatin1(name));
    if (!value.isEmpty()) environment[name] = value.toStdString();
  }
  const std::string home = homeFolder.empty() ? windowsHomeFolder(environment) : homeFolder;
  return std::make_shared<WindowsStorageLayout>(home);
#else
  if (homeFolder.empty()) return LinuxStorageLayout::forThisUser();
  return std::make_shared<LinuxStorageLayout>(homeFolder, std::map<std::string, std::string>{},
                                              std::string());
#endif
}

}  // namespace

std::unique_ptr<StorageInsightService> ControllerComponentFactory::storageInsightService() {
  auto layout = storageLayoutFor(settings_.homeFolder);
  const std::string home = layout->homeFolder();
#ifdef _WIN32
  std::shared_ptr<StorageDriveSource> drives =
      std::make_shared<WindowsDriveSource>(runner(), windowsSystemDrive(home));
#else
  std::shared_ptr<StorageDriveSource> drives =
      std::make_shared<LinuxMountDriveSource>("/proc/self/mounts", home);
#endif
  return std::make_unique<StorageInsightService>(
      std::move(layout), std::make_shared<HostStorageFileSystem>(), std::move(drives),
      [] { return appStringsForSystemLocale(); });
}

std::unique_ptr<StorageReclaimService> ControllerComponentFactory::storageReclaimService() {
  return std::make_unique<StorageReclaimService>(storageLayoutFor(settings_.homeFolder)->homeFolder(),
                                                 *settings_.clock);
}

std::unique_ptr<StorageRelocationService> ControllerComponentFactory::storageRelocationService() {
#ifdef _WIN32
  return std::make_unique<StorageRelocationService>(std::string());
#else
  const QString user = qEnvironmentVariable("USER");
  return std::make_unique<StorageRelocationService>(
      user.isEmpty() ? std::string() : "/media/" + user.toStdString());
#endif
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

namespace {

// The neighbour table this system has.
NeighbourSystem neighbourSystem() {
#if defined(_WIN32)
  return NeighbourSystem::windows;
#elif defined(__linux__)
  return NeighbourSystem::linuxKernel;
#else
  return NeighbourSystem::unsupported;
#endif
}

}  // namespace

std::unique_ptr<NetworkIntelligenceFacade> ControllerComponentFactory::networkIntelligenceFacade() {
  return std::make_unique<NetworkIntelligenceFacade>(
      std::make_unique<PassiveNetworkProvider>(runner(), *settings_.clock, neighbourSystem()),
      [] { return appStringsForSystemLocale(); });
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
  if (!hopProbe_) hopProbe_ = nativeHopProbeForPlatform();
  return hopProbe_;
}

}  // namespace lanternwick
