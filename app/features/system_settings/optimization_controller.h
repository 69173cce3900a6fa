#pragma once

#include "app/core/clock.h"
#include "app/core/date_time.h"
#include "app/features/system_settings/boost_controller.h"
#include "app/features/system_settings/changes_controller.h"
#include "app/features/system_settings/macos_fix_service.h"
#include "app/features/system_settings/optimization_guard.h"
#include "app/features/system_settings/optimization_status.h"
#include "app/features/system_settings/os_settings_api_client.h"
#include "app/features/system_settings/settings_backup_service.h"
#include "app/features/system_settings/windows_command_service.h"
#include "app/l10n/user_failure.h"

#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lanternwick {

// Why a guarded change may not start.
enum class OptimizationBlocker { platformUnsupported, consentMissing, notElevated };

std::string_view optimizationBlockerCode(OptimizationBlocker blocker);
std::string_view optimizationBlockerReason(OptimizationBlocker blocker);

// What the support bundle says was detected: setting id to the name of its detected state.
Json detectedStateNames(const CaptureMap& detected);

// One optimisation or restore for the application's timeline.
struct OptimizationOperation {
  bool restore = false;
  bool success = false;
  DateTime startedAt;
  std::int64_t durationMs = 0;
  std::optional<std::string> errorCode;
  std::optional<std::string> errorMessage;
  std::optional<std::string> details;
};

// What the optimisation members ask of the application: its notification, telemetry, state
// file, preferences and the other features whose changes the ledger mirrors and undoes.
struct OptimizationHooks {
  std::function<void()> notify;
  std::function<void(std::string name, Json properties, std::string severity)> telemetry;
  std::function<void(std::exception_ptr error, Json context)> reportError;
  // The build targets Windows, the one system whose settings this changes.
  std::function<bool()> windowsTarget;
  std::function<bool()> firstUseAccepted;
  // The catalogue text for a change on another system.
  std::function<std::string()> platformMessage;
  std::function<ProfileType()> selectedProfile;
  std::function<std::vector<std::string>()> customSettingIds;
  std::function<QCoro::Task<bool>()> refreshElevation;
  std::function<QCoro::Task<bool>()> connectionSurvived;
  std::function<void()> suspendMonitoring;
  std::function<void()> resumeMonitoring;
  std::function<void(OptimizationOperation)> recordOperation;
  std::function<QCoro::Task<void>()> saveState;
  // The application's last failure: its code and the English sentence.
  std::function<std::optional<UserFailure>()> lastError;
  std::function<void(std::optional<UserFailure>)> setLastError;
  std::function<void()> clearPendingReview;
  // The traffic features' entries ("shaper", "uploadHogs", "appPriorities",
  // "connectionPriority"): whether a key is theirs, and its undo.
  std::function<bool(const std::string& key)> isSessionKey;
  std::function<QCoro::Task<std::optional<std::string>>(ChangeEntry entry)> undoSession;
  // The live sessions to mirror into the ledger, given the ledger as it stands.
  std::function<std::vector<std::pair<std::string, LiveSession>>(const ChangeLedger& ledger)>
      liveSessions;
  // Traffic priorities still have a recovery to run (the header chip asks for attention).
  std::function<bool()> trafficRecoveryPending;
};

// What Boost needs of the application beyond the Windows settings.
struct BoostHostHooks {
  std::function<bool()> isElevated;
  std::function<bool()> hasSpeedTest;
  std::function<std::optional<bool>()> helperAvailable;
  std::function<std::optional<bool>()> isWired;
  std::function<std::optional<double>()> lastUploadRise;
  std::function<bool()> shaperRunning;
  std::function<QCoro::Task<std::optional<std::string>>()> startShaper;
  std::function<QCoro::Task<void>(bool remember)> stopShaper;
  std::function<std::vector<std::string>()> cappedApps;
  std::function<QCoro::Task<std::optional<std::string>>(bool on)> setUploadHogs;
  std::function<bool()> uploadHogsOn;
  std::function<QCoro::Task<std::optional<UploadLagReading>>()> measureUploadLag;
  std::function<bool()> isBusy;
  std::function<std::optional<int>()> windowsBuild;
};

// The application's optimisation members: the fetched recommendations and detected Windows
// values with the status derived from them, the guarded change with its restore point and
// rollback, the change ledger with its undo of every kind of entry, and Boost's host. Runs on
// the UI thread; re-entry is refused by flags.
class OptimizationController : private ChangesHost {
 public:
  OptimizationController(WindowsCommandService& commands, SettingsBackupService& backup,
                         OsSettingsApiClient& recommendationsApi, std::filesystem::path folder,
                         Clock& clock, OptimizationHooks hooks, BoostHostHooks boostHooks);
  ~OptimizationController() override;

  ChangesController& changes() { return *changes_; }
  const ChangesController& changes() const { return *changes_; }
  BoostController& boost() { return *boost_; }
  const BoostController& boost() const { return *boost_; }

  const std::vector<SettingsProfile>& profiles() const { return profiles_; }
  const std::vector<SettingRecommendation>& recommendations() const { return recommendations_; }
  const CaptureMap& detectedSettings() const { return detectedSettings_; }
  OptimizationStatus status() const { return status_; }
  bool isOptimizing() const { return isOptimizing_; }
  // The AI doctor's proposal being applied now.
  const std::optional<std::string>& applyingHostFix() const { return applyingHostFix_; }
  const std::optional<OptimizationOutcome>& lastOutcome() const { return lastOutcome_; }
  const std::vector<std::string>& skippedUnreadable() const { return skippedUnreadable_; }
  const std::vector<std::string>& notApplied() const { return notApplied_; }
  bool backupAvailable() const { return backupAvailable_; }

  QCoro::Task<void> fetchRecommendations();
  QCoro::Task<void> detectCurrentSettings();
  void recomputeStatus();
  // Reconciles the ledger with the detected values (also the ledger's first reconcile).
  void reconcileChanges();
  std::vector<SettingRecommendation> activeRecommendations() const;
  QCoro::Task<void> importEarlierBackup();
  QCoro::Task<void> loadBackupAvailability();

  // Never fails for a blocked or failed change: the result is in the application's last
  // error, `lastOutcome`, `notApplied`, `skippedUnreadable` and the timeline.
  QCoro::Task<void> optimizeNow(std::vector<SettingRecommendation> recommendations,
                                std::optional<std::string> trigger);
  // Applies one AI proposal the user confirmed on screen: the fetched recommendation with that
  // id, through the guarded change. Refused while another fix or change runs.
  QCoro::Task<void> applyHostFix(std::string operationId);
  // Throws CommandExecutionException with the blocker's code and message.
  QCoro::Task<void> requireUnlocked(std::string source);
  // Throws when any setting could not be put back.
  QCoro::Task<void> restoreFromBackup(SettingsBackup backup);

  // Puts back one ledger entry: none when it was put back, else why not.
  QCoro::Task<std::optional<std::string>> undoChange(ChangeEntry entry);
  QCoro::Task<std::optional<std::string>> undoBoostItem(BoostItemId item);
  // Mirrors the traffic features' sessions into the ledger; called first on every notification.
  void syncChangeSessions();
  ChangesChipState chipState() const;

  // Boost's host.
  QCoro::Task<std::vector<std::string>> applyBoostTweaks(std::vector<std::string> settingIds);
  QCoro::Task<std::optional<std::string>> undoBoostTweaks();
  std::vector<SettingRecommendation> boostRows(const std::vector<std::string>& settingIds) const;
  bool isAlreadySet(const std::string& settingId) const;
  bool isMissingOnThisPc(const std::string& settingId) const;
  static bool isBoostChange(const ChangeEntry& entry);
  static std::string boostSessionKey(BoostItemId item);

  static std::string errorDetails(const std::exception_ptr& error);

  // The macOS fixes: `onMacos` tells whether this build targets macOS; elsewhere every macOS
  // entry point refuses and no macOS entry is recorded.
  void setMacosFixes(MacosCommandService& commands, MacosFixService& fixes,
                     std::function<bool()> onMacos);
  bool onMacos() const { return macosCommands_ && onMacos_ && onMacos_(); }
  bool macFixRunning() const { return macFixRunning_; }
  const std::map<std::string, std::string>& macosSettings() const { return macosSettings_; }
  const std::map<std::string, std::string>& macosFixValues() const { return macosFixValues_; }
  QCoro::Task<MacosFixReview> reviewMacosFix(MacosFixKind kind);
  QCoro::Task<MacosFixOutcome> applyMacosFix(MacosFixReview review);

 private:
  class BoostHostAdapter;

  // ChangesHost.
  QCoro::Task<std::optional<std::string>> undo(ChangeEntry entry) override;
  QCoro::Task<bool> adminAvailable() override;
  void telemetry(std::string name, Json properties) override;

  void keepCapturable(std::vector<SettingRecommendation>& selection, const CaptureMap& capture);
  QCoro::Task<void> writeIntents(const std::vector<SettingRecommendation>& selection,
                                 const CaptureMap& capture, const std::string& trigger);
  void settleIntents(const std::vector<SettingRecommendation>& selection);
  void recordWindowsChanges(const std::vector<SettingRecommendation>& selection,
                            const CaptureMap& capture, const std::string& trigger);
  std::vector<Json> restorePointsFromCapture(const SettingRecommendation& recommendation,
                                             const CaptureMap& capture) const;
  void reportNotApplied(const OptimizationOutcome& outcome);
  // The guarded change with the connection monitor paused while it and its connection check
  // run; the monitor resumes however the run ends.
  QCoro::Task<OptimizationOutcome> runGuarded(OptimizationGuard::Step capture,
                                              OptimizationGuard::Step apply,
                                              OptimizationGuard::Step rollback);
  QCoro::Task<std::optional<std::string>> restoreWindowsEntry(std::string settingId,
                                                              ChangeEntry entry);
  void retireBackupIfNothingLeft(const std::string& key);
  QCoro::Task<void> applyMacosHostFix(std::string id);
  QCoro::Task<void> detectMacosSettings();
  QCoro::Task<std::optional<std::string>> undoMacosSetting(ChangeEntry entry);
  QCoro::Task<std::optional<std::string>> undoMacosFix(ChangeEntry entry);
  void notify() { hooks_.notify(); }
  std::string profileName() const;

  WindowsCommandService& commands_;
  SettingsBackupService& backup_;
  OsSettingsApiClient& recommendationsApi_;
  Clock& clock_;
  OptimizationHooks hooks_;
  BoostHostHooks boostHooks_;
  OptimizationGuard guard_;
  std::unique_ptr<ChangesController> changes_;
  std::unique_ptr<BoostHostAdapter> boostHost_;
  std::unique_ptr<BoostController> boost_;

  std::vector<SettingsProfile> profiles_;
  std::vector<SettingRecommendation> recommendations_;
  CaptureMap detectedSettings_;
  OptimizationStatus status_ = OptimizationStatus::unknown;
  bool isOptimizing_ = false;
  std::optional<std::string> applyingHostFix_;
  std::optional<OptimizationOutcome> lastOutcome_;
  std::vector<std::string> skippedUnreadable_;
  std::vector<std::string> notApplied_;
  bool importDone_ = false;
  bool syncingSessions_ = false;
  bool backupAvailable_ = false;
  MacosCommandService* macosCommands_ = nullptr;
  MacosFixService* macosFixes_ = nullptr;
  std::function<bool()> onMacos_;
  bool macFixRunning_ = false;
  std::map<std::string, std::string> macosSettings_;
  std::map<std::string, std::string> macosFixValues_;
};

}  // namespace lanternwick
