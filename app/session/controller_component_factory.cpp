/*
 * Creates the services and stores that a session works with. The constructor settles the platform
 * and gathers the session and build settings into one FeatureModules object; the factory methods
 * then either forward to its modules, adding what the platform supplies, or build a component
 * directly from the settings. A component returned as unique_ptr belongs to the caller, while the
 * platform and the modules stay with the factory. The native hop probe is made on first use and
 * shared by the services that need it.
 */
#include "app/session/controller_component_factory.h"

#include "app/net/http_client.h"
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
  // Anything but an object is sent as a null argument. Within an object only text members are
  // copied, so {"title": "A", "id": 5} arrives as {"title": "A"}.
  EncodableValue value;
  if (arguments.is_object()) {
    EncodableMap map;
    for (const auto& [key, member] : arguments.items()) {
      if (member.is_string()) map[EncodableValue(key)] = EncodableValue(member.get<std::string>());
    }
    value = EncodableValue(std::move(map));
  }
  // The channel is a local of the coroutine, so it stays alive across the co_await until the
  // answer has been taken. The messenger is held only by pointer and must outlive the call.
  MethodChannel channel(*messenger, LocalNotificationService::kChannelName);
  NotificationChannelAnswer answer;
  try {
    const auto reply = co_await channel.callMethod(std::move(method), std::move(value));
    // A reply that is not a boolean still counts as a completed call: the answer then keeps its
    // default value and kind.
    if (const bool* flag = reply.getIf<bool>()) answer.value = *flag;
  } catch (const PlatformException&) {
    // The two channel exceptions become an answer kind, so the notification service can tell a
    // platform that reported an error from one with no handler for the method. Exceptions of other
    // types pass through to the awaiting code.
    answer.kind = NotificationChannelAnswer::Kind::platformError;
  } catch (const MissingPluginException&) {
    answer.kind = NotificationChannelAnswer::Kind::notImplemented;
  }
  co_return answer;
}

}  // namespace

// platform_ may be built from runner(), which reads settings_, so the class has to declare
// settings_ before platform_: members are initialised in the order of their declaration, not in
// the order written here. A platform given in the settings is shared with whoever gave it;
// otherwise one is made for this system.
ControllerComponentFactory::ControllerComponentFactory(Settings settings)
    : settings_(std::move(settings)),
      platform_(settings_.platform
                    ? settings_.platform
                    : std::shared_ptr<const SystemPlatform>(thisSystemPlatform(runner()))) {
  FeatureModuleSettings modules;
  modules.basics.dataFolder = settings_.supportFolder;
  modules.basics.clock = settings_.clock;
  modules.basics.runner = &runner();
  modules.basics.apiBaseUrl = settings_.apiBaseUrl;
  // The values from build_settings come with the build, unlike apiBaseUrl and workerBaseUrl, which
  // the creator of the factory chooses through the settings.
  modules.basics.appKey = build_settings::kAppKey;
  modules.workerBaseUrl = settings_.workerBaseUrl;
  modules.executablePath = settings_.executablePath;
  modules.ecnCheckUrl = build_settings::kEcnCheckUrl;
  modules.buildBackendUrl = build_settings::kBackendBaseUrl;
  modules.version = BuildInfo::version();
  modules.buildNumber = BuildInfo::buildNumber();
  modules.supportIntakeUrl = build_settings::kSupportIntakeUrl;
  modules.allowLoopbackHttp = build_settings::kAllowLoopbackHttpBackend;
  // The modules get a plain pointer, and platform_ is what keeps the object alive, so it must not
  // be replaced while modules_ is in use.
  modules.platform = platform_.get();
  modules_ = std::make_unique<FeatureModules>(modules);
}

// Defaulted here, where FeatureModules is a complete type, because a unique_ptr needs the complete
// type to delete its object.
ControllerComponentFactory::~ControllerComponentFactory() = default;

// Falls back to the shared process runner when the settings give none, so callers get a reference
// and need no null check. The constructor already calls this before modules_ exists, so it may
// depend on nothing but settings_.
DesktopCommandRunner& ControllerComponentFactory::runner() const {
  return settings_.runner ? *settings_.runner : ProcessDesktopCommandRunner::shared();
}

std::unique_ptr<MacosCommandService> ControllerComponentFactory::macosCommandService() {
  return modules_->systemSettings.macosCommandService();
}

std::unique_ptr<SpeedTestHeroStore> ControllerComponentFactory::speedTestHeroStore() {
  return modules_->connectionTest.speedTestHeroStore();
}

std::unique_ptr<OsSettingsApiClient> ControllerComponentFactory::osSettingsApiClient() {
  return modules_->systemSettings.osSettingsApiClient();
}

std::unique_ptr<ports::ConnectionTestRunner> ControllerComponentFactory::connectionTestService() {
  // commands is itself a reference, so the lambda's capture leads to the runner and not to a local
  // of this function. The lambda lets the module prepare the options while this side decides which
  // runner class receives them.
  DesktopCommandRunner& commands = runner();
  return modules_->connectionTest.connectionTestRunner(
      [&commands](ConnectionTestServiceOptions options) {
        return std::make_unique<ConnectionTestServiceRunner>(std::move(options), commands);
      });
}

std::unique_ptr<ConnectionHistoryStore> ControllerComponentFactory::connectionHistoryStore() {
  return modules_->connectionTest.connectionHistoryStore();
}

std::unique_ptr<WindowsCommandService> ControllerComponentFactory::windowsCommandService() {
  return modules_->systemSettings.windowsCommandService();
}

std::unique_ptr<SettingsBackupService> ControllerComponentFactory::settingsBackupService(
    const WindowsCommandService& validator) {
  // The validator is passed through and not kept by the factory, so the caller decides how long it
  // lives. crashLogService treats its event reader the same way.
  return modules_->systemSettings.settingsBackupService(validator);
}

std::unique_ptr<SupportBundleService> ControllerComponentFactory::supportBundleService() {
  return modules_->support.supportBundleService();
}

std::unique_ptr<SupportBundleUploader> ControllerComponentFactory::supportBundleUploader() {
  return modules_->support.supportBundleUploader();
}

std::unique_ptr<AppStateService> ControllerComponentFactory::appStateService() {
  // Built straight from the settings, not through a module. The clock pointer is dereferenced
  // here, so it must be set, and the service keeps a reference to it, so the clock must outlive
  // the service. The service adds its own subfolder to supportFolder.
  return std::make_unique<AppStateService>(settings_.supportFolder, *settings_.clock);
}

const NetworkPlatformAdapter& ControllerComponentFactory::networkPlatformAdapter() const {
  // The adapter belongs to platform_, so the reference is good only while the platform lives.
  return platform_->networkAdapter();
}

std::shared_ptr<NativeHopProbe> ControllerComponentFactory::routeWalker() {
  // Null when the platform does not walk routes with the hop probe; networkDiagnosticsService
  // hands that null on. In that case the probe is not created on this path.
  return platform_->walksRouteWithHopProbe() ? nativeHopProbe() : nullptr;
}

std::unique_ptr<NetworkDiagnosticsService> ControllerComponentFactory::networkDiagnosticsService() {
  return modules_->diagnostics.networkDiagnosticsService(networkPlatformAdapter(), routeWalker());
}

std::unique_ptr<LatencyLocalizationService>
ControllerComponentFactory::latencyLocalizationService() {
  return modules_->diagnostics.latencyLocalizationService(networkPlatformAdapter());
}

std::unique_ptr<GameDetectionService> ControllerComponentFactory::gameDetectionService() {
  // The factory keeps this lister and passes on the object without its ownership. Later calls find
  // it already there and give their service the same one.
  if (!gameLister_) gameLister_ = systemProcessLister();
  return modules_->gaming.gameDetectionService(*gameLister_);
}

std::unique_ptr<ProcessLister> ControllerComponentFactory::systemProcessLister() {
  // Here the caller receives ownership, unlike the lister that gameDetectionService keeps in the
  // factory.
  return platform_->processLister();
}

std::unique_ptr<GameEndpointConsentStore> ControllerComponentFactory::gameEndpointConsentStore() {
  return modules_->gaming.gameEndpointConsentStore();
}

std::unique_ptr<TelemetryPreferenceStore> ControllerComponentFactory::gamePortSharingStore() {
  return modules_->gaming.gamePortSharingStore();
}

std::unique_ptr<FileAdminLaunchPreferenceStore>
ControllerComponentFactory::adminLaunchPreferenceStore() {
  return modules_->elevation.adminLaunchPreferenceStore();
}

std::unique_ptr<FileMachineConsentStore> ControllerComponentFactory::machineConsentStore(
    MachineCapability capability) {
  // Each call makes a store for the one capability given, so two capabilities need two calls,
  // although both stores get the same folder and clock. As in appStateService, the clock must be
  // set.
  return std::make_unique<FileMachineConsentStore>(settings_.supportFolder, capability,
                                                   *settings_.clock);
}

std::unique_ptr<NetworkQualityReader> ControllerComponentFactory::networkQualityReader() {
  return modules_->networkAwareness.networkQualityReader();
}

std::unique_ptr<WindowsTransferActivityReader>
ControllerComponentFactory::windowsTransferActivityReader() {
  return modules_->diagnostics.windowsTransferActivityReader();
}

std::unique_ptr<LinuxQdiscReader> ControllerComponentFactory::linuxQdiscReader() {
  return modules_->diagnostics.linuxQdiscReader();
}

std::unique_ptr<WindowsUdpDiscovery> ControllerComponentFactory::windowsUdpDiscovery() {
  return modules_->gaming.windowsUdpDiscovery();
}

std::unique_ptr<GameServerProbeService> ControllerComponentFactory::gameServerProbeService() {
  // Takes the shared probe whatever walksRouteWithHopProbe() answers; within this factory only
  // routeWalker asks that question.
  return modules_->gaming.gameServerProbeService(nativeHopProbe());
}

std::unique_ptr<GameEndpointEnumerator> ControllerComponentFactory::gameEndpointEnumerator() {
  return platform_->endpointEnumerator();
}

std::unique_ptr<ProcessManagerService> ControllerComponentFactory::processManagerService() {
  return modules_->systemSettings.processManagerService();
}

std::unique_ptr<PowerPlanService> ControllerComponentFactory::powerPlanService() {
  return modules_->systemSettings.powerPlanService();
}

std::unique_ptr<PingMonitorService> ControllerComponentFactory::pingMonitorService() {
  echoProbe_ = platform_->echoProbe();
  return modules_->monitoring.pingMonitorService(*echoProbe_);
}

std::unique_ptr<GamingSessionService> ControllerComponentFactory::gamingSessionService() {
  return modules_->gaming.gamingSessionService();
}

std::unique_ptr<WindowsProcessLister> ControllerComponentFactory::bandwidthAppLister() {
  return modules_->trafficControl.processLister();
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
  return modules_->resultSync.cityStatsSource();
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
  // The home folder and the config home are chosen by the same test and must stay paired. With an
  // empty homeFolder both defaults apply; with "/tmp/h" that folder is used and the config home is
  // an empty text. Changing only one would mix a scratch folder with the user's real
  // configuration.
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
  return modules_->trafficControl.trafficControl(std::move(hooks));
}

std::unique_ptr<PathMonitorService> ControllerComponentFactory::pathMonitorService() {
  return modules_->pathMonitor.pathMonitorService(nativeHopProbe(), networkPlatformAdapter());
}

std::unique_ptr<EcnPathCheck> ControllerComponentFactory::ecnPathCheck() {
  return modules_->diagnostics.ecnPathCheck(platform_->ecnProbe());
}

std::unique_ptr<QueueLocator> ControllerComponentFactory::queueLocator() {
  return modules_->diagnostics.queueLocator(nativeHopProbe());
}

std::unique_ptr<RouterProbe> ControllerComponentFactory::routerProbe() {
  return modules_->diagnostics.routerProbe(nativeHopProbe());
}

std::unique_ptr<GatewayStallCheck> ControllerComponentFactory::gatewayStallCheck() {
  return modules_->diagnostics.gatewayStallCheck(nativeHopProbe());
}

std::unique_ptr<GatewayStallCheck> ControllerComponentFactory::sessionStallCheck() {
  // Has the same return type and the same probe as gatewayStallCheck but comes from a different
  // module method, so the two are not to be swapped.
  return modules_->diagnostics.sessionStallCheck(nativeHopProbe());
}

std::unique_ptr<EcnServerCheck> ControllerComponentFactory::ecnServerCheck() {
  return modules_->diagnostics.ecnServerCheck();
}

std::unique_ptr<WindowsNetworkEventService>
ControllerComponentFactory::windowsNetworkEventService() {
  return modules_->monitoring.windowsNetworkEventService();
}

std::unique_ptr<NetworkPathService> ControllerComponentFactory::networkPathService() {
  // The messenger is passed on as it is, even when it is null, while localNotificationService
  // tests it first.
  return modules_->diagnostics.networkPathService(settings_.messenger);
}

std::unique_ptr<SmartCareFacade> ControllerComponentFactory::smartCareFacade(
    SmartCareService::TestRunner testRunner,
    SmartCareService::DiagnosticsRunner diagnosticsRunner) {
  // Both callbacks are moved into the facade, so whatever they capture has to stay valid for as
  // long as the facade may call them.
  return modules_->deviceCare.smartCareFacade(std::move(testRunner), std::move(diagnosticsRunner));
}

std::unique_ptr<StorageInsightService> ControllerComponentFactory::storageInsightService() {
  auto layout = platform_->storageLayout(settings_.homeFolder);
  // The drive source needs the home folder from the layout, so it has to be made before the layout
  // is moved into the service on the next line. Folding this call into that argument list would
  // leave the order of the read and the move open.
  auto drives = platform_->driveSource(layout->homeFolder());
  return modules_->deviceCare.storageInsightService(std::move(layout), platform_->fileSystem(),
                                                    std::move(drives));
}

std::unique_ptr<StorageReclaimService> ControllerComponentFactory::storageReclaimService() {
  // A layout is made just to resolve the home folder, by the same route as in
  // storageInsightService, so that measuring and reclaiming work from the same folder. The
  // temporary lives until the whole call has finished.
  return modules_->deviceCare.storageReclaimService(
      platform_->storageLayout(settings_.homeFolder)->homeFolder());
}

std::unique_ptr<StorageRelocationService> ControllerComponentFactory::storageRelocationService() {
  // The root comes from the platform alone; homeFolder from the settings is not passed, so a
  // scratch home folder given there plays no part in this call.
  return modules_->deviceCare.storageRelocationService(platform_->relocationRoot());
}

std::function<QCoro::Task<void>(std::string)> ControllerComponentFactory::storagePathRevealer() {
  return modules_->deviceCare.storagePathRevealer();
}

std::unique_ptr<DesktopUpdateService> ControllerComponentFactory::desktopUpdateService() {
  return modules_->updates.desktopUpdateService();
}

std::unique_ptr<LocalNotificationService> ControllerComponentFactory::localNotificationService() {
  BinaryMessenger* messenger = settings_.messenger;
  // Without a messenger there is no channel to call, so the result is null and callers must test
  // it before use.
  if (!messenger) return nullptr;
  // The lambda captures the messenger pointer and not the factory, so the service can outlive the
  // factory but not the messenger.
  return std::make_unique<LocalNotificationService>(
      [messenger](std::string method, Json arguments) {
        return invokeNotificationChannel(messenger, std::move(method), std::move(arguments));
      });
}

std::unique_ptr<WeeklyReportService> ControllerComponentFactory::weeklyReportService() {
  return modules_->monitoring.weeklyReportService();
}

std::unique_ptr<ConnectionMonitorService> ControllerComponentFactory::connectionMonitorService() {
  // The monitor receives a connection test runner of its own, made by a fresh call, so its runs
  // and its progress listener stay apart from those of a runner handed out earlier.
  return modules_->monitoring.connectionMonitorService(connectionTestService());
}

std::unique_ptr<NetworkIntelligenceFacade> ControllerComponentFactory::networkIntelligenceFacade() {
  return modules_->monitoring.networkIntelligenceFacade();
}

std::unique_ptr<ConnectionPriorityService> ControllerComponentFactory::connectionPriorityService() {
  return modules_->trafficControl.connectionPriorityService();
}

std::unique_ptr<UploadLagCheck> ControllerComponentFactory::uploadLagCheck() {
  return modules_->diagnostics.uploadLagCheck();
}

std::unique_ptr<AdminRelaunchService> ControllerComponentFactory::adminRelaunchService() {
  return modules_->elevation.adminRelaunchService();
}

std::shared_ptr<NativeHopProbe> ControllerComponentFactory::nativeHopProbe() {
  // The probe is made on the first request and then kept, so the path monitor, the queue locator,
  // the router probe and the stall checks all work with one object. Returning a shared_ptr lets a
  // service keep it alive after the factory is gone. If the platform returned null, the next call
  // would ask again.
  if (!hopProbe_) hopProbe_ = platform_->hopProbe();
  return hopProbe_;
}

}  // namespace lanternwick
