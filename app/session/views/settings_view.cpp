/*
 * Carries the settings screen's reads and writes to the objects that own the values; nothing is
 * cached here, so a read after a write shows what the owner then holds. Most calls go to the
 * application controller, the helper's state and commands to the traffic controller, and the
 * sharing state to the performance monitor, which may be absent. Methods that return a task mostly
 * hand back the owner's task unchanged, so the caller awaits the owner's work directly.
 */
#include "app/session/views/settings_view.h"

#include "app/features/device_care/performance_monitor.h"
#include "app/features/traffic_control/traffic_control_controller.h"
#include "app/session/app_controller.h"

#include <utility>

namespace lanternwick {

// The base class is given the same controller that the members forward to. Both references must
// outlive the view; the performance monitor is shared and may be null.
SettingsView::SettingsView(AppController& app, TrafficControlController& traffic,
                           std::shared_ptr<PerformanceMonitor> performance)
    : ForwardedChanges(app), app_(app), traffic_(traffic), performance_(std::move(performance)) {}

TargetPlatform SettingsView::platform() const {
  return app_.platform().system();
}

std::optional<UserFailure> SettingsView::lastError() const {
  return app_.lastFailure();
}

bool SettingsView::runTestOnLaunch() const {
  return app_.runTestOnLaunch();
}

// Reads the application's monitoring switch, the same one WatchView shows and changes; this view
// offers no setter for it.
bool SettingsView::scheduledChecksOn() const {
  return app_.monitoringEnabled();
}

void SettingsView::setRunTestOnLaunch(bool value) {
  app_.setRunTestOnLaunch(value);
}

bool SettingsView::speedTestAdaptive() const {
  return app_.speedTestAdaptive();
}

void SettingsView::setSpeedTestAdaptive(bool value) {
  app_.setSpeedTestAdaptive(value);
}

bool SettingsView::confirmBeforeOptimization() const {
  return app_.confirmBeforeOptimization();
}

void SettingsView::setConfirmBeforeOptimization(bool value) {
  app_.setConfirmBeforeOptimization(value);
}

bool SettingsView::launchAtLoginEnabled() const {
  return app_.launchAtLoginEnabled();
}

// Only the presence of the stored time counts, not its value: a preference with no defaultedAt
// answers false.
bool SettingsView::launchAtLoginDefaulted() const {
  return app_.launchAtLoginPreference().defaultedAt.has_value();
}

LaunchAtLoginSupport SettingsView::launchAtLoginSupport() const {
  return app_.launchAtLoginSupport();
}

// Not a coroutine itself: the controller is called at once and its task is returned, so awaiting
// it does not depend on a frame of this view.
QCoro::Task<void> SettingsView::setLaunchAtLogin(bool enabled) {
  return app_.setLaunchAtLogin(enabled);
}

bool SettingsView::closeToTray() const {
  return app_.closeToTray();
}

QCoro::Task<void> SettingsView::setCloseToTray(bool value) {
  return app_.setCloseToTray(value);
}

bool SettingsView::telemetryEnabled() const {
  return app_.telemetryEnabled();
}

QCoro::Task<void> SettingsView::setTelemetryEnabled(bool value) {
  return app_.setTelemetryEnabled(value);
}

// The null check comes first, so without a performance monitor sharing reads as off.
bool SettingsView::performanceSharingEnabled() const {
  return performance_ && performance_->sharingEnabled();
}

// The caller gets a reference and so needs a real object in both cases. Without a monitor it gets
// the view's own notifier, which no method here fires; subscribing to it is valid but tied to the
// view's lifetime.
ChangeSource& SettingsView::performanceChanges() {
  if (performance_) return *performance_;
  return noPerformance_;
}

// Writes go through the controller although the state is read from the performance monitor, so the
// call is also valid when that monitor is null.
QCoro::Task<void> SettingsView::setPerformanceSharingEnabled(bool value) {
  return app_.setPerformanceSharingEnabled(value);
}

bool SettingsView::contributeAnonymousResults() const {
  return app_.contributeAnonymousResults();
}

void SettingsView::setContributeAnonymousResults(bool value) {
  app_.setContributeAnonymousResults(value);
}

bool SettingsView::systemLogConsentGranted() const {
  return app_.systemLogConsentGranted();
}

// Answered separately from the consent above: one says whether the events can be collected, the
// other whether the user agreed.
bool SettingsView::canReadSystemEvents() const {
  return app_.canCollectSystemEventEvidence();
}

QCoro::Task<void> SettingsView::setSystemLogConsent(bool allow) {
  return app_.setSystemLogConsent(allow);
}

bool SettingsView::networkStackConsentGranted() const {
  return app_.networkStackConsentGranted();
}

QCoro::Task<void> SettingsView::setNetworkStackConsent(bool allow) {
  return app_.setNetworkStackConsent(allow);
}

bool SettingsView::betaFeaturesEnabled() const {
  return app_.betaFeaturesEnabled();
}

QCoro::Task<void> SettingsView::setBetaFeaturesEnabled(bool value) {
  return app_.setBetaFeaturesEnabled(value);
}

bool SettingsView::reduceMotion() const {
  return app_.reduceMotion();
}

void SettingsView::setReduceMotion(bool value) {
  app_.setReduceMotion(value);
}

bool SettingsView::compactLayout() const {
  return app_.compactLayout();
}

void SettingsView::setCompactLayout(bool value) {
  app_.setCompactLayout(value);
}

bool SettingsView::alwaysRunAsAdmin() const {
  return app_.alwaysRunAsAdmin();
}

QCoro::Task<void> SettingsView::setAlwaysRunAsAdmin(bool enabled) {
  return app_.setAlwaysRunAsAdmin(enabled);
}

// Builds a snapshot by value from the platform and the traffic controller; it does not follow
// later changes, so the row has to be asked for again.
SettingsHelperRow SettingsView::settingsHelperRow() const {
  SettingsHelperRow row;
  row.windows = app_.platform().windows();
  row.statusKnown = traffic_.helperStatusKnown();
  // The status is optional. While it is empty, enabled keeps the default of SettingsHelperRow, so
  // read it together with statusKnown.
  if (traffic_.helperStatus()) row.enabled = traffic_.helperStatus()->enabled;
  row.serviceState = traffic_.helperServiceState();
  row.starting = traffic_.helperStarting();
  row.startFailed = traffic_.helperStartFailed();
  return row;
}

QCoro::Task<void> SettingsView::setHelperEnabled(bool enabled) {
  return traffic_.setHelperEnabled(enabled);
}

QCoro::Task<void> SettingsView::startHelper() {
  return traffic_.startHelper();
}

SpeedTestHeroArm SettingsView::speedTestHeroArm() const {
  return app_.speedTestHeroArm();
}

QCoro::Task<void> SettingsView::setSpeedTestHeroArm(SpeedTestHeroArm arm) {
  return app_.setSpeedTestHeroArm(arm);
}

// The three counts are taken from the controller's lists at the moment of the call and narrowed
// from the container's size type to int; an empty list gives 0.
int SettingsView::savedTestCount() const {
  return static_cast<int>(app_.connectionHistory().size());
}

int SettingsView::gamingSessionCount() const {
  return static_cast<int>(app_.sessionHistory().size());
}

int SettingsView::timelineEntryCount() const {
  return static_cast<int>(app_.operationTimeline().size());
}

QCoro::Task<std::optional<std::string>> SettingsView::exportSupportBundle() {
  return app_.exportSupportBundle();
}

QCoro::Task<bool> SettingsView::clearLocalHistory() {
  return app_.clearLocalHistory();
}

const std::optional<DesktopUpdateResult>& SettingsView::updateResult() const {
  return app_.updateResult();
}

// Finishes when the controller's check does and returns no value; what the controller holds as the
// result is read through updateResult(). The task is kept in a local, so it lives in this
// coroutine's frame while it is awaited.
QCoro::Task<void> SettingsView::checkForUpdatesNow() {
  auto checking = app_.checkForUpdates(true);
  co_await std::move(checking);
}

}  // namespace lanternwick
