/*
 * Serves the traffic-control screens by reading from the application controller and passing
 * requests on to it, to its upload shaper or to its adaptive traffic part. The state methods build
 * a fresh snapshot on each call, and the change sources all resolve to the controller's one
 * notifier, so a screen listens there and then asks for a new snapshot. Starting and stopping
 * adaptive traffic go through the permission hook first, and starting may also need the user's
 * consent. The controller is held by reference and used again after waits, so it must outlive this
 * object, and both must outlive the running tasks.
 */
#include "app/session/traffic_control_screens.h"

#include "app/session/app_controller.h"

namespace lanternwick {

UploadLimiterState TrafficControlScreens::uploadLimiterState() const {
  auto& shaper = controller_.uploadShaper();
  UploadLimiterState st;
  st.settings = shaper.settings();
  st.running = shaper.running();
  st.error = shaper.error();
  st.limitBps = shaper.limitBps();
  st.lastRttMs = shaper.lastRttMs();
  st.baselineMs = shaper.baselineMs();
  st.exempted = shaper.exempted();
  st.capped = shaper.capped();
  st.windows = controller_.isWindowsPlatform();
  st.helperStatusKnown = controller_.helperStatusKnown();
  // Kept apart from helperStatusKnown: this flag says only whether a status value is held, so a
  // known status without an answer can still be told from an unknown one.
  st.helperAnswered = controller_.helperStatus().has_value();
  st.helperServiceState = controller_.helperServiceState();
  st.startingHelper = controller_.helperStarting();
  st.helperStartFailed = controller_.helperStartFailed();
  // Each of the two features reports whether the other is on: this flag here, uploadLimiterRunning
  // in the adaptive traffic state.
  st.trafficPrioritiesActive = controller_.adaptiveTraffic().active();
  return st;
}

ChangeSource& TrafficControlScreens::uploadLimiterChanges() {
  // The cast picks the notifier base of the controller. The source is shared, so a listener is
  // also woken by changes that have nothing to do with the limiter and should compare fresh state.
  return static_cast<ChangeNotifier&>(controller_);
}

QCoro::Task<void> TrafficControlScreens::setUploadShaperEnabled(bool on) {
  co_await controller_.setUploadShaperEnabled(on);
}

void TrafficControlScreens::updateUploadLimitSettings(UploadLimitSettings settings) {
  controller_.uploadShaper().updateSettings(std::move(settings));
}

void TrafficControlScreens::pauseUploadLimiter(std::chrono::seconds duration) {
  controller_.uploadShaper().pause(duration);
}

void TrafficControlScreens::resumeUploadLimiter() {
  controller_.uploadShaper().resume();
}

// The optional passes through unchanged: no value is a different answer from an empty list of
// programs, and callers must keep the two apart.
QCoro::Task<std::optional<std::vector<SeenProgram>>> TrafficControlScreens::inspectUploadTraffic() {
  co_return co_await controller_.uploadShaper().inspect();
}

QCoro::Task<void> TrafficControlScreens::refreshHelperStatus() {
  co_await controller_.refreshHelperStatus();
}

QCoro::Task<void> TrafficControlScreens::startHelper() {
  co_await controller_.startHelper();
}

QCoro::Task<void> TrafficControlScreens::downloadHelper() {
  co_return;
}

AdaptiveTrafficState TrafficControlScreens::adaptiveTrafficState() const {
  auto& a = controller_.adaptiveTraffic();
  AdaptiveTrafficState st;
  st.automatic = a.automatic();
  st.selected = a.selected();
  st.markPriority = a.markPriority();
  st.recognizeGames = a.recognizeGames();
  st.limitBackgroundUploads = a.limitBackgroundUploads();
  st.uploadLimitMbps = a.uploadLimitMbps();
  st.rules = a.rules();
  st.gameName = a.gameName();
  st.active = a.active();
  st.busy = a.busy();
  st.measuring = a.measuring();
  st.recoveryPending = a.recoveryPending();
  st.error = a.error();
  st.activeProfile = a.appliedProfile();
  // The snapshot carries only whether there are applied policies, not the policies themselves.
  st.policiesApplied = !a.appliedPolicies().empty();
  st.testing = controller_.isTesting();
  st.optimizing = controller_.isOptimizing();
  st.windows = controller_.isWindowsPlatform();
  // The key joins the three speed test settings, so changing one of them gives another key. A test
  // of 10 seconds with at most 8 connections and adaptive mode on gives "load:10:8:true".
  st.methodKey = "load:" + std::to_string(controller_.speedTestDurationSeconds()) + ":" +
                 std::to_string(controller_.speedTestMaxConnections()) + ":" +
                 (controller_.speedTestAdaptive() ? "true" : "false");
  st.uploadLimiterRunning = controller_.uploadShaper().running();
  return st;
}

ChangeSource& TrafficControlScreens::adaptiveTrafficChanges() {
  return static_cast<ChangeNotifier&>(controller_);
}

void TrafficControlScreens::configureAdaptiveTraffic(const AdaptiveTrafficController::Configuration& c) {
  controller_.adaptiveTraffic().configure(c);
}

void TrafficControlScreens::useAdaptiveDefaults() {
  controller_.adaptiveTraffic().useDefaults();
}

void TrafficControlScreens::clearAdaptiveMeasurements() {
  controller_.adaptiveTraffic().clearMeasurements();
}

// The three measurement lookups pass the method string on as it is, so it must match the stored
// one exactly, separators included.
std::vector<UsageMeasurement> TrafficControlScreens::beforeFor(const std::string& method) const {
  return controller_.adaptiveTraffic().beforeFor(method);
}

std::vector<UsageMeasurement> TrafficControlScreens::savedBeforeFor(const std::string& method) const {
  return controller_.adaptiveTraffic().savedBeforeFor(method);
}

std::vector<UsageMeasurement> TrafficControlScreens::afterFor(const std::string& method) const {
  return controller_.adaptiveTraffic().afterFor(method);
}

QCoro::Task<void> TrafficControlScreens::startAdaptiveTraffic() {
  // Without a permission hook the check is skipped. A refusal ends the task normally and before
  // the consent dialog, so the caller learns of it from the state, not from the task.
  if (permission_) {
    const bool allowed = co_await permission_("adaptive_traffic");
    if (!allowed) co_return;
  }
  // The warning is accepted only by the user, in the consent dialog; a declined or missing
  // dialog starts nothing.
  if (!controller_.firstUseWarningAccepted() && consent_) {
    const bool agreed = co_await consent_();
    if (!agreed) co_return;
    // Reached only after the user agreed, and recorded before the start below, so that the start
    // already sees the warning as accepted and later starts do not ask again.
    controller_.acceptFirstUseWarning();
  }
  co_await controller_.startAdaptiveTraffic();
}

QCoro::Task<void> TrafficControlScreens::stopAdaptiveTraffic() {
  // Stopping asks under its own permission name and needs no consent. On a refusal the stop is
  // never called, so whatever is applied stays in force.
  if (permission_) {
    const bool allowed = co_await permission_("restore_traffic");
    if (!allowed) co_return;
  }
  co_await controller_.adaptiveTraffic().stop();
}

QCoro::Task<void> TrafficControlScreens::measureAdaptiveTraffic() {
  co_await controller_.measureAdaptiveTraffic();
}

ConnectionPriorityState TrafficControlScreens::connectionPriorityState() const {
  ConnectionPriorityState st;
  st.links = controller_.networkLinks();
  st.result = controller_.connectionPriorityResult();
  st.comparing = controller_.comparingConnections();
  st.progress = controller_.compareProgress();
  st.changedMetrics = controller_.changedInterfaceMetrics();
  st.helperAvailable = controller_.helperStatus().has_value();
  // A comparison can start only when neither another comparison nor a connection test is running;
  // with a test running and no comparison, this is false.
  st.canCompare = !controller_.comparingConnections() && !controller_.isTesting();
  st.error = controller_.connectionPriorityError();
  return st;
}

ChangeSource& TrafficControlScreens::connectionPriorityChanges() {
  return static_cast<ChangeNotifier&>(controller_);
}

QCoro::Task<void> TrafficControlScreens::compareConnections() {
  co_await controller_.compareConnections();
}

// The link is taken by value so that it lives in the coroutine's own frame and does not depend on
// the caller's object during the wait.
QCoro::Task<void> TrafficControlScreens::preferConnection(NetworkLink link) {
  co_await controller_.preferConnection(std::move(link));
}

QCoro::Task<void> TrafficControlScreens::restoreConnectionPriority() {
  co_await controller_.restoreConnectionPriority();
}

}  // namespace lanternwick
