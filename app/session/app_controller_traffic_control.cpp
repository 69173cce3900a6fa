// The controller's traffic-control members: the hooks its services call back through, the
// upload limiter's resume at start-up, and the connectivity check after a traffic change.
#include "app/session/app_controller.h"

namespace lanternwick {

TrafficControlHooks AppController::trafficControlHooks() {
  TrafficControlHooks hooks;
  hooks.uploadCapacityBps = [this]() -> std::optional<double> {
    const auto last = connectionTest_ ? connectionTest_->lastResult() : nullptr;
    if (!last || !(last->uploadMbps > 0)) return std::nullopt;
    return last->uploadMbps * 1'000'000;
  };
  hooks.refreshHelperStatus = [this] { startBackground(refreshHelperStatus()); };
  hooks.hostBusy = [this] {
    return isTesting() || isOptimizing_ || (connectionMonitor_ && connectionMonitor_->isChecking());
  };
  hooks.firstUseAccepted = [this] { return isWindowsPlatform() && firstUseWarningAccepted_; };
  hooks.confirmConnectivity = [this] { return _connectionSurvivedOptimization(); };
  hooks.suspendMonitoring = [this] {
    if (connectionMonitor_) connectionMonitor_->suspendForMeasurement();
  };
  hooks.resumeMonitoring = [this] {
    if (connectionMonitor_) connectionMonitor_->resumeAfterMeasurement();
  };
  // Game detection is not built yet: no game is reported.
  hooks.currentGame = [] { return std::optional<AdaptiveGame>(); };
  return hooks;
}

QCoro::Task<void> AppController::_resumeUploadShaper() {
  auto& shaper = *trafficControl_->uploadShaper;
  co_await shaper.load();
  if (shaper.settings().enabled()) co_await shaper.start(false);
}

QCoro::Task<bool> AppController::_connectionSurvivedOptimization() {
  try {
    const auto before = lastResult();
    co_await runConnectionTest();
    const auto after = lastResult();
    co_return after && after != before;
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<bool> AppController::setUploadShaperEnabled(bool on) {
  auto& shaper = *trafficControl_->uploadShaper;
  if (on) {
    co_await shaper.start(true);
  } else {
    co_await shaper.stop(false, true);
  }
  std::string result = "off";
  if (on) {
    const std::string error = shaper.error().value_or("");
    if (shaper.running()) {
      result = "running";
    } else if (error.find("speed test") != std::string::npos) {
      result = "needs_speed_test";
    } else if (error.find("Helper") != std::string::npos) {
      result = "needs_helper";
    } else {
      result = "other";
    }
  }
  sendEvent("shaper.switched", Json{{"on", on}, {"result", result}});
  co_return true;
}

QCoro::Task<void> AppController::startAdaptiveTraffic() {
  if (isOptimizing_) co_return;
  // The optimisation guard: Windows, the first-use warning accepted, administrator rights.
  if (!isWindowsPlatform() || !firstUseWarningAccepted_ || !isElevated_) {
    adaptiveTraffic_->setError("admin_refused");
    _safeNotify();
    co_return;
  }
  co_await adaptiveTraffic_->start(isWindowsPlatform() && firstUseWarningAccepted_);
  _safeNotify();
}

QCoro::Task<void> AppController::measureAdaptiveTraffic() {
  if (isTesting() || isOptimizing_) co_return;
  const std::string method = "load:" + std::to_string(settings_.speedTestDurationSeconds) + ":" +
                             std::to_string(settings_.speedTestMaxConnections) + ":" +
                             (settings_.speedTestAdaptive ? "true" : "false");
  AdaptiveTrafficController::Measurement measurement =
      [this]() -> QCoro::Task<std::optional<ConnectionTestResult>> {
    const auto before = lastResult();
    co_await runConnectionTest();
    const auto after = lastResult();
    if (!after || after == before) co_return std::nullopt;
    co_return *after;
  };
  co_await adaptiveTraffic_->measure(std::move(measurement), method);
}

}  // namespace lanternwick
