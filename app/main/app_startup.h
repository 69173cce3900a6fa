#pragma once

#include "app/features/identity/desktop_billing_identity_store.h"
#include "app/features/remote_commands/desktop_command_service.h"
#include "app/features/result_sync/result_upload_service.h"
#include "app/features/telemetry/anonymous_results_preference_store.h"
#include "app/features/telemetry/app_telemetry_service.h"
#include "app/features/telemetry/unclean_shutdown.h"
#include "app/session/app_controller.h"
#include "app/session/desktop_status_bridge.h"
#include "app/session/profile_settings_service.h"
#include "engine/method_channel.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace lanternwick {

// What the start-up sequence builds, step by step. The process entry uses the real pieces
// (ProcessStartupServices); tests hand in their own to watch the order.
class StartupServices {
 public:
  virtual ~StartupServices() = default;

  virtual std::string apiBaseUrl() = 0;
  virtual std::filesystem::path supportFolder() = 0;

  virtual QCoro::Task<void> loadLanguagePreference() = 0;
  virtual QCoro::Task<void> hydrateBuildInfo() = 0;
  virtual std::shared_ptr<DesktopBillingIdentityStore> buildIdentityStore() = 0;
  virtual std::shared_ptr<AppTelemetryService> buildTelemetry(
      std::shared_ptr<DesktopBillingIdentityStore> identity) = 0;
  virtual void installErrorHandlers(std::shared_ptr<AppTelemetryService> telemetry) = 0;
  virtual QCoro::Task<std::optional<UncleanShutdown>> takePreviousCrash() = 0;
  virtual QCoro::Task<bool> relaunchedAsAdmin() = 0;
  // Ends the process at once with the code.
  virtual void exitProcess(int code) = 0;
  virtual QCoro::Task<void> beginWatchdog() = 0;
  virtual QCoro::Task<void> endWatchdog() = 0;
  virtual std::shared_ptr<PerformanceMonitor> buildPerformanceMonitor(
      std::shared_ptr<AppTelemetryService> telemetry) = 0;
  virtual std::shared_ptr<LiveIncidentMonitor> buildLiveIncidentMonitor() = 0;
  virtual std::shared_ptr<MemoryMonitor> buildMemoryMonitor() = 0;
  virtual std::shared_ptr<ports::ResultUploader> buildResultUploadService(
      std::shared_ptr<DesktopBillingIdentityStore> identity,
      std::shared_ptr<AnonymousResultsPreferenceStore> anonymousResults) = 0;
  virtual std::shared_ptr<RemoteWindowUploadService> buildRemoteWindowUploadService(
      std::shared_ptr<DesktopBillingIdentityStore> identity,
      std::shared_ptr<AnonymousResultsPreferenceStore> anonymousResults) = 0;
  virtual std::shared_ptr<DesktopCommandService> buildDesktopCommandService(
      std::shared_ptr<DesktopBillingIdentityStore> identity) = 0;
  virtual std::shared_ptr<AccountDeletionService> buildAccountDeletionService(
      std::shared_ptr<DesktopBillingIdentityStore> identity) = 0;
  virtual std::shared_ptr<ProfileSettingsService> buildProfileSettingsService(
      std::shared_ptr<DesktopBillingIdentityStore> identity) = 0;
  virtual std::shared_ptr<DiagnosticChatService> buildDiagnosticChatService(
      std::shared_ptr<DesktopBillingIdentityStore> identity) = 0;
  virtual std::shared_ptr<StorageExplanationService> buildStorageExplanationService(
      std::shared_ptr<DesktopBillingIdentityStore> identity) = 0;
  virtual std::unique_ptr<AppController> buildController(AppControllerEnvironment environment) = 0;
  virtual std::shared_ptr<LiveLatency> buildLiveLatency() = 0;
  virtual std::shared_ptr<DesktopStatusSink> buildStatusSink() = 0;
  virtual std::unique_ptr<MethodChannel> registerTrayChannel(AppController& controller) = 0;
  virtual QWidget* showRootView(AppController& controller) = 0;
};

// Everything the start-up sequence built; it lives until the process ends.
struct StartedApplication {
  std::shared_ptr<DesktopBillingIdentityStore> identityStore;
  std::shared_ptr<AppTelemetryService> telemetry;
  std::optional<UncleanShutdown> previousCrash;
  std::shared_ptr<PerformanceMonitor> performanceMonitor;
  std::shared_ptr<LiveIncidentMonitor> liveIncidents;
  std::shared_ptr<MemoryMonitor> memoryMonitor;
  std::unique_ptr<AppController> controller;
  std::shared_ptr<LiveLatency> liveLatency;
  std::unique_ptr<LanguageChangeNotifier> languageChanges;
  std::unique_ptr<DesktopStatusBridge> statusBridge;
  std::unique_ptr<MethodChannel> trayChannel;
  QPointer<QWidget> rootView;
  bool relaunchedElevated = false;
};

// The application code's start-up, in its fixed order. When the process hands over to an elevated
// copy it asks for the process to end and answers with `relaunchedElevated` set and nothing
// built after that step.
QCoro::Task<std::unique_ptr<StartedApplication>> runStartup(StartupServices& services);

// The tray status of the moment, from the controller and the live latency.
DesktopStatusSnapshot currentDesktopStatus(const AppController& controller,
                                           const LiveLatency& liveLatency);

}  // namespace lanternwick
