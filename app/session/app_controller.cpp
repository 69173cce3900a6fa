/*
 * Builds the services and part controllers of the application, connects them through callbacks and
 * runs start-up. The constructor gets the services from the factory in a fixed order and queues
 * initialize() for a later turn of the event loop. initialize() runs initializeGuarded(), records
 * a failure if there is one, and calls startUpFollowUp() on either outcome. Changes reach the
 * screens through _safeNotify(), and detached tasks go through startBackground(), which counts
 * them in backgroundWork_.
 */
#include "app/session/app_controller.h"
#include "app/features/connection_test/connection_test_components.h"
#include "app/features/device_care/smart_care_service.h"
#include "app/features/diagnostics/diagnostics_components.h"
#include "app/features/diagnostics/router_check_controller.h"
#include "app/features/gaming/crash_analysis_controller.h"
#include "app/features/gaming/gaming_components.h"
#include "app/features/monitoring/monitoring_components.h"
#include "app/features/support/support_bundle_service.h"
#include "app/features/support/support_bundle_uploader.h"
#include "app/features/system_settings/system_settings_components.h"
#include "app/features/traffic_control/traffic_control_components.h"
#include "app/features/traffic_control/traffic_control_controller.h"

#include "app/core/background_work.h"
#include "app/core/signal_wait.h"
#include "app/l10n/app_strings.h"
#include "app/platform/platform_capabilities.h"
#include "app/session/app_controller_support.h"
#include "app/session/desktop_status_bridge.h"
#include "app/session/views/controller_views.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace lanternwick {

// Members are initialised in the order the class declares them, not the order written here, so
// factory_ must be declared before clock_, which is read through it. A part that dereferences a
// service must be built after that service. Callbacks that capture `this` may name members built
// later, as long as nothing calls them before those exist.
AppController::AppController(AppControllerEnvironment environment,
                             std::unique_ptr<ControllerComponentFactory> factory)
    : env_(std::move(environment)),
      factory_(std::move(factory)),
      clock_(*factory_->settings().clock),
      systemSettings_(std::make_unique<SystemSettingsComponents>()),
      testServices_(std::make_unique<ConnectionTestComponents>()),
      diagnosticsServices_(std::make_unique<DiagnosticsComponents>()),
      gamingServices_(std::make_unique<GamingComponents>()),
      monitoringServices_(std::make_unique<MonitoringComponents>()) {
  ControllerComponentFactory& f = *factory_;
  if (f.settings().messenger) trayChannel_ = std::make_unique<TrayChannel>(*f.settings().messenger);

  // The components, in their fixed order of construction.
  f.willBuild("MacosCommandService");
  systemSettings_->macosCommands = f.macosCommandService();
  f.willBuild("SpeedTestHeroStore");
  testServices_->heroStore = f.speedTestHeroStore();
  f.willBuild("OsSettingsApiClient");
  systemSettings_->osSettingsApi = f.osSettingsApiClient();
  f.willBuild("ConnectionTestService");
  testServices_->runner = f.connectionTestService();
  f.willBuild("ConnectionHistoryStore");
  testServices_->historyStore = f.connectionHistoryStore();
  connectionTest_ = std::make_unique<ConnectionTestController>(
      *testServices_->historyStore, *testServices_->heroStore, clock_,
      [this] { return lastSmartCareScanTime(); });
  f.willBuild("WindowsCommandService");
  systemSettings_->windowsCommands = f.windowsCommandService();
  f.willBuild("SettingsBackupService");
  systemSettings_->settingsBackup = f.settingsBackupService(*systemSettings_->windowsCommands);
  f.willBuild("SupportBundleService");
  supportBundles_ = f.supportBundleService();
  f.willBuild("SupportBundleUploader");
  supportBundleUploader_ = f.supportBundleUploader();
  f.willBuild("AppStateService");
  appState_ = f.appStateService();
  f.willBuild("NetworkDiagnosticsService");
  diagnosticsServices_->diagnostics = f.networkDiagnosticsService();
  f.willBuild("LatencyLocalizationService");
  diagnosticsServices_->localization = f.latencyLocalizationService();
  f.willBuild("GameDetectionService");
  gamingServices_->gameDetection = f.gameDetectionService();
  f.willBuild("FileGameEndpointConsentStore");
  gamingServices_->endpointConsentStore = f.gameEndpointConsentStore();
  f.willBuild("FileTelemetryPreferenceStore");
  gamingServices_->portSharingStore = f.gamePortSharingStore();
  f.willBuild("FileAdminLaunchPreferenceStore");
  adminLaunchPreference_ = f.adminLaunchPreferenceStore();
  adminRelaunch_ = f.adminRelaunchService();
  f.willBuild("FileMachineConsentStore");
  systemEventLogConsentStore_ = f.machineConsentStore(MachineCapability::systemEventLog);
  f.willBuild("FileMachineConsentStore");
  networkStackStatusConsentStore_ = f.machineConsentStore(MachineCapability::networkStackStatus);
  f.willBuild("NetworkQualityReader");
  diagnosticsServices_->networkQuality = f.networkQualityReader();
  f.willBuild("WindowsTransferActivityReader");
  diagnosticsServices_->transferActivity = f.windowsTransferActivityReader();
  f.willBuild("LinuxQdiscReader");
  diagnosticsServices_->qdiscReader = f.linuxQdiscReader();
  // Consent and the newest test time are passed as functions, so each question gets the current
  // value and not the one at construction.
  networkStack_ = std::make_unique<NetworkStackController>(
      *diagnosticsServices_->transferActivity, *diagnosticsServices_->qdiscReader,
      NetworkStackController::Dependencies{
          platform().windows(),
          [this] { return networkStackStatusConsent_ == MachineConsent::granted; },
          [this]() -> std::optional<DateTime> {
            const auto newest = lastResult();
            return newest ? std::optional<DateTime>(newest->timestamp) : std::nullopt;
          },
          [this] { _safeNotify(); }});
  f.willBuild("WindowsUdpDiscovery");
  gamingServices_->udpDiscovery = f.windowsUdpDiscovery();
  f.willBuild("GameServerProbeService");
  gamingServices_->serverProbe = f.gameServerProbeService();
  f.willBuild("ProcessManagerService");
  systemSettings_->processManager = f.processManagerService();
  f.willBuild("PowerPlanService");
  systemSettings_->powerPlan = f.powerPlanService();
  f.willBuild("PingMonitorService");
  monitoringServices_->pingMonitor = f.pingMonitorService();
  f.willBuild("GamingSessionService");
  gamingServices_->sessions = f.gamingSessionService();
  gamingServices_->bandwidthAppLister = f.bandwidthAppLister();
  gaming_ = std::make_unique<GamingController>(
      *gamingServices_->gameDetection, *gamingServices_->sessions,
      *monitoringServices_->pingMonitor, *gamingServices_->endpointConsentStore,
      *gamingServices_->bandwidthAppLister, clock_, gamingHost());
  buildServerDiscovery(f);
  f.willBuild("CrashLogService");
  // The event log reader is the crash log service's; the AI doctor's evidence reads it too.
  gamingServices_->eventLogReader = f.eventLogReader();
  gamingServices_->crashLogs = f.crashLogService(*gamingServices_->eventLogReader);
  f.willBuild("CrashAnalysisApiClient");
  gamingServices_->crashAnalysis = f.crashAnalysisApiClient();
  crashAnalysisMembers_ = std::make_unique<CrashAnalysisController>(
      *gamingServices_->crashLogs, *gamingServices_->crashAnalysis, crashAnalysisHost());
  f.willBuild("TrendAnalysisApiClient");
  monitoringServices_->trendAnalysis = f.trendAnalysisApiClient();
  f.willBuild("CityStatsService");
  cityStatsService_ = f.cityStatsService();
  resultSync_ = std::make_unique<ResultSyncController>(env_.resultUpload, *cityStatsService_);
  f.willBuild("TelemetryRedactor");
  evidenceRedactor_ = f.evidenceRedactor();
  f.willBuild("IncidentRecorder");
  monitoringServices_->incidentRecorder = f.incidentRecorder();
  f.willBuild("FileIncidentStore");
  monitoringServices_->incidentStore = f.incidentStore();
  f.willBuild("FileSymptomMarkerStore");
  monitoringServices_->symptomMarkerStore = f.symptomMarkerStore();
  f.willBuild("LaunchAtLoginService");
  launchAtLogin_ = f.launchAtLoginService();
  f.willBuild("FileLaunchAtLoginPreferenceStore");
  launchAtLoginStore_ = f.launchAtLoginPreferenceStore();
  f.willBuild("AdaptiveTrafficController");
  trafficServices_ = f.trafficControl(trafficControlHooks());
  // Subscription 1: as soon as the traffic-priority controller exists.
  trafficServices_->adaptiveTraffic->addListener([this] { _safeNotify(); });
  // Every change of the upload limiter rebuilds the screens.
  trafficServices_->uploadShaper->addListener([this] { _safeNotify(); });
  f.willBuild("PathMonitorService");
  pathMonitor_ = f.pathMonitorService();
  pathMonitorGroup_ = std::make_unique<PathMonitorController>(pathMonitorDependencies());
  f.willBuild("EcnPathCheck");
  diagnosticsServices_->ecnPathCheck = f.ecnPathCheck();
  f.willBuild("QueueLocator");
  diagnosticsServices_->queueLocator = f.queueLocator();
  // The first hook is true during a connection test or a network quality reading. The suspend and
  // resume hooks use connectionMonitor, which is created further down; they look it up when
  // called, so they must not run before then.
  queueLocatorGroup_ = std::make_unique<QueueLocatorController>(
      *diagnosticsServices_->queueLocator,
      QueueLocatorController::Dependencies{
          [this] { return isTesting() || isReadingNetworkQuality_; },
          [this] { monitoringServices_->connectionMonitor->suspendForMeasurement(); },
          [this] { monitoringServices_->connectionMonitor->resumeAfterMeasurement(); },
          QueueLocatorController::systemResolveIpv4, QueueLocatorController::systemDeviceHasIpv4,
          [this](std::string name, Json properties) {
            sendEvent(std::move(name), std::move(properties));
          },
          [this] { _safeNotify(); }});
  f.willBuild("RouterProbe");
  diagnosticsServices_->routerProbe = f.routerProbe();
  f.willBuild("GatewayStallCheck");
  diagnosticsServices_->gatewayStallCheck = f.gatewayStallCheck();
  // trafficControl_ is still null at this point. The refresh hook may name it because it is looked
  // up at the call, after the constructor has built it.
  routerCheckGroup_ = std::make_unique<RouterCheckController>(
      *diagnosticsServices_->routerProbe, *diagnosticsServices_->gatewayStallCheck,
      RouterCheckController::Dependencies{
          [this] { return isTesting(); },
          [this] { startBackground(trafficControl_->refreshNetworkLinks()); },
          [this](std::string name, Json properties) {
            sendEvent(std::move(name), std::move(properties));
          },
          [this] { _safeNotify(); }});
  f.willBuild("EcnServerCheck");
  diagnosticsServices_->ecnServerCheck = f.ecnServerCheck();
  // The error hook sets lastError_ without notifying, unlike setLastError(), so the new text shows
  // with the next notification.
  diagnosticsGroup_ = std::make_unique<DiagnosticsController>(
      *diagnosticsServices_->diagnostics, *diagnosticsServices_->ecnPathCheck,
      *diagnosticsServices_->ecnServerCheck, clock_,
      DiagnosticsControllerHooks{
          [this] { _safeNotify(Change::other); },
          [this](std::optional<std::string> error) { lastError_ = std::move(error); },
          [this](std::string name, Json properties, std::string severity) {
            sendEvent(std::move(name), std::move(properties), std::move(severity));
          },
          [this](std::exception_ptr error, Json context) {
            reportError(std::move(error), std::move(context));
          }});
  f.willBuild("WindowsNetworkEventService");
  monitoringServices_->networkEvents = f.windowsNetworkEventService();
  f.willBuild("NetworkPathService");
  diagnosticsServices_->networkPath = f.networkPathService();
  f.willBuild("SmartCareFacade");
  {
    // The scan never starts a connection test; the runner is bound for completeness.
    SmartCareService::TestRunner testRunner = []() -> QCoro::Task<ConnectionTestResult> {
      throw std::runtime_error("the health scan does not start connection tests");
      // Never reached, but the keyword makes this lambda a coroutine: the exception is kept in the
      // task and surfaces when the task is awaited, not at the call.
      co_return ConnectionTestResult{};
    };
    SmartCareService::DiagnosticsRunner diagnosticsRunner = [this] {
      return diagnosticsServices_->diagnostics->runAll();
    };
    smartCare_ = f.smartCareFacade(std::move(testRunner), std::move(diagnosticsRunner));
  }
  f.willBuild("StorageInsightService");
  {
    StorageController::Hooks hooks;
    hooks.notify = [this] { _safeNotify(); };
    hooks.saveState = [this] { return _saveStateOrThrow(); };
    hooks.setLastError = [this](UserFailure failure) { lastError_ = std::move(failure); };
    hooks.reveal = f.storagePathRevealer();
    // The storage part gets a function for the insight service and can have it made when needed,
    // while the reclaim and relocation services are created here. The bare pointer is usable only
    // as long as factory_ lives.
    ControllerComponentFactory* factory = factory_.get();
    storage_ = std::make_unique<StorageController>(
        [factory] { return factory->storageInsightService(); }, f.storageReclaimService(),
        f.storageRelocationService(), env_.storageExplanation, std::move(hooks), clock_);
  }
  f.willBuild("DesktopUpdateService");
  updates_ = f.desktopUpdateService();
  f.willBuild("LocalNotificationService");
  notifications_ = f.localNotificationService();
  f.willBuild("WeeklyReportService");
  monitoringServices_->weeklyReports = f.weeklyReportService();
  f.willBuild("ConnectionMonitorService");
  monitoringServices_->connectionMonitor = f.connectionMonitorService();
  f.willBuild("NetworkIntelligenceFacade");
  monitoringServices_->networkIntelligence = f.networkIntelligenceFacade();
  trafficServices_->priority = f.connectionPriorityService();
  trafficControl_ =
      std::make_unique<TrafficControlController>(*trafficServices_, *this, trafficControlHost());
  // The optimisation, change ledger and Boost members over the services above; every change of
  // the ledger or of Boost rebuilds the screens.
  optimization_ = std::make_unique<OptimizationController>(
      *systemSettings_->windowsCommands, *systemSettings_->settingsBackup,
      *systemSettings_->osSettingsApi, f.settings().supportFolder, const_cast<Clock&>(clock_),
      optimizationHooks(), boostHostHooks());
  optimization_->changes().addListener([this] { _safeNotify(); });
  optimization_->boost().addListener([this] { _safeNotify(); });
  systemSettings_->macosFixes = std::make_unique<MacosFixService>(
      f.runner(), *systemSettings_->macosCommands, macosSystemNameLookup());
  const SystemPlatform* system = &platform();
  optimization_->setMacosFixes(*systemSettings_->macosCommands, *systemSettings_->macosFixes,
                               [system] { return system->system() == TargetPlatform::macos; });

  // Subscriptions 3 and 4 (monitor alerts and checks, incidents) and 6 and 7 (the live-incident
  // monitor) are the monitoring members'; subscription 2 (path-run updates) is the path monitor
  // part's, made when it was built above. 5: progress of the connection test service.
  monitoring_ = std::make_unique<MonitoringController>(
      MonitoringServices{
          *monitoringServices_->pingMonitor, env_.liveIncidents.get(),
          *monitoringServices_->connectionMonitor, *monitoringServices_->incidentRecorder,
          *monitoringServices_->incidentStore, *monitoringServices_->symptomMarkerStore,
          *monitoringServices_->networkEvents, *monitoringServices_->weeklyReports,
          *monitoringServices_->trendAnalysis, *monitoringServices_->networkIntelligence},
      monitoringHost(), clock_);
  aiDoctor_ = std::make_unique<AiDoctorController>(env_.diagnosticChat, aiDoctorHost());
  // The progress is stored before the screens are told, so a listener that reads it back gets the
  // new step. connectionTest_ must exist by the time the first progress arrives.
  testServices_->runner->setProgressListener([this](const ConnectionTestProgress& progress) {
    connectionTest_->setProgress(progress);
    _safeNotify(Change::testProgress);
  });
  buildViews();

  // Counted as background work from now on, so waiting for an idle controller covers it.
  ++backgroundWork_;
  // This object is the context of the queued call. If the controller is destroyed before the event
  // loop gets to it, Qt drops the call along with firstRun_, and the lambda does not run on a dead
  // `this`.
  firstRun_ = std::make_unique<QObject>();
  QMetaObject::invokeMethod(
      firstRun_.get(),
      [this] {
        // The count drops and startBackground() raises it again within one turn of the event loop,
        // so code waiting in another turn does not take the controller for idle in between.
        --backgroundWork_;
        startBackground(initialize());
      },
      Qt::QueuedConnection);
}

AppController::~AppController() = default;

const SystemPlatform& AppController::platform() const {
  return factory_->platform();
}

bool AppController::hasHopProbe() const {
  return factory_->nativeHopProbe() != nullptr;
}

bool AppController::updateTimerActive() const {
  return updateTimer_ && updateTimer_->isActive();
}

// Hands on a reference to the ping monitor's own text; copy it if it must outlast a change of the
// target.
const std::string& AppController::livePingTarget() const {
  return monitoringServices_->pingMonitor->target();
}

std::optional<std::string> AppController::lastError() const {
  if (!lastError_) return std::nullopt;
  return lastError_->message;
}

void AppController::setLastError(std::optional<std::string> text) {
  lastError_ = std::move(text);
  _safeNotify();
}

void AppController::setPreviousCrash(std::optional<UncleanShutdown> crash) {
  previousCrash_ = std::move(crash);
  _safeNotify();
}

void AppController::dismissCloseRequest() {
  if (!closeRequested_) return;
  closeRequested_ = false;
  _safeNotify();
}

// ---- Notification, background work, telemetry ------------------------------------------------

void AppController::_safeNotify(Changes what) {
  // Runs before the listeners, so what it updates is already in place when they read the
  // controller.
  _syncChangeSessions();
  notifyListeners(what);
}

// A QCoro task starts at its call, so `task` has already run up to its first suspension when it
// arrives here. The count goes up before trackBackground() is called, because a task that is
// already finished would otherwise lower it first.
void AppController::startBackground(QCoro::Task<void> task) {
  ++backgroundWork_;
  startDetached(trackBackground(std::move(task)));
}

QCoro::Task<void> AppController::trackBackground(QCoro::Task<void> task) {
  // The destructor lowers the count on every way out, including an exception from the awaited
  // task. Without it one failed task would keep the controller busy for good.
  struct Done {
    int& count;
    ~Done() { --count; }
  } done{backgroundWork_};
  co_await std::move(task);
}

void AppController::sendEvent(std::string name, Json properties, std::string severity) {
  // Telemetry never fails and nobody waits for it.
  auto sending = env_.telemetry->event(std::move(name), std::move(properties), std::move(severity));
  // Letting go of a QCoro task does not cancel it, so the event can still go out after the return.
  // backgroundWork_ does not count it: an idle controller may still have an event on its way.
  static_cast<void>(sending);
}

void AppController::reportError(std::exception_ptr error, Json context) {
  auto sending =
      env_.telemetry->error(TelemetryError::from(error), std::nullopt, false, std::move(context));
  static_cast<void>(sending);
}

// ---- initialize ------------------------------------------------------------------------------

QCoro::Task<void> AppController::initialize() {
  if (platform().windows()) {
    // A head start only: initializeGuarded() calls load() again and awaits it before it feeds in
    // past results.
    startBackground(trafficControl_->adaptiveTraffic().load());
    startBackground(trafficControl_->refreshHelperStatus());
    startBackground(trafficControl_->refreshNetworkLinks());
  }
  initializing_ = true;
  lastError_.reset();
  _safeNotify();

  // The exception is carried out of the catch block so that recording it can have a try of its
  // own.
  std::exception_ptr failure;
  try {
    co_await initializeGuarded();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      initializationFailure_ = errorText(failure);
      lastError_ = *initializationFailure_;
      sendEvent("app.initialization_failed", Json::object(), "error");
      reportError(failure, Json{{"operation", "initialize"}});
    } catch (...) {
      // Reached when recording the failure throws as well. Start-up is still closed in the same
      // order as below before the exception goes on; otherwise initializing_ could stay true and
      // the follow-up would be skipped.
      initializing_ = false;
      _safeNotify();
      startUpFollowUp();
      throw;
    }
  }
  initializing_ = false;
  _safeNotify();
  startUpFollowUp();
}

// Loads the stores, tells the screens, then does the remaining steps with pauses between them. An
// exception that leaves this method skips all steps after it and is recorded by initialize() as a
// start-up failure.
QCoro::Task<void> AppController::initializeGuarded() {
  sendEvent("app.launched");
  _startNetworkPathWatch();

  // Started now, awaited further down.
  auto telemetryRead = readTelemetryEnabled();
  // Because QCoro tasks run from the call on, these reads overlap with the loading below. An
  // exception in one is held in its task and appears at the co_await.
  auto endpointConsentRead = gaming_->loadConsent();
  auto portSharingRead = gamingServices_->portSharingStore->isEnabled();
  auto eventLogConsentRead = systemEventLogConsentStore_->read();
  auto stackConsentRead = networkStackStatusConsentStore_->read();
  auto incidentsLoad = _loadIncidents();

  // Nothing below waits for these four tasks, so later steps must not count on their results.
  startBackground(loadLaunchAtLogin());
  startBackground(restorePathRunsThenNotify());
  startBackground(loadSymptomMarker());
  startBackground(_loadSpeedTestHeroExperiment());

  if (!stateLoaded_) {
    if (env_.anonymousResults) {
      settings_.contributeAnonymousResults = env_.anonymousResults->contributeAnonymousResults();
    }
    // State and history are tried separately: if the state cannot be loaded, that is reported and
    // the history is still read.
    try {
      co_await _loadState();
    } catch (...) {
      reportError(std::current_exception(), Json{{"operation", "load_state"}});
    }
    try {
      co_await _loadConnectionHistory();
    } catch (...) {
      reportError(std::current_exception(), Json{{"operation", "load_state"}});
    }
  }

  co_await std::move(incidentsLoad);
  co_await optimization_->changes().load();

  if (platform().windows()) {
    AdaptiveTrafficController& adaptive = trafficControl_->adaptiveTraffic();
    // Awaited before the loop below, so loading is finished when past results are added.
    co_await adaptive.load();
    std::vector<const ConnectionTestResult*> measured;
    for (const auto& result : connectionTest_->connectionHistory()) {
      // These pointers refer to results in the history and hold only while that list is unchanged.
      // There is no co_await before their last use, so no other task can change it meanwhile; keep
      // it that way.
      if (result.measurementMethod) measured.push_back(&result);
    }
    // Takes the last twelve measured results: 30 of them give first = 18 and replay indexes 18 to
    // 29, while 5 give first = 0 and replay them all.
    const std::size_t first = measured.size() > 12 ? measured.size() - 12 : 0;
    for (std::size_t i = first; i < measured.size(); ++i) {
      adaptive.record(*measured[i], *measured[i]->measurementMethod, true, false);
    }
  }

  // Comes after _loadState(), so the answer of the telemetry service replaces whatever the setting
  // held by then.
  settings_.telemetryEnabled = co_await std::move(telemetryRead);
  // Must follow the assignment above, which would overwrite a telemetry setting made here.
  if (settings_.betaFeaturesEnabled) co_await _enforceBetaTelemetry();

  // These awaits have no try around them, so an exception from one of the reads ends start-up
  // here.
  co_await std::move(endpointConsentRead);
  gamePortSharing_ = co_await std::move(portSharingRead);
  systemEventLogConsent_ = co_await std::move(eventLogConsentRead);
  networkStackStatusConsent_ = co_await std::move(stackConsentRead);

  // Cleared before the slower steps, so the screens can leave their start-up state as soon as the
  // stores are loaded. initialize() clears it again for runs that fail earlier.
  initializing_ = false;
  _safeNotify();
  // The rest of start-up runs in turns of the event loop of its own: the notification above
  // builds Home for the loaded stores, and with every step after it in the same turn the window
  // neither painted nor answered for about 100 ms with full stores.
  co_await sleepFor(std::chrono::milliseconds(0));

  if (canSyncPreferences()) startBackground(syncProfilePreferences());

  co_await fetchRecommendations();
  co_await detectCurrentSettings();
  co_await _importEarlierBackup();
  // Needs the ledger loaded further up, and comes after the current settings are detected and the
  // earlier backup is imported. Skipped when the ledger is already reconciled.
  if (!optimization_->changes().reconciled()) optimization_->reconcileChanges();
  // ignoreValue drops the task's result, since startBackground() takes tasks that return nothing.
  startBackground(ignoreValue(refreshElevation()));
  if (platform().windows())
    elevation_.alwaysRunAsAdmin = co_await adminLaunchPreference_->isEnabled();
  co_await _loadBackupAvailability();
  _recomputeStatus();
  co_await sleepFor(std::chrono::milliseconds(0));

  sendEvent("app.initialized");

  startBackground(ignoreValue(checkForUpdates(true)));
  if (updateTimer_) updateTimer_->stop();
  updateTimer_ = std::make_unique<QTimer>();
  // 43,200 seconds are 12 hours.
  updateTimer_->setInterval(std::chrono::seconds(43'200));
  // The timer is also the context object, so the connection ends with it and cannot outlive the
  // controller that owns it.
  QObject::connect(updateTimer_.get(), &QTimer::timeout, updateTimer_.get(),
                   [this] { startBackground(ignoreValue(checkForUpdates(true))); });
  updateTimer_->start();

  _startGameDetection();
  if (platform().windows()) startBackground(trafficControl_->resumeUploadShaper());
  startBackground(refreshNetworkDevices());
  co_await sleepFor(std::chrono::milliseconds(0));
  co_await _syncMonitoring();
  co_await sleepFor(std::chrono::milliseconds(0));
  co_await _maybeDeliverWeeklyReport();
  // Both conditions must hold: with a single result in the history the setting starts no test.
  if (settings_.runTestOnLaunch && connectionHistory().empty()) {
    startBackground(runConnectionTest());
  }
}

// Runs once per controller, after success or failure. The flag is set before any work, so another
// call returns at once.
void AppController::startUpFollowUp() {
  if (followUpDone_) return;
  followUpDone_ = true;
  if (!notificationPermissionRequested_) {
    notificationPermissionRequested_ = true;
    startBackground(requestNotificationPermission());
  }
  // After a successful start-up this and the weekly report have already run in
  // initializeGuarded(), so both must stand being run twice in a row.
  startBackground(_syncMonitoring());
  startBackground(_maybeDeliverWeeklyReport());
  // Covers a start-up that failed before its own sync; a time in preferencesSyncedAt_ means there
  // is nothing to catch up on.
  if (canSyncPreferences() && !preferencesSyncedAt_) startBackground(syncProfilePreferences());
  _syncRemoteCommands();
  _safeNotify();
}

QCoro::Task<void> AppController::requestNotificationPermission() {
  if (!notifications_) co_return;
  try {
    co_await notifications_->requestPermission();
  } catch (...) {
    // Without an answer notifications are simply not shown.
  }
}

QCoro::Task<bool> AppController::readTelemetryEnabled() {
  // Taken before the first suspension, so a failed read returns the setting as it was when the
  // read began.
  const bool current = settings_.telemetryEnabled;
  try {
    co_return co_await env_.telemetry->isEnabled();
  } catch (...) {
    co_return current;
  }
}

QCoro::Task<void> AppController::loadLaunchAtLogin() {
  try {
    launchAtLoginPreference_ = co_await launchAtLoginStore_->load();
    launchAtLoginEnabled_ = co_await launchAtLogin_->isEnabled();
    // Both values are in place before the screens are told and before _syncLaunchAtLogin() runs.
    // An exception from either read skips both steps.
    _safeNotify();
    co_await _syncLaunchAtLogin();
  } catch (...) {
    // The switch keeps showing what it showed.
  }
}

QCoro::Task<void> AppController::restorePathRunsThenNotify() {
  try {
    co_await pathMonitor_->restore();
    _safeNotify();
  } catch (...) {
  }
}

QCoro::Task<void> AppController::loadSymptomMarker() {
  // Passed as a function, so the flag can be asked again after the load has suspended, when the
  // marker may have been touched meanwhile. The local stays alive in this coroutine's frame until
  // the await ends.
  auto touched = [this] { return symptomMarkerTouched_; };
  auto load = monitoring_->loadSymptomMarker(touched);
  co_await std::move(load);
}

// Does nothing without a notification service. An exception from show() reaches the caller that
// awaits this, whereas requestNotificationPermission() swallows its own.
QCoro::Task<void> AppController::showNotification(std::string title, std::string body) {
  if (!notifications_) co_return;
  co_await notifications_->show(std::move(title), std::move(body));
}

}  // namespace lanternwick
