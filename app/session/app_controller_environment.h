#pragma once

#include "app/features/account/account_deletion_service.h"
#include "app/features/account/remote_window_upload_service.h"
#include "app/features/ai_doctor/diagnostic_chat_service.h"
#include "app/features/device_care/memory_monitor.h"
#include "app/features/device_care/performance_monitor.h"
#include "app/features/device_care/storage_explanation_service.h"
#include "app/features/identity/desktop_billing_identity_store.h"
#include "app/features/monitoring/live_incident_monitor.h"
#include "app/features/remote_commands/desktop_command_service.h"
#include "app/features/telemetry/anonymous_results_preference_store.h"
#include "app/features/telemetry/app_telemetry_service.h"
#include "app/records/result_sync_ports.h"
#include "app/session/profile_settings_service.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <string>

namespace lanternwick {

// What the process entry builds and hands to the controller; shared with it for the process.
struct AppControllerEnvironment {
  std::string apiBaseUrl;
  std::shared_ptr<AppTelemetryService> telemetry;
  std::shared_ptr<AccountDeletionService> accountDeletion;
  std::shared_ptr<DesktopCommandService> desktopCommands;
  std::shared_ptr<DiagnosticChatService> diagnosticChat;
  std::shared_ptr<LiveIncidentMonitor> liveIncidents;
  std::shared_ptr<MemoryMonitor> memoryMonitor;
  std::shared_ptr<PerformanceMonitor> performanceMonitor;
  std::shared_ptr<ProfileSettingsService> profileSettings;
  std::shared_ptr<RemoteWindowUploadService> remoteWindowUpload;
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

}  // namespace lanternwick
