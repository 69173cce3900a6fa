/*
 * Collects what the Fix section shows from the application and the traffic controller, turning two
 * pieces of raw state into simpler answers: the latest failure and the rise in upload latency. The
 * upload limiter and the traffic session are both reached through the traffic controller. Nothing
 * is cached, so each getter reflects its owner at the time of the call.
 */
#include "app/session/views/fix_view.h"

#include "app/features/traffic_control/traffic_control_controller.h"
#include "app/features/traffic_control/upload_shaper.h"
#include "app/session/app_controller.h"

#include <utility>

namespace lanternwick {

FixView::FixView(AppController& app, ChangeSource& changes, OptimizationController& optimization,
                 TrafficControlController& traffic)
    : app_(app), changes_(changes), optimization_(optimization), traffic_(traffic) {}

TargetPlatform FixView::platform() const {
  return app_.platform().system();
}
bool FixView::reduceMotion() const {
  return app_.reduceMotion();
}

bool FixView::compactLayout() const {
  return app_.compactLayout();
}

const std::optional<std::string>& FixView::pendingOptimizationReview() const {
  return app_.pendingOptimizationReview();
}

// Looks at the front entry alone. With a success at the front and a failure behind it the answer
// is empty, so an older failure is not reported again; an empty timeline is ruled out before
// front() is read.
std::optional<FixOperationFailure> FixView::lastOperationFailure() const {
  const auto& timeline = app_.operationTimeline();
  if (timeline.empty() || timeline.front().result != OperationResult::failure) {
    return std::nullopt;
  }
  return FixOperationFailure{timeline.front().errorMessage, timeline.front().errorCode};
}

bool FixView::elevationCancelled() const {
  return app_.elevationCancelled();
}
bool FixView::elevationSaveFailed() const {
  return app_.elevationSaveFailed();
}

QCoro::Task<bool> FixView::relaunchElevated(std::optional<std::string> intent) {
  return app_.relaunchElevated(std::move(intent));
}

bool FixView::shaperRunning() const {
  return traffic_.uploadShaper().running();
}

std::optional<double> FixView::shaperLimitBps() const {
  return traffic_.uploadShaper().limitBps();
}

std::vector<std::string> FixView::alwaysLimitNames() const {
  return traffic_.uploadShaper().settings().alwaysLimit();
}

// Upload-loaded latency minus idle latency, in milliseconds: 85 loaded and 20 idle give 65. The
// value is not clamped, so it can be negative, and it is empty without a test result.
std::optional<double> FixView::lastUploadRiseMs() const {
  const auto last = app_.lastResult();
  if (!last) return std::nullopt;
  return last->loadedLatencyUpMs - last->idleLatencyMs;
}

bool FixView::trafficRecoveryPending() const {
  return traffic_.adaptiveTraffic().recoveryPending();
}

bool FixView::trafficSessionActive() const {
  return traffic_.adaptiveTraffic().active();
}

bool FixView::showConnectionPriority() const {
  return traffic_.showConnectionPriority();
}

void FixView::acceptFirstUseWarning() {
  app_.acceptFirstUseWarning();
}

QCoro::Task<void> FixView::startAdaptiveTraffic() {
  return traffic_.startAdaptiveTraffic();
}

}  // namespace lanternwick
