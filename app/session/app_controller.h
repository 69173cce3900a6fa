#pragma once

#include "app/core/change_notifier.h"
#include "app/core/clock.h"
#include "app/core/date_time.h"
#include "app/core/serial_task_queue.h"
#include "app/features/ai_doctor/ai_doctor_controller.h"
#include "app/features/connection_test/connection_test_controller.h"
#include "app/features/connection_test/connection_test_ports.h"
#include "app/features/connection_test/connection_test_progress.h"
#include "app/features/connection_test/network_health_score.h"
#include "app/features/connection_test/quick_stats.h"
#include "app/features/connection_test/speed_test_hero_experiment.h"
#include "app/features/device_care/device_care_state.h"
#include "app/features/device_care/storage_controller.h"
#include "app/features/diagnostics/diagnostics_controller.h"
#include "app/features/diagnostics/network_stack_controller.h"
#include "app/features/diagnostics/queue_locator_controller.h"
#include "app/features/elevation/elevation_state.h"
#include "app/features/reports/report_brand.h"
#include "app/features/result_sync/result_sync_controller.h"
#include "app/features/system_settings/optimization_controller.h"
#include "app/features/system_settings/optimization_status.h"
#include "app/features/telemetry/unclean_shutdown.h"
#include "app/features/updates/desktop_update_service.h"
#include "app/platform/launch_at_login_preference.h"
#include "app/platform/launch_at_login_service.h"
#include "app/records/connection_test_models.h"
#include "app/session/app_controller_environment.h"
#include "app/session/app_preferences.h"
#include "app/session/app_state_models.h"
#include "app/session/controller_component_factory.h"
#include "app/session/machine_consent.h"

#include "app/features/gaming/gaming_controller.h"
#include "app/features/monitoring/monitoring_controller.h"
#include "app/features/path_monitor/path_monitor_controller.h"
#include "app/l10n/user_failure.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;
class QTimer;

namespace lanternwick {

class CrashAnalysisController;
class RouterCheckController;
class SmartCareFacade;
class SupportBundleService;
class SupportBundleUploader;
class TrayChannel;
class WindowsEvidenceService;
class TrafficControlController;
struct CrashAnalysisHost;
class AccountViewModel;
class AiDoctorViewModel;
class DeviceCareViewModel;
class DiagnosticsViewModel;
class ElevationViewModel;
class FixViewModel;
class GamingViewModel;
class HomeViewModel;
class PathMonitorViewModel;
class RouterCheckViewModel;
class SettingsViewModel;
class UpdatesViewModel;
class WatchViewModel;
struct ControllerViews;
struct ConnectionTestComponents;
struct DiagnosticsComponents;
struct GamingComponents;
struct MonitoringComponents;
struct SystemSettingsComponents;
struct TrafficControlComponents;
struct TrafficControlHooks;
struct TrafficControlHost;

// The one object through which the screens, the tray and remote commands reach the
// application's logic. It owns every service for the life of the process, and every change of
// what it shows ends with one notification. Everything runs on the UI thread. The feature
// screens see it only through the view models it hands out (`homeView()` ...).
class AppController : public ChangeNotifier {
 public:
  // Builds the components in their fixed order and starts `initialize` without waiting: the
  // first run begins from the event loop, so constructing reads no file and sends nothing.
  AppController(AppControllerEnvironment environment,
                std::unique_ptr<ControllerComponentFactory> factory);
  ~AppController() override;

  ListenerId addListener(Listener listener) override;
  // A listener for every change alike.
  ListenerId addListener(std::function<void()> listener);
  void removeListener(ListenerId id) override { ChangeNotifier::removeListener(id); }

  // ---- The feature screens' view models (app/session/views/) --------------------------------
  // Each screen reads its feature through one of these; their listeners are the controller's.
  HomeViewModel& homeView();
  ElevationViewModel& elevationView();
  UpdatesViewModel& updatesView();
  DeviceCareViewModel& deviceCareView();
  GamingViewModel& gamingView();
  WatchViewModel& watchView();
  DiagnosticsViewModel& diagnosticsView();
  RouterCheckViewModel& routerCheckView();
  AiDoctorViewModel& aiDoctorView();
  SettingsViewModel& settingsView();
  AccountViewModel& accountView();
  PathMonitorViewModel& pathMonitorView();
  FixViewModel& fixView();

  // ---- Core --------------------------------------------------------------------------------
  QCoro::Task<void> initialize();

  bool initializing() const { return initializing_; }
  bool stateLoaded() const { return stateLoaded_; }
  // The English sentence of the last failure, as support bundles and telemetry carry it.
  std::optional<std::string> lastError() const;
  // The last failure with its code, which the screens word in the language shown.
  const std::optional<UserFailure>& lastFailure() const { return lastError_; }
  // The shell sets the crash description before it sends a bundle.
  void setLastError(std::optional<std::string> text);
  bool notificationPermissionRequested() const { return notificationPermissionRequested_; }
  const std::optional<DesktopUpdateResult>& updateResult() const { return updateResult_; }
  bool updateTimerActive() const;
  const std::optional<UncleanShutdown>& previousCrash() const { return previousCrash_; }
  // The text of a failed start-up until the shell has told it; `lastError` may be replaced by
  // then by any later operation.
  const std::optional<std::string>& initializationFailure() const { return initializationFailure_; }
  void acknowledgeInitializationFailure();
  // Set by the process entry right after construction.
  void setPreviousCrash(std::optional<UncleanShutdown> crash);
  const std::optional<std::string>& lastSupportBundlePath() const { return lastSupportBundlePath_; }
  const LaunchAtLoginPreference& launchAtLoginPreference() const;
  bool launchAtLoginEnabled() const { return launchAtLoginEnabled_; }
  bool alwaysRunAsAdmin() const { return elevation_.alwaysRunAsAdmin; }
  // Stores the choice in "run-as-admin.json"; it takes effect at the next start.
  QCoro::Task<void> setAlwaysRunAsAdmin(bool enabled);
  // Which system this is, and its pieces; the one answer every member and screen asks.
  const SystemPlatform& platform() const;
  // Whether the platform has the hop probe that the ECN, queue and router checks send with.
  bool hasHopProbe() const;
  bool closeRequested() const { return closeRequested_; }
  bool openHomeRequested() const { return openHomeRequested_; }
  bool openBoostRequested() const { return openBoostRequested_; }
  void clearOpenHomeRequested() { openHomeRequested_ = false; }
  void clearOpenBoostRequested() { openBoostRequested_ = false; }
  void dismissCloseRequest();
  bool overlayVisible() const { return overlayVisible_; }
  bool preferencesSyncing() const { return preferencesSyncing_; }
  const std::optional<DateTime>& preferencesSyncedAt() const { return preferencesSyncedAt_; }

  // Work started without waiting that has not ended yet.
  int backgroundWork() const { return backgroundWork_; }

  // ---- Settings of the state file and the account ------------------------------------------
  bool firstUseWarningAccepted() const { return firstUseWarningAccepted_; }
  bool showOnlyChanges() const { return settings_.showOnlyChanges; }
  const std::vector<std::string>& customSettingIds() const { return customSettingIds_; }
  bool gamingModeEnabled() const { return gamingModeEnabled_; }
  ProfileType selectedProfile() const { return selectedProfile_; }
  const std::vector<OperationEvent>& operationTimeline() const { return operationTimeline_; }
  const std::optional<BenchmarkResult>& lastBenchmark() const { return lastBenchmark_; }
  const std::vector<GamingSessionReport>& sessionHistory() const;
  bool autoOptimizeOnGameDetect() const { return settings_.autoOptimizeOnGameDetect; }
  bool autoSuspendProcesses() const { return settings_.autoSuspendProcesses; }
  bool autoPowerPlan() const { return settings_.autoPowerPlan; }
  bool notifyNetworkChanges() const { return settings_.notifyNetworkChanges; }
  bool notifyConnectionDegraded() const { return settings_.notifyConnectionDegraded; }
  bool notifyTestComplete() const { return settings_.notifyTestComplete; }
  bool runTestOnLaunch() const { return settings_.runTestOnLaunch; }
  bool confirmBeforeOptimization() const { return settings_.confirmBeforeOptimization; }
  bool reduceMotion() const { return settings_.reduceMotion; }
  bool compactLayout() const { return settings_.compactLayout; }
  bool betaFeaturesEnabled() const { return settings_.betaFeaturesEnabled; }
  bool closeToTray() const { return settings_.closeToTray; }
  bool closeToTrayDecided() const { return settings_.closeToTrayDecided; }
  int speedTestMaxConnections() const { return settings_.speedTestMaxConnections; }
  int speedTestDurationSeconds() const { return settings_.speedTestDurationSeconds; }
  bool speedTestAdaptive() const { return settings_.speedTestAdaptive; }
  bool monitoringEnabled() const { return settings_.monitoringEnabled; }
  const std::optional<std::string>& pendingOptimizationReview() const;
  const std::optional<ReportBrand>& reportBrand() const { return reportBrand_; }
  bool telemetryEnabled() const { return settings_.telemetryEnabled; }
  bool contributeAnonymousResults() const { return settings_.contributeAnonymousResults; }
  MachineConsent systemEventLogConsent() const { return systemEventLogConsent_; }
  MachineConsent networkStackStatusConsent() const { return networkStackStatusConsent_; }
  GameEndpointConsent gameEndpointConsent() const { return gaming_->consent(); }
  bool gamePortSharingEnabled() const { return gamePortSharing_; }
  const std::string& livePingTarget() const;

  AppPreferences portablePreferences() const;
  bool canSyncPreferences() const;
  QCoro::Task<void> syncProfilePreferences();
  void setRunTestOnLaunch(bool value);
  void setCompactLayout(bool value);
  void setReduceMotion(bool value);
  void setContributeAnonymousResults(bool value);
  QCoro::Task<void> setTelemetryEnabled(bool value);
  QCoro::Task<void> setPerformanceSharingEnabled(bool value);
  QCoro::Task<void> setBetaFeaturesEnabled(bool value);
  void setNotifyConnectionDegraded(bool value);
  void setConfirmBeforeOptimization(bool value);
  void setAutoSuspend(bool value);
  void setAutoPowerPlan(bool value);

  // ---- Connection test ---------------------------------------------------------------------
  // The connection test's state and its history-derived members; the members below forward.
  ConnectionTestController& connectionTest() { return *connectionTest_; }
  const ConnectionTestController& connectionTest() const { return *connectionTest_; }
  QCoro::Task<void> runConnectionTest();
  bool isTesting() const { return connectionTest_->isTesting(); }
  const std::optional<std::string>& lastTestError() const;
  const std::optional<ConnectionTestFailure>& lastTestFailure() const;
  const ConnectionTestProgress& testProgress() const;
  const std::vector<ConnectionTestResult>& connectionHistory() const;
  // The newest result; a new object after every append, even one with the same values.
  std::shared_ptr<const ConnectionTestResult> lastResult() const;
  const QuickStats& quickStats() const { return connectionTest_->quickStats(); }
  const std::optional<DateTime>& lastTestAt() const { return connectionTest_->lastTestAt(); }
  const std::optional<NetworkHealthScore>& healthScore() const;
  const std::vector<NetworkChangeNotice>& networkChangeNotices() const;
  const SpeedTestHeroExperiment& speedTestHero() const;
  QCoro::Task<void> loadCityStats();
  QCoro::Task<void> retryResultSync();
  // True only when the history was cleared and the state saved; a failure is the last error.
  QCoro::Task<bool> clearLocalHistory();
  void setSpeedTestAdaptive(bool value);
  SpeedTestHeroArm speedTestHeroArm() const { return speedTestHero().armInEffect(); }
  QCoro::Task<void> setSpeedTestHeroArm(SpeedTestHeroArm arm);

  // ---- AI doctor events --------------------------------------------------------------------
  // Reports an event of the AI doctor's screens (a flat property map); never fails the caller.
  void trackAiEvent(std::string name, Json properties = Json::object());

  // ---- AI doctor (app_controller_ai_doctor.cpp) ---------------------------------------------
  AiDoctorController& aiDoctor() { return *aiDoctor_; }
  // The on-demand tools' findings of the last half hour (app_controller_path_monitor.cpp).
  std::vector<std::string> pathEvidenceForAi() const;
  std::string redactMachineEvidence(const std::string& text) const;
  // The Windows assistance reports' service over the shared command runner, the crash-dump
  // search and the machine redactor (made when the panel opens).
  std::unique_ptr<WindowsEvidenceService> makeWindowsEvidenceService();
  // The assistance panel's UDP peer tool: a capture of its own (apart from the gaming
  // session's) and one echo per peer with a 5 s limit (made when the panel opens).
  std::function<QCoro::Task<std::string>(std::uint32_t pid)> makeWindowsUdpPeerTool();
  QCoro::Task<void> requestCopilotAnalysis(std::optional<std::string> question, std::string source);

  // ---- Support bundle, updates, window and tray requests, account --------------------------
  QCoro::Task<std::optional<std::string>> uploadSupportBundle();
  // Whether a bundle could be sent at all (a build without a support-intake address cannot).
  bool canSendSupportBundle() const;
  void acknowledgePreviousCrash();
  QCoro::Task<void> recordSectionVisit(std::string section);
  QCoro::Task<void> recordFeedbackEvent(std::string name, std::string screen);
  QCoro::Task<DesktopUpdateResult> checkForUpdates(bool publish = true);
  // The crash watchdog's session calls given by the process entry (may be empty in tests).
  const std::function<QCoro::Task<void>()>& watchdogEnd() const { return env_.watchdogEnd; }
  const std::function<QCoro::Task<void>()>& watchdogBegin() const { return env_.watchdogBegin; }
  // The process's installation identity store (null when the process entry gave none).
  const std::shared_ptr<DesktopBillingIdentityStore>& identityStore() const;
  // Ends the program through the main program ("exitApplication" on the tray channel); a
  // failure of the call is ignored.
  QCoro::Task<void> exitDesktopApp();
  LaunchAtLoginSupport launchAtLoginSupport() const;
  QCoro::Task<void> setLaunchAtLogin(bool enabled);
  QCoro::Task<void> setCloseToTray(bool value);
  void requestClose();
  QCoro::Task<void> resolveCloseRequest(bool toTray, bool remember);
  void requestOpenHome();
  void requestOpenBoost();
  void toggleOverlay();
  QCoro::Task<AccountDeletionResult> deleteAccount();

  // ---- Consent to read the system log ------------------------------------------------------
  bool systemLogConsentGranted() const;
  QCoro::Task<void> setSystemLogConsent(bool allow);

  // ---- Diagnostics, localization, network quality and ECN ---------------------------------
  bool ecnCheckOffered() const { return diagnosticsGroup_->ecnCheckOffered(); }
  // The platform's own network-quality test: none of this build's platforms has one.
  bool networkQualityOffered() const;
  QCoro::Task<void> runNetworkQuality();
  const std::optional<NetworkQualityResult>& networkQualityResult() const;

  // ---- Monitoring and incidents ------------------------------------------------------------
  MonitoringController& monitoring() { return *monitoring_; }
  const MonitoringController& monitoring() const { return *monitoring_; }
  QCoro::Task<void> setMonitoringEnabled(bool value);
  QCoro::Task<void> setLivePingTarget(std::string target);
  QCoro::Task<void> markSymptom();
  QCoro::Task<void> clearSymptomMarker();
  QCoro::Task<std::optional<std::string>> exportWeeklyReport();
  // The evidence report in the formats given (all three unless told); every file written.
  QCoro::Task<std::optional<std::vector<std::string>>> exportEvidenceReport(
      std::vector<ReportFormat> formats = {ReportFormat::html, ReportFormat::markdown,
                                           ReportFormat::csv});
  bool isExportingEvidenceReport() const { return monitoring_->isExportingEvidenceReport(); }
  bool canNotifyConnectionDegraded() const { return settings_.notifyConnectionDegraded; }

  bool isReadingNetworkQuality() const { return isReadingNetworkQuality_; }

  // ---- Network status read (its consent) --------------------------------------------------
  const NetworkStackController& networkStack() const { return *networkStack_; }
  // When the network path last changed after start-up; none until then.
  const std::optional<DateTime>& lastNetworkPathChangeAt() const {
    return monitoring_->lastNetworkChangeAt();
  }
  bool networkStackConsentGranted() const;
  QCoro::Task<void> setNetworkStackConsent(bool allow);
  QCoro::Task<void> readNetworkStackStatus();

  // ---- Device care: storage, monitors, health scan ------------------------------------------
  StorageController& storage() { return *storage_; }
  bool storageScanCancelRequested() const { return storage_->storageScanCancelRequested(); }
  QCoro::Task<std::optional<std::string>> exportSupportBundle();
  QCoro::Task<void> runSmartCare();

  // ---- Machine evidence (app_controller_router.cpp) ---------------------------------------
  bool canCollectSystemEventEvidence() const;
  // How far back, and how many Application and System log entries, the system events read.
  static constexpr int kSystemEventLookbackMinutes = 120;
  static constexpr int kSystemEventMaxEntries = 40;
  // Recent system events as redacted text; none without the user's consent or on a failure.
  QCoro::Task<std::optional<std::string>> collectSystemEventEvidence();

  // ---- Optimisation, changes, Boost and traffic control -------------------------------------
  OptimizationController& optimization() { return *optimization_; }
  const OptimizationController& optimization() const { return *optimization_; }
  bool isOptimizing() const { return optimization_->isOptimizing(); }
  bool isElevated() const { return elevation_.elevated; }
  // Applies the recommendations as one guarded change (see OptimizationController).
  QCoro::Task<void> optimizeNow(std::vector<SettingRecommendation> recommendations,
                                std::optional<std::string> trigger);
  void acceptFirstUseWarning();
  ChangesChipState changesChipState() const { return optimization_->chipState(); }
  // Traffic control: the helper service, the upload limiter, traffic and connection priority.
  TrafficControlController& trafficControl() { return *trafficControl_; }
  bool canApplySystemChanges() const;
  OptimizationStatus optimizationStatus() const { return optimization_->status(); }
  // ---- Gaming ------------------------------------------------------------------------------
  GamingController& gaming() { return *gaming_; }
  const GamingController& gaming() const { return *gaming_; }
  bool isGamingSessionActive() const { return gaming_->isGameSessionActive(); }
  std::optional<std::string> activeGameName() const { return gaming_->activeGameName(); }
  const ServerDiscoveryController& serverDiscovery() const { return *serverDiscovery_; }
  // Ends the running session from the tray; the game may keep running.
  QCoro::Task<void> endManualSession();
  QCoro::Task<void> setGamePortSharingEnabled(bool enabled);
  ChangesController& changesController() { return optimization_->changes(); }
  BoostController& boostController() { return optimization_->boost(); }

  // ---- Administrator rights ----------------------------------------------------------------
  // Asks whether the process has administrator rights, keeps the answer (notifying when it
  // changed) and returns it; false off Windows and when the check cannot run.
  QCoro::Task<bool> refreshElevation();
  // Saves the intent as the pending review and starts an elevated copy. True when the copy was
  // launched: this process then ends 300 ms later. False when it keeps running: the user refused
  // the Windows prompt (`elevationCancelled`), or the relaunch or the save failed (`lastError`).
  QCoro::Task<bool> relaunchElevated(std::optional<std::string> intent = std::string("optimize"));
  bool elevationCancelled() const { return elevation_.cancelled; }
  // The last relaunch did not start because the state file could not be saved.
  bool elevationSaveFailed() const { return elevation_.saveFailed; }
  // Path monitor (app_controller_path_monitor.cpp).
  QCoro::Task<void> startPathMonitor(std::string target);
  QCoro::Task<void> stopPathMonitor();
  std::optional<DateTime> lastPathRunUploadAt() const;

 private:
  // Core.
  void _safeNotify(Changes what = Changes::all());
  // The feature screens' view models (app_controller_views.cpp).
  void buildViews();
  QCoro::Task<void> _saveState();
  QCoro::Task<void> _saveStateOrThrow();
  PersistedAppState gatherPersistedState() const;
  QCoro::Task<void> _loadState();
  QCoro::Task<void> initializeGuarded();
  void startUpFollowUp();
  void startBackground(QCoro::Task<void> task);
  QCoro::Task<void> trackBackground(QCoro::Task<void> task);
  void reportError(std::exception_ptr error, Json context);
  void sendEvent(std::string name, Json properties = Json::object(), std::string severity = "info");
  QCoro::Task<bool> readTelemetryEnabled();
  QCoro::Task<void> loadLaunchAtLogin();
  QCoro::Task<void> restorePathRunsThenNotify();
  QCoro::Task<void> loadSymptomMarker();
  QCoro::Task<void> showNotification(std::string title, std::string body);

  // Portable preferences.
  QCoro::Task<void> _pushProfilePreferences();
  QCoro::Task<void> pushStep(AppPreferences preferences);
  QCoro::Task<void> _applyPortablePreferences(AppPreferences preferences);
  QCoro::Task<void> _enforceBetaTelemetry();
  void _updatePortablePreference(bool Settings::*setting, bool value);

  // Connection test.
  // The test's own result, or none when it failed or did not start (the line was busy).
  bool _lineBusyForTest() const;
  QCoro::Task<std::optional<ConnectionTestResult>> _runConnectionTestForResult();
  QCoro::Task<ConnectionTestResult> runConnectionTestGuarded(
      std::chrono::steady_clock::time_point started, DateTime startedAt);
  QCoro::Task<void> _appendConnectionResults(std::vector<ConnectionTestResult> results);
  QCoro::Task<void> _loadConnectionHistory();
  QCoro::Task<void> _loadSpeedTestHeroExperiment();
  void _recomputeHealthScore();
  std::optional<DateTime> lastSmartCareScanTime() const;
  QCoro::Task<void> _syncResult(ConnectionTestResult result);

  // Support bundle, updates, launch at login, close-to-tray, remote commands.
  QCoro::Task<void> _syncLaunchAtLogin();
  QCoro::Task<void> _applyCloseToTray();
  void _syncRemoteCommands();
  DesktopCommandHandlers _commandHandlers();
  QCoro::Task<std::optional<std::string>> checkNowCommand();
  QCoro::Task<std::optional<std::string>> startPathRunCommand(std::string target);
  QCoro::Task<std::optional<std::string>> stopPathRunCommand();
  QCoro::Task<void> requestNotificationPermission();

  // Monitoring.
  MonitoringHost monitoringHost();
  CrashAnalysisHost crashAnalysisHost();
  AiDoctorHost aiDoctorHost();

  // Optimisation and traffic orchestration.
  OptimizationHooks optimizationHooks();
  BoostHostHooks boostHostHooks();
  void _recordOperation(OptimizationOperation operation);
  std::vector<std::pair<std::string, LiveSession>> liveSessions(const ChangeLedger& ledger);
  QCoro::Task<std::optional<UploadLagReading>> measureUploadLag();

  // Feature members.
  // Starts the network path service and records when the path changes.
  void _startNetworkPathWatch();
  QCoro::Task<void> _loadIncidents();
  QCoro::Task<void> fetchRecommendations() { return optimization_->fetchRecommendations(); }
  QCoro::Task<void> detectCurrentSettings() { return optimization_->detectCurrentSettings(); }
  QCoro::Task<void> _importEarlierBackup() { return optimization_->importEarlierBackup(); }
  QCoro::Task<void> _loadBackupAvailability() { return optimization_->loadBackupAvailability(); }
  void _recomputeStatus() { optimization_->recomputeStatus(); }
  void _startGameDetection();
  GamingHost gamingHost();
  void buildServerDiscovery(ControllerComponentFactory& f);
  // Runs one full connection test; whether it completed with a new result.
  QCoro::Task<bool> _connectionSurvivedOptimization();
  // Runs one full connection test: its new result, none when it ended without one.
  QCoro::Task<std::optional<ConnectionTestResult>> _newConnectionTestResult();
  TrafficControlHooks trafficControlHooks();
  TrafficControlHost trafficControlHost();
  PathMonitorController::Dependencies pathMonitorDependencies();
  QCoro::Task<void> refreshNetworkDevices();
  QCoro::Task<void> _syncMonitoring();
  QCoro::Task<void> _recordScheduledMeasurement(ConnectionTestResult result);
  QCoro::Task<void> _maybeDeliverWeeklyReport();
  void _syncChangeSessions();
  QCoro::Task<std::optional<LatencyLocalizationResult>> _runLatencyLocalization();
  QCoro::Task<void> _scheduledCheckEnded();
  QCoro::Task<void> readNetworkStackStatus(std::optional<DateTime> afterTestAt);

  AppControllerEnvironment env_;
  std::unique_ptr<ControllerComponentFactory> factory_;
  const Clock& clock_;
  std::unique_ptr<TrayChannel> trayChannel_;

  // Components, in the order they are built. A feature's services are one group, held where its
  // first service is built; the feature's controller parts come after it, so when the controller
  // goes, each part goes before the services it uses.
  std::unique_ptr<SystemSettingsComponents> systemSettings_;
  std::unique_ptr<ConnectionTestComponents> testServices_;
  std::unique_ptr<ConnectionTestController> connectionTest_;
  std::unique_ptr<SupportBundleService> supportBundles_;
  std::unique_ptr<SupportBundleUploader> supportBundleUploader_;
  std::unique_ptr<AppStateService> appState_;
  std::unique_ptr<DiagnosticsComponents> diagnosticsServices_;
  std::unique_ptr<GamingComponents> gamingServices_;
  std::unique_ptr<FileAdminLaunchPreferenceStore> adminLaunchPreference_;
  std::unique_ptr<AdminRelaunchService> adminRelaunch_;
  std::unique_ptr<FileMachineConsentStore> systemEventLogConsentStore_;
  std::unique_ptr<FileMachineConsentStore> networkStackStatusConsentStore_;
  std::unique_ptr<NetworkStackController> networkStack_;
  std::unique_ptr<MonitoringComponents> monitoringServices_;
  // The gaming members (built right after the session recorder).
  std::unique_ptr<GamingController> gaming_;
  // Server discovery's session members (built right after the gaming members).
  std::unique_ptr<ServerDiscoveryController> serverDiscovery_;
  std::unique_ptr<CrashAnalysisController> crashAnalysisMembers_;
  std::unique_ptr<ports::CityStatsSource> cityStatsService_;
  std::unique_ptr<ResultSyncController> resultSync_;
  std::unique_ptr<AiDoctorController> aiDoctor_;
  std::shared_ptr<TelemetryRedactor> evidenceRedactor_;
  std::unique_ptr<LaunchAtLoginService> launchAtLogin_;
  std::unique_ptr<FileLaunchAtLoginPreferenceStore> launchAtLoginStore_;
  std::unique_ptr<TrafficControlComponents> trafficServices_;
  std::unique_ptr<PathMonitorService> pathMonitor_;
  std::unique_ptr<PathMonitorController> pathMonitorGroup_;
  // Looks up the host name a remote command names (the system resolver).
  std::function<QCoro::Task<std::vector<std::string>>(std::string)> remoteTargetResolver_ =
      &QueueLocatorController::systemResolveIpv4;
  std::unique_ptr<QueueLocatorController> queueLocatorGroup_;
  std::unique_ptr<RouterCheckController> routerCheckGroup_;
  std::unique_ptr<DiagnosticsController> diagnosticsGroup_;
  std::unique_ptr<SmartCareFacade> smartCare_;
  std::unique_ptr<StorageController> storage_;
  std::unique_ptr<DesktopUpdateService> updates_;
  std::unique_ptr<LocalNotificationService> notifications_;
  // The monitoring and incident members (built right after the components).
  std::unique_ptr<MonitoringController> monitoring_;
  // The optimisation, change ledger and Boost members (built last, over the services above).
  std::unique_ptr<OptimizationController> optimization_;
  // The traffic-control members (built with connection priority's service, the last of the
  // group).
  std::unique_ptr<TrafficControlController> trafficControl_;
  // The feature screens' view models (built last, over everything above).
  std::unique_ptr<ControllerViews> views_;

  // Core fields.
  bool initializing_ = true;
  bool stateLoaded_ = false;
  std::optional<UserFailure> lastError_;
  bool notificationPermissionRequested_ = false;
  std::optional<DesktopUpdateResult> updateResult_;
  std::unique_ptr<QTimer> updateTimer_;
  std::optional<UncleanShutdown> previousCrash_;
  std::optional<std::string> initializationFailure_;
  std::optional<std::string> lastSupportBundlePath_;
  LaunchAtLoginPreference launchAtLoginPreference_;
  bool launchAtLoginEnabled_ = false;
  ElevationState elevation_;
  bool closeRequested_ = false;
  bool openHomeRequested_ = false;
  bool openBoostRequested_ = false;
  bool overlayVisible_ = false;
  bool preferencesSyncing_ = false;
  std::optional<DateTime> preferencesSyncedAt_;
  SerialTaskQueue preferencePushChain_;
  bool followUpDone_ = false;
  bool networkPathWatchStarted_ = false;
  bool symptomMarkerTouched_ = false;
  int backgroundWork_ = 0;

  // Settings.
  bool firstUseWarningAccepted_ = false;
  Settings settings_;
  std::vector<std::string> customSettingIds_;
  bool gamingModeEnabled_ = true;
  ProfileType selectedProfile_ = ProfileType::gaming;
  std::vector<QuickStatsSample> legacySamples_;
  std::vector<OperationEvent> operationTimeline_;
  std::optional<BenchmarkResult> lastBenchmark_;
  std::optional<ReportBrand> reportBrand_;
  std::optional<std::string> pendingOptimizationReview_;
  MachineConsent systemEventLogConsent_ = MachineConsent::undecided;
  MachineConsent networkStackStatusConsent_ = MachineConsent::undecided;
  bool gamePortSharing_ = true;

  // Connection test (its own state is in `connectionTest_`; the city averages are in
  // `resultSync_`).
  std::vector<NetworkChangeNotice> networkChangeNotices_;

  // The platform's network-quality test.
  bool isReadingNetworkQuality_ = false;
  std::optional<NetworkQualityResult> lastNetworkQuality_;

  // Features' state kept by the controller.
  DeviceCareState deviceCare_;

  // Carries the first run of `initialize` to the event loop; last, so it goes first and a
  // controller destroyed before that run never starts it.
  std::unique_ptr<QObject> firstRun_;
};

}  // namespace lanternwick
