#pragma once

#include "app/core/clock.h"
#include "app/core/date_time.h"
#include "app/core/serial_task_queue.h"
#include "app/session/app_preferences.h"
#include "app/session/app_state_models.h"
#include "app/features/connection_test/connection_test_controller.h"
#include "app/features/connection_test/connection_test_models.h"
#include "app/features/connection_test/connection_test_progress.h"
#include "app/features/connection_test/connection_verdict.h"
#include "app/platform/launch_at_login_preference.h"
#include "app/features/connection_test/network_health_score.h"
#include "app/session/optimization_status.h"
#include "app/features/connection_test/quick_stats.h"
#include "app/features/connection_test/speed_test_hero_experiment.h"
#include "app/features/telemetry/unclean_shutdown.h"
#include "app/features/telemetry/anonymous_results_preference_store.h"
#include "app/features/telemetry/app_telemetry_service.h"
#include "app/features/identity/desktop_billing_identity_store.h"
#include "app/features/updates/desktop_update_service.h"
#include "app/platform/launch_at_login_service.h"
#include "app/session/machine_consent.h"
#include "app/session/profile_settings_service.h"
#include "app/core/change_notifier.h"
#include "app/session/controller_component_factory.h"
#include "app/features/remote_commands/desktop_command_service.h"
#include "app/features/connection_test/connection_test_ports.h"
#include "app/features/result_sync/result_sync_controller.h"
#include "app/features/result_sync/result_sync_ports.h"
#include "app/session/stand_in_services.h"
#include "app/features/diagnostics/diagnostics_controller.h"
#include "app/features/diagnostics/diagnostics_view_model.h"
#include "app/features/diagnostics/queue_locator_controller.h"
#include "app/features/elevation/elevation_view_model.h"
#include "app/features/home/home_view_model.h"
#include "app/features/updates/updates_view_model.h"
#include "app/features/device_care/device_care_view_model.h"
#include "app/features/device_care/memory_monitor.h"
#include "app/features/device_care/performance_monitor.h"
#include "app/features/device_care/smart_care_service.h"
#include "app/features/device_care/storage_controller.h"
#include "app/features/device_care/storage_explanation_service.h"
#include "engine/encodable_value.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include "app/features/monitoring/monitoring_controller.h"
#include "app/features/monitoring/watch_view_model.h"
#include "app/features/path_monitor/path_monitor_controller.h"
#include "app/features/path_monitor/path_monitor_view_model.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;
class QTimer;

namespace lanternwick {

class TrayChannel;

// What the process entry builds and hands to the controller; shared with it for the process.
struct AppControllerEnvironment {
  std::string apiBaseUrl;
  std::shared_ptr<AppTelemetryService> telemetry;
  std::shared_ptr<ports::AccountDeletionService> accountDeletion;
  std::shared_ptr<DesktopCommandService> desktopCommands;
  std::shared_ptr<ports::DiagnosticChatService> diagnosticChat;
  std::shared_ptr<LiveIncidentMonitor> liveIncidents;
  std::shared_ptr<MemoryMonitor> memoryMonitor;
  std::shared_ptr<PerformanceMonitor> performanceMonitor;
  std::shared_ptr<ProfileSettingsService> profileSettings;
  std::shared_ptr<ports::RemoteWindowUploadService> remoteWindowUpload;
  std::shared_ptr<ports::ResultUploader> resultUpload;
  std::shared_ptr<StorageExplanationService> storageExplanation;
  // The user's "Share anonymous results" choice as kept on this computer; shared with the
  // result upload, which sends nothing while it is off.
  std::shared_ptr<AnonymousResultsPreferenceStore> anonymousResults;
  // The process's one installation identity store; the feedback button's service asks it too,
  // so a first start makes one identity however many clients load it at once. May be null in
  // tests.
  std::shared_ptr<DesktopBillingIdentityStore> identityStore;
  std::function<QCoro::Task<void>()> watchdogEnd;
  std::function<QCoro::Task<void>()> watchdogBegin;
  // Opens an address in the system's default browser; answers whether it did (none: never).
  std::function<bool(const std::string& uri)> openUrl;
};

// The one object through which the screens, the tray and remote commands reach the
// application's logic. It owns every service for the life of the process, and every change of
// what it shows ends with one notification. Everything runs on the UI thread. The feature
// screens see it only through their view models.
class AppController : public ChangeNotifier,
                      public HomeViewModel,
                      public ElevationViewModel,
                      public UpdatesViewModel,
                      public DiagnosticsViewModel,
                      public DeviceCareViewModel,
                      public WatchViewModel,
                      public PathMonitorViewModel {
 public:
  // Builds the components in their fixed order and starts `initialize` without waiting: the
  // first run begins from the event loop, so constructing reads no file and sends nothing.
  AppController(AppControllerEnvironment environment,
                std::unique_ptr<ControllerComponentFactory> factory);
  ~AppController() override;

  ListenerId addListener(Listener listener) override {
    return ChangeNotifier::addListener(std::move(listener));
  }
  // A listener for every change alike.
  ListenerId addListener(std::function<void()> listener) {
    return static_cast<ChangeNotifier&>(*this).addListener(std::move(listener));
  }
  void removeListener(ListenerId id) override { ChangeNotifier::removeListener(id); }

  // ---- Core --------------------------------------------------------------------------------
  QCoro::Task<void> initialize();

  bool initializing() const { return initializing_; }
  bool stateLoaded() const { return stateLoaded_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  // The shell sets the crash description before it sends a bundle.
  void setLastError(std::optional<std::string> text);
  bool notificationPermissionRequested() const { return notificationPermissionRequested_; }
  const std::optional<DesktopUpdateResult>& updateResult() const { return updateResult_; }
  bool updateTimerActive() const;
  const std::optional<UncleanShutdown>& previousCrash() const { return previousCrash_; }
  // Set by the process entry right after construction.
  void setPreviousCrash(std::optional<UncleanShutdown> crash);
  const std::optional<std::string>& lastSupportBundlePath() const { return lastSupportBundlePath_; }
  const LaunchAtLoginPreference& launchAtLoginPreference() const {
    return launchAtLoginPreference_;
  }
  bool launchAtLoginEnabled() const { return launchAtLoginEnabled_; }
  bool alwaysRunAsAdmin() const override { return alwaysRunAsAdmin_; }
  // Stores the choice in "run-as-admin.json"; it takes effect at the next start.
  QCoro::Task<void> setAlwaysRunAsAdmin(bool enabled) override;
  // Whether the process runs on Windows, where system changes need administrator rights.
  bool runsOnWindows() const override;
  bool closeRequested() const { return closeRequested_; }
  bool openHomeRequested() const { return openHomeRequested_; }
  bool openBoostRequested() const { return openBoostRequested_; }
  void clearOpenHomeRequested() { openHomeRequested_ = false; }
  void clearOpenBoostRequested() { openBoostRequested_ = false; }
  void dismissCloseRequest();
  bool overlayVisible() const { return overlayVisible_; }
  bool preferencesSyncing() const { return preferencesSyncing_; }
  const std::optional<DateTime>& preferencesSyncedAt() const { return preferencesSyncedAt_; }
  bool isWindowsPlatform() const;
  bool isMacosPlatform() const { return false; }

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
  const std::vector<Json>& sessionHistory() const { return sessionHistory_; }
  bool autoOptimizeOnGameDetect() const { return settings_.autoOptimizeOnGameDetect; }
  bool autoSuspendProcesses() const { return settings_.autoSuspendProcesses; }
  bool autoPowerPlan() const { return settings_.autoPowerPlan; }
  bool notifyNetworkChanges() const { return settings_.notifyNetworkChanges; }
  bool notifyConnectionDegraded() const override { return settings_.notifyConnectionDegraded; }
  bool notifyTestComplete() const { return settings_.notifyTestComplete; }
  bool runTestOnLaunch() const { return settings_.runTestOnLaunch; }
  bool confirmBeforeOptimization() const { return settings_.confirmBeforeOptimization; }
  bool reduceMotion() const override { return settings_.reduceMotion; }
  bool compactLayout() const override { return settings_.compactLayout; }
  bool betaFeaturesEnabled() const { return settings_.betaFeaturesEnabled; }
  bool closeToTray() const { return settings_.closeToTray; }
  bool closeToTrayDecided() const { return settings_.closeToTrayDecided; }
  int speedTestMaxConnections() const override { return settings_.speedTestMaxConnections; }
  int speedTestDurationSeconds() const { return settings_.speedTestDurationSeconds; }
  bool speedTestAdaptive() const { return settings_.speedTestAdaptive; }
  bool monitoringEnabled() const override { return settings_.monitoringEnabled; }
  const std::optional<std::string>& pendingOptimizationReview() const {
    return pendingOptimizationReview_;
  }
  const std::optional<ports::ReportBrand>& reportBrand() const { return reportBrand_; }
  bool telemetryEnabled() const { return settings_.telemetryEnabled; }
  bool contributeAnonymousResults() const { return settings_.contributeAnonymousResults; }
  MachineConsent systemEventLogConsent() const { return systemEventLogConsent_; }
  MachineConsent networkStackStatusConsent() const { return networkStackStatusConsent_; }
  ports::GameEndpointConsent gameEndpointConsent() const { return gameEndpointConsent_; }
  bool gamePortSharingEnabled() const { return gamePortSharing_; }
  const std::string& livePingTarget() const override;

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
  void setNotifyConnectionDegraded(bool value) override;
  void setConfirmBeforeOptimization(bool value);
  void setAutoSuspend(bool value);
  void setAutoPowerPlan(bool value);

  // ---- Connection test ---------------------------------------------------------------------
  // The connection test's state and its history-derived members; the members below forward.
  ConnectionTestController& connectionTest() { return *connectionTest_; }
  const ConnectionTestController& connectionTest() const { return *connectionTest_; }
  QCoro::Task<void> runConnectionTest() override;
  bool isTesting() const override { return connectionTest_->isTesting(); }
  const std::optional<std::string>& lastTestError() const override {
    return connectionTest_->lastTestError();
  }
  const ConnectionTestProgress& testProgress() const override {
    return connectionTest_->testProgress();
  }
  const std::vector<ConnectionTestResult>& connectionHistory() const override {
    return connectionTest_->connectionHistory();
  }
  // The newest result; a new object after every append, even one with the same values.
  std::shared_ptr<const ConnectionTestResult> lastResult() const override {
    return connectionTest_->lastResult();
  }
  const QuickStats& quickStats() const { return connectionTest_->quickStats(); }
  const std::optional<DateTime>& lastTestAt() const { return connectionTest_->lastTestAt(); }
  const std::optional<NetworkHealthScore>& healthScore() const {
    return connectionTest_->healthScore();
  }
  const std::vector<NetworkChangeNotice>& networkChangeNotices() const {
    return networkChangeNotices_;
  }
  const SpeedTestHeroExperiment& speedTestHero() const {
    return connectionTest_->speedTestHero();
  }
  const std::optional<CityStatsSnapshot>& cityStats() const override {
    return resultSync_->cityStats();
  }
  bool cityStatsLoading() const override { return resultSync_->cityStatsLoading(); }
  ConnectionVerdict verdict() override;
  MetricTrend trendFor(TrendMetric metric) override;
  QCoro::Task<void> loadCityStats() override;
  QCoro::Task<void> retryResultSync() override;
  // True only when the history was cleared and the state saved; a failure is the last error.
  QCoro::Task<bool> clearLocalHistory() override;
  void setSpeedTestAdaptive(bool value);
  SpeedTestHeroArm speedTestHeroArm() const { return speedTestHero().armInEffect(); }
  QCoro::Task<void> setSpeedTestHeroArm(SpeedTestHeroArm arm);

  // ---- Cloud copy of the newest result, AI doctor events -----------------------------------
  // The uploader of finished results: its status, the time of the result that status belongs
  // to, and its status listeners. None when the process entry gave none.
  std::shared_ptr<ports::ResultUploader> resultSync() const override;
  // Reports an event of the AI doctor's screens (a flat property map); never fails the caller.
  void trackAiEvent(std::string name, Json properties = Json::object());

  // ---- Support bundle, updates, window and tray requests, account --------------------------
  QCoro::Task<std::optional<std::string>> uploadSupportBundle();
  void acknowledgePreviousCrash();
  QCoro::Task<void> recordSectionVisit(std::string section);
  QCoro::Task<void> recordFeedbackEvent(std::string name, std::string screen);
  QCoro::Task<DesktopUpdateResult> checkForUpdates(bool publish = true);
  // The crash watchdog's session calls given by the process entry (may be empty in tests).
  const std::function<QCoro::Task<void>()>& watchdogEnd() const { return env_.watchdogEnd; }
  const std::function<QCoro::Task<void>()>& watchdogBegin() const { return env_.watchdogBegin; }
  // The process's installation identity store (null when the process entry gave none).
  const std::shared_ptr<DesktopBillingIdentityStore>& identityStore() const {
    return env_.identityStore;
  }
  // Ends the program through the main program ("exitApplication" on the tray channel); a
  // failure of the call is ignored.
  QCoro::Task<void> exitDesktopApp() override;
  LaunchAtLoginSupport launchAtLoginSupport() const;
  QCoro::Task<void> setLaunchAtLogin(bool enabled);
  QCoro::Task<void> setCloseToTray(bool value);
  void requestClose();
  QCoro::Task<void> resolveCloseRequest(bool toTray, bool remember);
  void requestOpenHome();
  void requestOpenBoost();
  void toggleOverlay();
  QCoro::Task<ports::AccountDeletionResult> deleteAccount();

  // ---- Diagnostics, localization, network quality and ECN ---------------------------------
  std::vector<std::string> pathMonitorTargets() const override;
  const std::optional<NetworkDiagnostics>& diagnostics() const override {
    return diagnosticsGroup_->lastDiagnostics();
  }
  bool isRunningDiagnostics() const override { return diagnosticsGroup_->isRunningDiagnostics(); }
  QCoro::Task<void> runDiagnostics() override;
  bool ecnPathSupported() const override { return diagnosticsGroup_->ecnPathSupported(); }
  bool ecnServerConfigured() const override { return diagnosticsGroup_->ecnServerConfigured(); }
  bool ecnCheckOffered() const { return diagnosticsGroup_->ecnCheckOffered(); }
  bool isCheckingEcn() const override { return diagnosticsGroup_->isCheckingEcn(); }
  const std::optional<EcnPathResult>& ecnPathResult() const override {
    return diagnosticsGroup_->lastEcnPath();
  }
  const std::optional<EcnPathResult>& ecnClassicResult() const override {
    return diagnosticsGroup_->lastEcnClassicPath();
  }
  const std::optional<EcnServerResult>& ecnServerResult() const override {
    return diagnosticsGroup_->lastEcnServer();
  }
  bool ecnMissingIpv4() const override { return diagnosticsGroup_->ecnPathLacksIpv4(); }
  QCoro::Task<void> runEcnPathCheck(std::string target) override;
  // The platform's own network-quality test: none of this build's platforms has one.
  bool networkQualityOffered() const override { return false; }
  QCoro::Task<void> runNetworkQuality();

  // ---- Monitoring and incidents ------------------------------------------------------------
  MonitoringController& monitoring() { return *monitoring_; }
  const MonitoringController& monitoring() const { return *monitoring_; }
  QCoro::Task<void> setMonitoringEnabled(bool value) override;
  QCoro::Task<void> setLivePingTarget(std::string target) override;
  QCoro::Task<void> markSymptom() override;
  QCoro::Task<void> clearSymptomMarker() override;
  void openSymptomRetest() override;
  QCoro::Task<std::optional<std::string>> exportWeeklyReport() override;
  bool monitorPausedForMeteredConnection() const override {
    return monitoring_->monitorPausedForMeteredConnection();
  }
  MonitorUsage monitorUsageThisMonth() const override { return monitoring_->monitorUsageThisMonth(); }
  std::vector<std::shared_ptr<const Incident>> watchIncidents() const override {
    return monitoring_->incidents();
  }
  LiveIncidentMonitor* liveIncidentMonitor() override { return env_.liveIncidents.get(); }
  bool liveIncidentFeedRunning() const override { return monitoring_->liveFeedRunning(); }
  const std::optional<SymptomMarker>& symptomMarker() const override {
    return monitoring_->symptomMarker();
  }
  bool symptomMarkerSaved() const override { return monitoring_->symptomMarkerSaved(); }
  bool symptomRetestOpened() const override { return monitoring_->symptomRetestOpened(); }
  std::optional<WeeklyReport> weeklyReport() const override { return monitoring_->weeklyReport(); }
  bool isExportingWeeklyReport() const override { return monitoring_->isExportingWeeklyReport(); }
  const std::optional<std::string>& lastWeeklyReportPath() const override {
    return monitoring_->lastWeeklyReportPath();
  }
  bool canNotifyConnectionDegraded() const { return settings_.notifyConnectionDegraded; }
  std::vector<HomeIncident> recentIncidents() const override;

  bool isReadingNetworkQuality() const { return isReadingNetworkQuality_; }

  // ---- Network status read (its consent) --------------------------------------------------
  bool networkStackWindows() const override { return isWindowsPlatform(); }
  bool isReadingNetworkStack() const override { return false; }
  bool networkStackReadFailed() const override { return false; }
  std::vector<std::string> networkStackEvidenceLines() const override { return {}; }
  bool networkStackConsentGranted() const override {
    return networkStackStatusConsent_ == MachineConsent::granted;
  }
  QCoro::Task<void> setNetworkStackConsent(bool allow) override;
  QCoro::Task<void> readNetworkStackStatus() override;

  // ---- Device care: storage, monitors, health scan ------------------------------------------
  StorageController& storage() { return *storage_; }
  bool supportsStorageInsight() override { return storage_->supportsStorageInsight(); }
  bool isStorageBusy() const override { return storage_->isStorageBusy(); }
  bool storageScanCancelRequested() const { return storage_->storageScanCancelRequested(); }
  const std::optional<StorageInsight>& lastStorageInsight() const override {
    return storage_->lastStorageInsight();
  }
  QCoro::Task<void> inspectStorage(bool deep = false) override {
    return storage_->inspectStorage(deep);
  }
  void cancelStorageScan() override { storage_->cancelStorageScan(); }
  std::optional<ReclaimRefusal> reclaimRefusalFor(const StorageFinding& finding) const override {
    return storage_->reclaimRefusalFor(finding);
  }
  QCoro::Task<ReclaimPlan> previewReclaim(StorageFinding finding) override {
    return storage_->previewReclaim(std::move(finding));
  }
  QCoro::Task<ReclaimOutcome> reclaimStorage(StorageFinding finding) override {
    return storage_->reclaimStorage(std::move(finding));
  }
  QCoro::Task<ReclaimOutcome> reclaimPlannedStorage(ReclaimPlan plan) override {
    return storage_->reclaimPlannedStorage(std::move(plan));
  }
  QCoro::Task<RelocationOutcome> relocateStorage(StorageFinding finding,
                                                 std::string targetPath) override {
    return storage_->relocateStorage(std::move(finding), std::move(targetPath));
  }
  QCoro::Task<std::vector<ExternalVolume>> externalVolumes() override {
    return storage_->externalVolumes();
  }
  QCoro::Task<void> revealStoragePath(std::string path) override {
    return storage_->revealStoragePath(std::move(path));
  }
  QCoro::Task<void> explainStorageDiagnostic(StorageDiagnostic diagnostic) override {
    return storage_->explainStorageDiagnostic(std::move(diagnostic));
  }
  const std::set<std::string>& explainingStorageDiagnostics() const override {
    return storage_->explainingStorageDiagnostics();
  }
  const std::map<std::string, std::string>& storageExplanationErrors() const override {
    return storage_->storageExplanationErrors();
  }
  int savedTestCount() const override { return static_cast<int>(connectionHistory().size()); }
  int gamingSessionCount() const override { return static_cast<int>(sessionHistory_.size()); }
  int timelineEntryCount() const override { return static_cast<int>(operationTimeline_.size()); }
  QCoro::Task<std::optional<std::string>> exportSupportBundle() override;
  bool thisPcMemoryTab() const override { return thisPcMemoryTab_; }
  // Written directly, without a notification.
  void setThisPcMemoryTab(bool value) override { thisPcMemoryTab_ = value; }
  MemoryMonitor& memoryMonitor() override { return *env_.memoryMonitor; }
  PerformanceMonitor& performanceMonitor() override { return *env_.performanceMonitor; }
  const std::optional<SmartCareScanResult>& lastSmartCareScan() const override {
    return lastSmartCareScan_;
  }
  QCoro::Task<void> runSmartCare() override;

  // ---- Queue locator -----------------------------------------------------------------------
  bool queueLocatorSupported() const { return queueLocatorGroup_->queueLocatorSupported(); }
  bool canLocateQueue() const { return queueLocatorGroup_->canLocateQueue(); }
  bool isLocatingQueue() const { return queueLocatorGroup_->isLocatingQueue(); }
  const std::optional<QueueLocatorResult>& lastQueueLocatorResult() const {
    return queueLocatorGroup_->lastQueueLocatorResult();
  }
  bool queueLocatorNoIpv4() const { return queueLocatorGroup_->queueLocatorNoIpv4(); }
  QCoro::Task<void> runQueueLocator(std::string target) {
    return queueLocatorGroup_->runQueueLocator(std::move(target));
  }

  // ---- Members of feature groups not built yet (inert) -------------------------------------
  bool isOptimizing() const { return isOptimizing_; }
  UploadShaper& uploadShaper() { return *trafficControl_->uploadShaper; }
  // The limiter's switch: starts or stops it, remembered; reports "shaper.switched".
  QCoro::Task<bool> setUploadShaperEnabled(bool on);
  // Starts a traffic-priorities session once the optimisation guard lets it.
  QCoro::Task<void> startAdaptiveTraffic();
  // One connection test recorded as a traffic-priorities measurement.
  QCoro::Task<void> measureAdaptiveTraffic();
  AdaptiveTrafficController& adaptiveTraffic() { return *adaptiveTraffic_; }
  WindowsProcessLister& processLister() { return *trafficControl_->processLister; }
  bool isRunningSmartCare() const override { return isRunningSmartCare_; }
  bool canApplySystemChanges() const;
  OptimizationStatus optimizationStatus() const { return optimizationStatus_; }
  bool isGamingSessionActive() const { return false; }
  std::optional<std::string> activeGameName() const { return std::nullopt; }
  QCoro::Task<void> endManualSession();
  ports::ChangesController& changesController() { return *changesController_; }
  ports::BoostController& boostController() { return *boostController_; }
  bool boostPlanHasTweaks() override;

  // ---- Administrator rights ----------------------------------------------------------------
  // Asks whether the process has administrator rights, keeps the answer (notifying when it
  // changed) and returns it; false off Windows and when the check cannot run.
  QCoro::Task<bool> refreshElevation() override;
  // Saves the intent as the pending review and starts an elevated copy. True when the copy was
  // launched: this process then ends 300 ms later. False when it keeps running: the user refused
  // the Windows prompt (`elevationCancelled`), or the relaunch or the save failed (`lastError`).
  QCoro::Task<bool> relaunchElevated(
      std::optional<std::string> intent = std::string("optimize")) override;
  bool elevationCancelled() const override { return elevationCancelled_; }
  // Path monitor (app_controller_path_monitor.cpp).
  QCoro::Task<void> startPathMonitor(std::string target) override;
  QCoro::Task<void> stopPathMonitor() override;
  std::shared_ptr<const PathRun> activePathRun() const override;
  std::vector<std::shared_ptr<const PathRun>> pathRunHistory() const override;
  bool pathMonitorTracing() const override;
  bool pathMonitorProbing() const override;
  bool pathMonitorSupported() const override;
  std::optional<DateTime> lastAccountReportAt() const override;
  std::optional<DateTime> lastPathRunUploadAt() const;
  // The on-demand tools' findings of the last half hour, as evidence lines for the AI doctor.
  std::vector<std::string> pathEvidenceForAi() const;

 private:
  // Core.
  void _safeNotify(Changes what = Changes::all());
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
  QCoro::Task<void> runConnectionTestGuarded(std::chrono::steady_clock::time_point started,
                                             DateTime startedAt);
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

  // Feature groups not built yet: inert.
  QCoro::Task<void> refreshHelperStatus();
  QCoro::Task<void> refreshNetworkLinks();
  void _startNetworkPathWatch();
  QCoro::Task<void> _loadIncidents();
  QCoro::Task<void> fetchRecommendations();
  QCoro::Task<void> detectCurrentSettings();
  QCoro::Task<void> _importEarlierBackup();
  QCoro::Task<void> _loadBackupAvailability();
  void _recomputeStatus();
  void _startGameDetection();
  QCoro::Task<void> _resumeUploadShaper();
  // Runs one full connection test; whether it completed with a new result.
  QCoro::Task<bool> _connectionSurvivedOptimization();
  TrafficControlHooks trafficControlHooks();
  PathMonitorController::Dependencies pathMonitorDependencies();
  QCoro::Task<void> refreshNetworkDevices();
  QCoro::Task<void> _syncMonitoring();
  QCoro::Task<void> _maybeDeliverWeeklyReport();
  void _syncChangeSessions();
  QCoro::Task<std::optional<LatencyLocalizationResult>> _runLatencyLocalization();
  QCoro::Task<void> readNetworkStackStatus(DateTime afterTestAt);

  AppControllerEnvironment env_;
  std::unique_ptr<ControllerComponentFactory> factory_;
  const Clock& clock_;
  std::unique_ptr<TrayChannel> trayChannel_;

  // Components, in the order they are built.
  std::unique_ptr<ports::MacosCommandService> macosCommands_;
  std::unique_ptr<SpeedTestHeroStore> heroStore_;
  std::unique_ptr<ports::OsSettingsApiClient> osSettingsApi_;
  std::unique_ptr<ports::ConnectionTestRunner> testService_;
  std::unique_ptr<ConnectionHistoryStore> historyStore_;
  std::unique_ptr<ConnectionTestController> connectionTest_;
  std::unique_ptr<ports::WindowsCommandService> windowsCommands_;
  std::unique_ptr<ports::SettingsBackupService> settingsBackup_;
  std::unique_ptr<ports::SupportBundleService> supportBundles_;
  std::unique_ptr<ports::SupportBundleUploader> supportBundleUploader_;
  std::unique_ptr<AppStateService> appState_;
  std::unique_ptr<NetworkDiagnosticsService> diagnostics_;
  std::unique_ptr<LatencyLocalizationService> localization_;
  std::unique_ptr<ports::GameDetectionService> gameDetection_;
  std::unique_ptr<ports::FileGameEndpointConsentStore> gameEndpointConsentStore_;
  std::unique_ptr<TelemetryPreferenceStore> gamePortSharingStore_;
  std::unique_ptr<FileAdminLaunchPreferenceStore> adminLaunchPreference_;
  std::unique_ptr<AdminRelaunchService> adminRelaunch_;
  std::unique_ptr<FileMachineConsentStore> systemEventLogConsentStore_;
  std::unique_ptr<FileMachineConsentStore> networkStackStatusConsentStore_;
  std::unique_ptr<ports::NetworkQualityReader> networkQuality_;
  std::unique_ptr<ports::WindowsTransferActivityReader> transferActivity_;
  std::unique_ptr<ports::LinuxQdiscReader> qdiscReader_;
  std::unique_ptr<ports::WindowsUdpDiscovery> udpDiscovery_;
  std::unique_ptr<ports::GameServerProbeService> gameServerProbe_;
  std::unique_ptr<ports::ProcessManagerService> processManager_;
  std::unique_ptr<ports::PowerPlanService> powerPlan_;
  std::unique_ptr<PingMonitorService> pingMonitor_;
  std::unique_ptr<ports::GamingSessionService> gamingSessions_;
  std::unique_ptr<ports::CrashLogService> crashLogs_;
  std::unique_ptr<ports::CrashAnalysisApiClient> crashAnalysis_;
  std::unique_ptr<TrendAnalysisApiClient> trendAnalysis_;
  std::unique_ptr<ports::CityStatsSource> cityStatsService_;
  std::unique_ptr<ResultSyncController> resultSync_;
  std::unique_ptr<TelemetryRedactor> evidenceRedactor_;
  std::unique_ptr<IncidentRecorder> incidentRecorder_;
  std::unique_ptr<IncidentStore> incidentStore_;
  std::unique_ptr<SymptomMarkerStore> symptomMarkerStore_;
  std::unique_ptr<LaunchAtLoginService> launchAtLogin_;
  std::unique_ptr<FileLaunchAtLoginPreferenceStore> launchAtLoginStore_;
  std::unique_ptr<TrafficControlComponents> trafficControl_;
  AdaptiveTrafficController* adaptiveTraffic_ = nullptr;  // owned by trafficControl_
  std::unique_ptr<PathMonitorService> pathMonitor_;
  std::unique_ptr<PathMonitorController> pathMonitorGroup_;
  // Looks up the host name a remote command names (the system resolver).
  std::function<QCoro::Task<std::vector<std::string>>(std::string)> remoteTargetResolver_ =
      &QueueLocatorController::systemResolveIpv4;
  std::unique_ptr<EcnPathCheck> ecnPathCheck_;
  std::unique_ptr<QueueLocator> queueLocator_;
  std::unique_ptr<QueueLocatorController> queueLocatorGroup_;
  std::unique_ptr<ports::RouterProbe> routerProbe_;
  std::unique_ptr<ports::GatewayStallCheck> gatewayStallCheck_;
  std::unique_ptr<EcnServerCheck> ecnServerCheck_;
  std::unique_ptr<DiagnosticsController> diagnosticsGroup_;
  std::unique_ptr<WindowsNetworkEventService> networkEvents_;
  std::unique_ptr<NetworkPathService> networkPath_;
  std::unique_ptr<SmartCareFacade> smartCare_;
  std::unique_ptr<StorageController> storage_;
  std::unique_ptr<DesktopUpdateService> updates_;
  std::unique_ptr<LocalNotificationService> notifications_;
  std::unique_ptr<WeeklyReportService> weeklyReports_;
  std::unique_ptr<ConnectionMonitorService> connectionMonitor_;
  std::unique_ptr<NetworkIntelligenceFacade> networkIntelligence_;
  // The monitoring and incident members (built right after the components).
  std::unique_ptr<MonitoringController> monitoring_;
  std::unique_ptr<ports::ChangesController> changesController_;
  std::unique_ptr<ports::BoostController> boostController_;

  // Core fields.
  bool initializing_ = true;
  bool stateLoaded_ = false;
  std::optional<std::string> lastError_;
  bool notificationPermissionRequested_ = false;
  std::optional<DesktopUpdateResult> updateResult_;
  std::unique_ptr<QTimer> updateTimer_;
  std::optional<UncleanShutdown> previousCrash_;
  std::optional<std::string> lastSupportBundlePath_;
  LaunchAtLoginPreference launchAtLoginPreference_;
  bool launchAtLoginEnabled_ = false;
  bool alwaysRunAsAdmin_ = false;
  bool isElevated_ = false;
  bool elevationCancelled_ = false;
  bool closeRequested_ = false;
  bool openHomeRequested_ = false;
  bool openBoostRequested_ = false;
  bool overlayVisible_ = false;
  bool preferencesSyncing_ = false;
  std::optional<DateTime> preferencesSyncedAt_;
  SerialTaskQueue preferencePushChain_;
  bool followUpDone_ = false;
  bool networkPathWatchStarted_ = false;
  bool gameDetectionStarted_ = false;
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
  std::vector<Json> sessionHistory_;
  std::optional<SmartCareScanResult> lastSmartCareScan_;
  bool thisPcMemoryTab_ = false;
  // The last change of network path; none until the network path service reports one.
  std::optional<DateTime> lastNetworkPathChangeAt_;
  std::optional<ports::ReportBrand> reportBrand_;
  std::optional<std::string> pendingOptimizationReview_;
  MachineConsent systemEventLogConsent_ = MachineConsent::undecided;
  MachineConsent networkStackStatusConsent_ = MachineConsent::undecided;
  ports::GameEndpointConsent gameEndpointConsent_ = ports::GameEndpointConsent::undecided;
  bool gamePortSharing_ = true;

  // Connection test (its own state is in `connectionTest_`; the city averages are in
  // `resultSync_`).
  std::vector<NetworkChangeNotice> networkChangeNotices_;

  // Busy flags and state of feature groups not built yet.
  bool isReadingNetworkQuality_ = false;
  bool isOptimizing_ = false;
  bool isRunningSmartCare_ = false;
  OptimizationStatus optimizationStatus_ = OptimizationStatus::unknown;

  // Carries the first run of `initialize` to the event loop; last, so it goes first and a
  // controller destroyed before that run never starts it.
  std::unique_ptr<QObject> firstRun_;
};

}  // namespace lanternwick
