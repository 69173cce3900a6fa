/*
 * Declares the StartupServices that a running process uses, as opposed to the ones tests hand in.
 * It borrows the engine and keeps its own copy of the settings. The watchdog and the relaunch
 * service are made once in the constructor and kept, since the start-up calls and the root view's
 * heartbeat must all reach the same watchdog.
 */
#pragma once

#include "app/features/telemetry/native_crash_watchdog.h"
#include "app/main/app_startup.h"

#include <memory>

namespace lanternwick {

// Only declared here, which is enough for a reference and a unique_ptr member.
class Engine;
class AdminRelaunchService;

// The real pieces of the start-up: the key store and file identity, telemetry to the maker's
// backend, the crash watchdog over "lanternwick/lifecycle", the backend clients, the controller
// with its components, the tray channel and the root view in the engine's view.
class ProcessStartupServices final : public StartupServices {
 public:
  struct Settings {
    // Shared by the watchdog, the file identity, telemetry, its preferences and the incident
    // store, so it must be the same folder on each run for them to find what the last run left.
    std::filesystem::path supportFolder;
    std::string apiBaseUrl;
    // Used only by the controller's component factory; the backend clients built here use
    // apiBaseUrl.
    std::string workerBaseUrl;
    // Given to the relaunch service and to the controller's component factory.
    std::string executablePath;
  };

  ProcessStartupServices(Engine& engine, Settings settings);
  // Defined in the .cpp file, where AdminRelaunchService is a complete type; the unique_ptr below
  // cannot delete it from this header alone.
  ~ProcessStartupServices() override;

  std::string apiBaseUrl() override { return settings_.apiBaseUrl; }
  std::filesystem::path supportFolder() override { return settings_.supportFolder; }

  QCoro::Task<void> loadLanguagePreference() override;
  QCoro::Task<void> hydrateBuildInfo() override;
  std::shared_ptr<DesktopBillingIdentityStore> buildIdentityStore() override;
  std::shared_ptr<AppTelemetryService> buildTelemetry(
      std::shared_ptr<DesktopBillingIdentityStore> identity) override;
  void installErrorHandlers(std::shared_ptr<AppTelemetryService> telemetry) override;
  QCoro::Task<std::optional<UncleanShutdown>> takePreviousCrash() override;
  QCoro::Task<bool> relaunchedAsAdmin() override;
  // Does not return, so the code after the call in runStartup is not reached with these services.
  void exitProcess(int code) override;
  QCoro::Task<void> beginWatchdog() override;
  QCoro::Task<void> endWatchdog() override;
  std::shared_ptr<PerformanceMonitor> buildPerformanceMonitor(
      std::shared_ptr<AppTelemetryService> telemetry) override;
  std::shared_ptr<LiveIncidentMonitor> buildLiveIncidentMonitor() override;
  std::shared_ptr<MemoryMonitor> buildMemoryMonitor() override;
  std::shared_ptr<ports::ResultUploader> buildResultUploadService(
      std::shared_ptr<DesktopBillingIdentityStore> identity,
      std::shared_ptr<AnonymousResultsPreferenceStore> anonymousResults) override;
  std::shared_ptr<RemoteWindowUploadService> buildRemoteWindowUploadService(
      std::shared_ptr<DesktopBillingIdentityStore> identity,
      std::shared_ptr<AnonymousResultsPreferenceStore> anonymousResults) override;
  std::shared_ptr<DesktopCommandService> buildDesktopCommandService(
      std::shared_ptr<DesktopBillingIdentityStore> identity) override;
  std::shared_ptr<AccountDeletionService> buildAccountDeletionService(
      std::shared_ptr<DesktopBillingIdentityStore> identity) override;
  std::shared_ptr<ProfileSettingsService> buildProfileSettingsService(
      std::shared_ptr<DesktopBillingIdentityStore> identity) override;
  std::shared_ptr<DiagnosticChatService> buildDiagnosticChatService(
      std::shared_ptr<DesktopBillingIdentityStore> identity) override;
  std::shared_ptr<StorageExplanationService> buildStorageExplanationService(
      std::shared_ptr<DesktopBillingIdentityStore> identity) override;
  std::unique_ptr<AppController> buildController(AppControllerEnvironment environment) override;
  std::shared_ptr<LiveLatency> buildLiveLatency() override;
  std::shared_ptr<DesktopStatusSink> buildStatusSink() override;
  std::unique_ptr<MethodChannel> registerTrayChannel(AppController& controller) override;
  QWidget* showRootView(AppController& controller) override;

 private:
  Engine& engine_;
  // Declared before the watchdog and the relaunch service, which the constructor builds from it.
  Settings settings_;
  // The root view's callbacks keep a raw pointer to it, so it must not be replaced after
  // showRootView.
  std::unique_ptr<NativeCrashWatchdog> watchdog_;
  std::unique_ptr<AdminRelaunchService> relaunch_;
};

}  // namespace lanternwick
