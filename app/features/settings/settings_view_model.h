#pragma once

#include "app/core/change_notifier.h"
#include "app/features/connection_test/speed_test_hero_experiment.h"
#include "app/features/helper_client/helper_service_state.h"
#include "app/features/updates/desktop_update.h"
#include "app/l10n/user_failure.h"
#include "app/platform/launch_at_login_service.h"
#include "app/platform/platform_capabilities.h"

#include <QCoroTask>

#include <optional>
#include <string>

namespace lanternwick {

// The privileged helper service as the Settings row shows it.
struct SettingsHelperRow {
  bool windows = false;         // the helper is a Windows service; elsewhere the row is unavailable
  bool statusKnown = false;     // the first status check has finished
  std::optional<bool> enabled;  // the helper's own answer; none when it gave no status
  HelperServiceState serviceState = HelperServiceState::unavailable;  // why it gave none
  bool starting = false;
  bool startFailed = false;  // a start finished and the helper still gave no status
};

// What the Settings section reads and changes. Every setter takes effect at once and is kept
// across restarts by the application; the listeners hear about every change.
class SettingsViewModel : public ChangeSource {
 public:
  // The system the program runs on: rows that change Windows alone are shown only there.
  virtual TargetPlatform platform() const = 0;
  // The failure the application recorded last (a failed deletion or export says why here).
  virtual std::optional<UserFailure> lastError() const = 0;

  // ---- Testing and start-up ------------------------------------------------------------------
  virtual bool runTestOnLaunch() const = 0;
  // Continuous monitoring is on: its first scheduled check runs right after the first start,
  // whatever "Test on first launch" says.
  virtual bool scheduledChecksOn() const { return false; }
  virtual void setRunTestOnLaunch(bool value) = 0;
  virtual bool speedTestAdaptive() const = 0;
  virtual void setSpeedTestAdaptive(bool value) = 0;
  virtual bool confirmBeforeOptimization() const = 0;
  virtual void setConfirmBeforeOptimization(bool value) = 0;
  virtual bool launchAtLoginEnabled() const = 0;
  // Start at login was switched on by the application itself (and stays marked so).
  virtual bool launchAtLoginDefaulted() const = 0;
  virtual LaunchAtLoginSupport launchAtLoginSupport() const = 0;
  virtual QCoro::Task<void> setLaunchAtLogin(bool enabled) = 0;
  virtual bool closeToTray() const = 0;
  virtual QCoro::Task<void> setCloseToTray(bool value) = 0;

  // ---- Privacy -------------------------------------------------------------------------------
  virtual bool telemetryEnabled() const = 0;
  virtual QCoro::Task<void> setTelemetryEnabled(bool value) = 0;
  virtual bool performanceSharingEnabled() const = 0;
  // Notifies when the performance monitor's sharing changes (it may change on its own).
  virtual ChangeSource& performanceChanges() = 0;
  virtual QCoro::Task<void> setPerformanceSharingEnabled(bool value) = 0;
  virtual bool contributeAnonymousResults() const = 0;
  virtual void setContributeAnonymousResults(bool value) = 0;
  virtual bool systemLogConsentGranted() const = 0;
  // Whether this system keeps an event log the AI doctor can read; without one the consent
  // switch is shown unavailable.
  virtual bool canReadSystemEvents() const = 0;
  virtual QCoro::Task<void> setSystemLogConsent(bool allow) = 0;
  virtual bool networkStackConsentGranted() const = 0;
  virtual QCoro::Task<void> setNetworkStackConsent(bool allow) = 0;

  // ---- The application -----------------------------------------------------------------------
  virtual bool betaFeaturesEnabled() const = 0;
  virtual QCoro::Task<void> setBetaFeaturesEnabled(bool value) = 0;
  virtual bool reduceMotion() const = 0;
  virtual void setReduceMotion(bool value) = 0;
  virtual bool compactLayout() const = 0;
  virtual void setCompactLayout(bool value) = 0;
  virtual bool alwaysRunAsAdmin() const = 0;
  // Takes effect at the next start.
  virtual QCoro::Task<void> setAlwaysRunAsAdmin(bool enabled) = 0;
  virtual SettingsHelperRow settingsHelperRow() const = 0;
  virtual QCoro::Task<void> setHelperEnabled(bool enabled) = 0;
  // Starts the stopped service with administrator rights, then waits for it to answer.
  virtual QCoro::Task<void> startHelper() = 0;

  // ---- How a test looks ----------------------------------------------------------------------
  virtual SpeedTestHeroArm speedTestHeroArm() const = 0;
  virtual QCoro::Task<void> setSpeedTestHeroArm(SpeedTestHeroArm arm) = 0;

  // ---- Your data -----------------------------------------------------------------------------
  virtual int savedTestCount() const = 0;
  virtual int gamingSessionCount() const = 0;
  virtual int timelineEntryCount() const = 0;
  // The bundle's path, or none when it could not be written.
  virtual QCoro::Task<std::optional<std::string>> exportSupportBundle() = 0;
  // True only when the history was cleared and the state saved.
  virtual QCoro::Task<bool> clearLocalHistory() = 0;

  // ---- About ---------------------------------------------------------------------------------
  virtual const std::optional<DesktopUpdateResult>& updateResult() const = 0;
  // Fetches the manifest and publishes the result as updateResult.
  virtual QCoro::Task<void> checkForUpdatesNow() = 0;

 protected:
  ~SettingsViewModel() = default;
};

}  // namespace lanternwick
