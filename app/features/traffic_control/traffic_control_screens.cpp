/*
 * Adapts the feature's controller to the three view models that the panels are drawn from. Each
 * state method copies the current values into a new struct, so a screen has to read again after a
 * change. The three change sources are one and the same object, so a change in one feature also
 * wakes the listeners of the other two. Actions go on to the controller, or to the limiter and
 * priorities reached through it; just starting and stopping the priorities can ask the user first.
 */
#include "app/features/traffic_control/traffic_control_screens.h"

#include "app/features/traffic_control/traffic_control_controller.h"
#include "app/features/traffic_control/upload_shaper.h"

namespace lanternwick {

UploadLimiterState TrafficControlScreens::uploadLimiterState() const {
  auto& shaper = traffic_.uploadShaper();
  UploadLimiterState st;
  st.settings = shaper.settings();
  st.running = shaper.running();
  st.error = shaper.error();
  // The code stays empty when the shaper has no failure object, even if error() holds a sentence.
  if (const auto& failure = shaper.failure()) st.errorCode = failure->code;
  st.limitBps = shaper.limitBps();
  st.lastRttMs = shaper.lastRttMs();
  st.baselineMs = shaper.baselineMs();
  st.exempted = shaper.exempted();
  st.capped = shaper.capped();
  st.windows = traffic_.host().onWindows();
  st.helperStatusKnown = traffic_.helperStatusKnown();
  // An empty status gives false, so helperStatusKnown is needed to tell a silent helper from one
  // whose status is not known yet.
  st.helperAnswered = traffic_.helperStatus().has_value();
  st.helperServiceState = traffic_.helperServiceState();
  st.startingHelper = traffic_.helperStarting();
  st.helperStartFailed = traffic_.helperStartFailed();
  st.trafficPrioritiesActive = traffic_.adaptiveTraffic().active();
  return st;
}

ChangeSource& TrafficControlScreens::uploadLimiterChanges() {
  return traffic_.changes();
}

// Switching goes through the controller, while settings, pause and resume below act on the shaper
// directly.
QCoro::Task<void> TrafficControlScreens::setUploadShaperEnabled(bool on) {
  co_await traffic_.setUploadShaperEnabled(on);
}

void TrafficControlScreens::updateUploadLimitSettings(UploadLimitSettings settings) {
  traffic_.uploadShaper().updateSettings(std::move(settings));
}

void TrafficControlScreens::pauseUploadLimiter(std::chrono::seconds duration) {
  traffic_.uploadShaper().pause(duration);
}

void TrafficControlScreens::resumeUploadLimiter() {
  traffic_.uploadShaper().resume();
}

// An empty optional from the shaper is handed on as it is, distinct from an empty list of
// programs.
QCoro::Task<std::optional<std::vector<SeenProgram>>> TrafficControlScreens::inspectUploadTraffic() {
  co_return co_await traffic_.uploadShaper().inspect();
}

QCoro::Task<void> TrafficControlScreens::refreshHelperStatus() {
  co_await traffic_.refreshHelperStatus();
}

QCoro::Task<void> TrafficControlScreens::startHelper() {
  co_await traffic_.startHelper();
}

AdaptiveTrafficState TrafficControlScreens::adaptiveTrafficState() const {
  auto& a = traffic_.adaptiveTraffic();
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
  st.policiesApplied = !a.appliedPolicies().empty();
  st.testing = traffic_.host().isTesting();
  st.optimizing = traffic_.host().isOptimizing();
  st.windows = traffic_.host().onWindows();
  st.methodKey = traffic_.host().userTestMethod();
  st.uploadLimiterRunning = traffic_.uploadShaper().running();
  return st;
}

ChangeSource& TrafficControlScreens::adaptiveTrafficChanges() {
  return traffic_.changes();
}

void TrafficControlScreens::configureAdaptiveTraffic(
    const AdaptiveTrafficController::Configuration& c) {
  traffic_.adaptiveTraffic().configure(c);
}

void TrafficControlScreens::useAdaptiveDefaults() {
  traffic_.adaptiveTraffic().useDefaults();
}

void TrafficControlScreens::clearAdaptiveMeasurements() {
  traffic_.adaptiveTraffic().clearMeasurements();
}

std::vector<UsageMeasurement> TrafficControlScreens::beforeFor(const std::string& method) const {
  return traffic_.adaptiveTraffic().beforeFor(method);
}

std::vector<UsageMeasurement> TrafficControlScreens::savedBeforeFor(
    const std::string& method) const {
  return traffic_.adaptiveTraffic().savedBeforeFor(method);
}

std::vector<UsageMeasurement> TrafficControlScreens::afterFor(const std::string& method) const {
  return traffic_.adaptiveTraffic().afterFor(method);
}

// Goes through permission, then consent, then the controller's start. A "no" to either question
// returns normally without an exception, so the caller has to read the state to learn that nothing
// started. This object must outlive the waits, since its members are used again after them.
QCoro::Task<void> TrafficControlScreens::startAdaptiveTraffic() {
  // With no permission step set, the action goes ahead as if allowed.
  if (permission_) {
    const bool allowed = co_await permission_("adaptive_traffic");
    if (!allowed) co_return;
  }
  // The warning is accepted only by the user, in the consent dialog; a declined or missing
  // dialog starts nothing.
  if (!traffic_.host().firstUseAccepted() && consent_) {
    const bool agreed = co_await consent_();
    if (!agreed) co_return;
    // Recorded before the start below, because the controller refuses a start without it.
    traffic_.host().acceptFirstUse();
  }
  co_await traffic_.startAdaptiveTraffic();
}

// Asks for permission under its own intent but not for consent. If permission is refused, stop()
// is not called and the priorities stay as they are.
QCoro::Task<void> TrafficControlScreens::stopAdaptiveTraffic() {
  if (permission_) {
    const bool allowed = co_await permission_("restore_traffic");
    if (!allowed) co_return;
  }
  co_await traffic_.adaptiveTraffic().stop();
}

QCoro::Task<void> TrafficControlScreens::measureAdaptiveTraffic() {
  co_await traffic_.measureAdaptiveTraffic();
}

ConnectionPriorityState TrafficControlScreens::connectionPriorityState() const {
  ConnectionPriorityState st;
  st.links = traffic_.networkLinks();
  st.result = traffic_.connectionPriorityResult();
  st.comparing = traffic_.comparingConnections();
  st.progress = traffic_.compareProgress();
  st.changedMetrics = traffic_.changedInterfaceMetrics();
  st.helperAvailable = traffic_.helperStatus().has_value();
  // A running connection test blocks a comparison too: comparing false and testing true gives
  // canCompare false.
  st.canCompare = !traffic_.comparingConnections() && !traffic_.host().isTesting();
  st.error = traffic_.connectionPriorityError();
  st.errorCode = traffic_.connectionPriorityErrorCode();
  return st;
}

ChangeSource& TrafficControlScreens::connectionPriorityChanges() {
  return traffic_.changes();
}

QCoro::Task<void> TrafficControlScreens::compareConnections() {
  co_await traffic_.compareConnections();
}

// The link is taken by value, so the coroutine holds its own copy while it is suspended.
QCoro::Task<void> TrafficControlScreens::preferConnection(NetworkLink link) {
  co_await traffic_.preferConnection(std::move(link));
}

QCoro::Task<void> TrafficControlScreens::restoreConnectionPriority() {
  co_await traffic_.restoreConnectionPriority();
}

}  // namespace lanternwick
