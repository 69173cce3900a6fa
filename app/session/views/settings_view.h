/*
 * Declares the settings screen's access to values owned elsewhere, as pairs of a getter and a
 * setter for most switches. Setters returning void are done with their forwarding call on return,
 * while those returning a task are to be awaited before the change counts as finished. The view
 * owns no settings; its only object of its own is a notifier used when there is no performance
 * monitor.
 */
#pragma once

#include "app/features/settings/settings_view_model.h"
#include "app/session/views/forwarded_changes.h"

#include <memory>

namespace lanternwick {

class AppController;
class PerformanceMonitor;
class TrafficControlController;

// The Settings section's view of the application: the settings live in the controller (the
// state file, the account sync and the system's own switches), so the members forward to it.
class SettingsView final : public ForwardedChanges<SettingsViewModel> {
 public:
  SettingsView(AppController& app, TrafficControlController& traffic,
               std::shared_ptr<PerformanceMonitor> performance);

  TargetPlatform platform() const override;
  std::optional<UserFailure> lastError() const override;
  bool runTestOnLaunch() const override;
  bool scheduledChecksOn() const override;
  void setRunTestOnLaunch(bool value) override;
  bool speedTestAdaptive() const override;
  void setSpeedTestAdaptive(bool value) override;
  bool confirmBeforeOptimization() const override;
  void setConfirmBeforeOptimization(bool value) override;
  bool launchAtLoginEnabled() const override;
  // Tells whether the launch-at-login preference carries a time at which it was defaulted; it is
  // independent of whether the switch is on.
  bool launchAtLoginDefaulted() const override;
  LaunchAtLoginSupport launchAtLoginSupport() const override;
  QCoro::Task<void> setLaunchAtLogin(bool enabled) override;
  bool closeToTray() const override;
  QCoro::Task<void> setCloseToTray(bool value) override;

  bool telemetryEnabled() const override;
  QCoro::Task<void> setTelemetryEnabled(bool value) override;
  bool performanceSharingEnabled() const override;
  // A change source separate from the one the base class is built on, for the sharing state that
  // comes from the performance monitor. Not const, since it hands out a mutable reference.
  ChangeSource& performanceChanges() override;
  QCoro::Task<void> setPerformanceSharingEnabled(bool value) override;
  bool contributeAnonymousResults() const override;
  void setContributeAnonymousResults(bool value) override;
  bool systemLogConsentGranted() const override;
  bool canReadSystemEvents() const override;
  QCoro::Task<void> setSystemLogConsent(bool allow) override;
  bool networkStackConsentGranted() const override;
  QCoro::Task<void> setNetworkStackConsent(bool allow) override;

  bool betaFeaturesEnabled() const override;
  QCoro::Task<void> setBetaFeaturesEnabled(bool value) override;
  bool reduceMotion() const override;
  void setReduceMotion(bool value) override;
  bool compactLayout() const override;
  void setCompactLayout(bool value) override;
  bool alwaysRunAsAdmin() const override;
  QCoro::Task<void> setAlwaysRunAsAdmin(bool enabled) override;
  // Returned by value, as a copy of the helper's state at the time of the call.
  SettingsHelperRow settingsHelperRow() const override;
  QCoro::Task<void> setHelperEnabled(bool enabled) override;
  QCoro::Task<void> startHelper() override;

  SpeedTestHeroArm speedTestHeroArm() const override;
  QCoro::Task<void> setSpeedTestHeroArm(SpeedTestHeroArm arm) override;

  int savedTestCount() const override;
  int gamingSessionCount() const override;
  int timelineEntryCount() const override;
  QCoro::Task<std::optional<std::string>> exportSupportBundle() override;
  QCoro::Task<bool> clearLocalHistory() override;

  // A reference to the controller's own value: copy it if it must survive a later check.
  const std::optional<DesktopUpdateResult>& updateResult() const override;
  QCoro::Task<void> checkForUpdatesNow() override;

 private:
  // Held by reference, as is the traffic controller, so both must outlive this view.
  AppController& app_;
  TrafficControlController& traffic_;
  // May be null; code that uses it has to check first, as the sharing getter and
  // performanceChanges() do.
  std::shared_ptr<PerformanceMonitor> performance_;
  // Stands in for the missing monitor, so that performanceChanges() can return a reference in
  // either case.
  ChangeNotifier noPerformance_;
};

}  // namespace lanternwick
