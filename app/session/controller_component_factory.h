#pragma once

#include "app/core/clock.h"
#include "app/features/gaming/game_endpoint_enumerator.h"
#include "app/features/telemetry/telemetry_redactor.h"
#include "app/platform/launch_at_login_preference_store.h"
#include "app/platform/launch_at_login_service.h"
#include "app/platform/local_notification_service.h"
#include "app/records/result_sync_ports.h"
#include "app/session/app_state_service.h"
#include "app/session/feature_modules.h"
#include "app/session/machine_consent.h"
#include "app/session/system_platform.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace lanternwick {

class BinaryMessenger;
class DesktopCommandRunner;

// Builds the components the controller owns, one call per component, in the controller's order
// of construction. Building a component starts nothing: no file is read and nothing is sent.
// Tests override single components, or `willBuild` to watch the order.
class ControllerComponentFactory {
 public:
  struct Settings {
    std::filesystem::path supportFolder;
    std::string apiBaseUrl;
    std::string workerBaseUrl;
    std::string executablePath;
    // The user's home folder, where launch at login keeps its entry on platforms without a Run
    // key; empty: the environment's.
    std::string homeFolder;
    const Clock* clock = &SystemClock::instance();
    DesktopCommandRunner* runner = nullptr;  // null: the process's shared runner
    BinaryMessenger* messenger = nullptr;    // the application's side; null: no channels
    // The system's platform object; null: the one of the system this build runs on
    // (`thisSystemPlatform`, its commands through the runner above).
    std::shared_ptr<const SystemPlatform> platform;
  };

  explicit ControllerComponentFactory(Settings settings);
  virtual ~ControllerComponentFactory();

  const Settings& settings() const { return settings_; }
  DesktopCommandRunner& runner() const;
  // Which system this is, and its pieces: the one answer the controller and the screens ask.
  const SystemPlatform& platform() const { return *platform_; }

  // Called with the component's name right before it is built.
  virtual void willBuild(std::string_view /*component*/) {}

  virtual std::unique_ptr<MacosCommandService> macosCommandService();
  virtual std::unique_ptr<SpeedTestHeroStore> speedTestHeroStore();
  virtual std::unique_ptr<OsSettingsApiClient> osSettingsApiClient();
  virtual std::unique_ptr<ports::ConnectionTestRunner> connectionTestService();
  virtual std::unique_ptr<ConnectionHistoryStore> connectionHistoryStore();
  virtual std::unique_ptr<WindowsCommandService> windowsCommandService();
  virtual std::unique_ptr<SettingsBackupService> settingsBackupService(
      const WindowsCommandService& validator);
  virtual std::unique_ptr<SupportBundleService> supportBundleService();
  virtual std::unique_ptr<SupportBundleUploader> supportBundleUploader();
  virtual std::unique_ptr<AppStateService> appStateService();
  virtual std::unique_ptr<NetworkDiagnosticsService> networkDiagnosticsService();
  virtual std::unique_ptr<LatencyLocalizationService> latencyLocalizationService();
  // Game detection over a process lister of its own (the factory keeps it for the controller's
  // life).
  virtual std::unique_ptr<GameDetectionService> gameDetectionService();
  // The process lister of the system the program runs on (the platform's).
  virtual std::unique_ptr<ProcessLister> systemProcessLister();
  virtual std::unique_ptr<GameEndpointConsentStore> gameEndpointConsentStore();
  virtual std::unique_ptr<TelemetryPreferenceStore> gamePortSharingStore();
  virtual std::unique_ptr<FileAdminLaunchPreferenceStore> adminLaunchPreferenceStore();
  virtual std::unique_ptr<FileMachineConsentStore> machineConsentStore(
      MachineCapability capability);
  virtual std::unique_ptr<NetworkQualityReader> networkQualityReader();
  virtual std::unique_ptr<WindowsTransferActivityReader> windowsTransferActivityReader();
  virtual std::unique_ptr<LinuxQdiscReader> linuxQdiscReader();
  virtual std::unique_ptr<WindowsUdpDiscovery> windowsUdpDiscovery();
  virtual std::unique_ptr<GameServerProbeService> gameServerProbeService();
  // The connection table of the game's process where this system has one; null elsewhere.
  virtual std::unique_ptr<GameEndpointEnumerator> gameEndpointEnumerator();
  virtual std::unique_ptr<ProcessManagerService> processManagerService();
  virtual std::unique_ptr<PowerPlanService> powerPlanService();
  virtual std::unique_ptr<PingMonitorService> pingMonitorService();
  virtual std::unique_ptr<GamingSessionService> gamingSessionService();
  // The lister of the running bandwidth-hungry programs; the gaming members' own.
  virtual std::unique_ptr<WindowsProcessLister> bandwidthAppLister();
  virtual std::unique_ptr<WindowsEventLogReader> eventLogReader();
  virtual std::unique_ptr<CrashLogService> crashLogService(WindowsEventLogReader& events);
  virtual std::unique_ptr<CrashAnalysisApiClient> crashAnalysisApiClient();
  virtual std::unique_ptr<TrendAnalysisApiClient> trendAnalysisApiClient();
  virtual std::unique_ptr<ports::CityStatsSource> cityStatsService();
  virtual std::unique_ptr<TelemetryRedactor> evidenceRedactor();
  virtual std::unique_ptr<IncidentRecorder> incidentRecorder();
  virtual std::unique_ptr<IncidentStore> incidentStore();
  virtual std::unique_ptr<SymptomMarkerStore> symptomMarkerStore();
  virtual std::unique_ptr<LaunchAtLoginService> launchAtLoginService();
  virtual std::unique_ptr<FileLaunchAtLoginPreferenceStore> launchAtLoginPreferenceStore();
  // The helper client, upload limiter, process lister, policy service and traffic priorities.
  virtual std::unique_ptr<TrafficControlComponents> trafficControl(TrafficControlHooks hooks);
  virtual std::unique_ptr<PathMonitorService> pathMonitorService();
  virtual std::unique_ptr<EcnPathCheck> ecnPathCheck();
  virtual std::unique_ptr<QueueLocator> queueLocator();
  virtual std::unique_ptr<RouterProbe> routerProbe();
  // The router check's own stall check: 60 rounds 500 ms apart toward 1.1.1.1.
  virtual std::unique_ptr<GatewayStallCheck> gatewayStallCheck();
  // A gaming session's stall check: up to 7200 rounds 2 s apart toward 1.1.1.1, made per session.
  virtual std::unique_ptr<GatewayStallCheck> sessionStallCheck();
  virtual std::unique_ptr<EcnServerCheck> ecnServerCheck();
  virtual std::unique_ptr<WindowsNetworkEventService> windowsNetworkEventService();
  virtual std::unique_ptr<NetworkPathService> networkPathService();
  virtual std::unique_ptr<SmartCareFacade> smartCareFacade(
      SmartCareService::TestRunner testRunner,
      SmartCareService::DiagnosticsRunner diagnosticsRunner);
  // The storage scan is made on first use; reclaim and relocation with the controller.
  virtual std::unique_ptr<StorageInsightService> storageInsightService();
  virtual std::unique_ptr<StorageReclaimService> storageReclaimService();
  virtual std::unique_ptr<StorageRelocationService> storageRelocationService();
  // Shows a path in the file manager; throws when it cannot.
  virtual std::function<QCoro::Task<void>(std::string)> storagePathRevealer();
  virtual std::unique_ptr<DesktopUpdateService> desktopUpdateService();
  virtual std::unique_ptr<LocalNotificationService> localNotificationService();
  virtual std::unique_ptr<WeeklyReportService> weeklyReportService();
  // The scheduled monitor with a connection test service of its own, so a scheduled check never
  // shares byte counters with a test the user starts.
  virtual std::unique_ptr<ConnectionMonitorService> connectionMonitorService();
  virtual std::unique_ptr<NetworkIntelligenceFacade> networkIntelligenceFacade();
  // Compares the computer's links for connection priority.
  virtual std::unique_ptr<ConnectionPriorityService> connectionPriorityService();
  // Boost's before-and-after measurement; made on first use.
  virtual std::unique_ptr<UploadLagCheck> uploadLagCheck();
  // The administrator check and the elevated relaunch; built right after the
  // always-run-as-administrator store.
  virtual std::unique_ptr<AdminRelaunchService> adminRelaunchService();
  // The platform's native hop probe, made once and shared by every component that probes hops.
  virtual std::shared_ptr<NativeHopProbe> nativeHopProbe();
  // The network commands of the system the program runs on (the platform's), shared by the
  // diagnostics, localization and the path monitor's fallback.
  virtual const NetworkPlatformAdapter& networkPlatformAdapter() const;
  // The probe with which the diagnostics walk the route before any trace tool: none on
  // Windows (tracert), the native hop probe elsewhere.
  virtual std::shared_ptr<NativeHopProbe> routeWalker();

 private:
  Settings settings_;
  std::shared_ptr<const SystemPlatform> platform_;
  std::unique_ptr<FeatureModules> modules_;
  std::shared_ptr<NativeHopProbe> hopProbe_;
  // The shared ping monitor's probe, kept as long as the factory (the controller's life).
  std::unique_ptr<EchoProbe> echoProbe_;
  // Game detection's process lister, kept as long as the factory (the controller's life).
  std::unique_ptr<ProcessLister> gameLister_;
};

}  // namespace lanternwick
