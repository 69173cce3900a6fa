// What traffic control reaches of the application: the hooks its services call back through,
// its controller part's host, and the connectivity check after a traffic or settings change.
#include "app/features/gaming/gaming_components.h"
#include "app/features/monitoring/monitoring_components.h"
#include "app/features/system_settings/system_settings_components.h"
#include "app/features/traffic_control/traffic_control_components.h"
#include "app/features/traffic_control/traffic_control_controller.h"
#include "app/session/app_controller.h"
#include "app/session/app_controller_support.h"

namespace lanternwick {

// The hooks capture the controller, so it must outlive the services that hold them. They read its
// members when called, not when built, so each call sees the current state.
TrafficControlHooks AppController::trafficControlHooks() {
  TrafficControlHooks hooks;
  hooks.uploadCapacityBps = [this]() -> std::optional<double> {
    const auto last = connectionTest_ ? connectionTest_->lastResult() : nullptr;
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // speeds. A result of 25.5 Mbps gives 25,500,000 bits per second.
    if (!last || !(last->uploadMbps > 0)) return std::nullopt;
    return last->uploadMbps * 1'000'000;
  };
  // Goes to the traffic control part, not to the controller's own member of the same name, which
  // does nothing.
  hooks.refreshHelperStatus = [this] { startBackground(trafficControl_->refreshHelperStatus()); };
  // A running test, an optimization or a check by the connection monitor each count as busy; a
  // missing monitor does not.
  hooks.hostBusy = [this] {
    return isTesting() || isOptimizing() ||
           (monitoringServices_->connectionMonitor &&
            monitoringServices_->connectionMonitor->isChecking());
  };
  // Includes the platform, unlike the host's `firstUseAccepted` below, which leaves that to
  // `onWindows`.
  hooks.firstUseAccepted = [this] { return platform().windows() && firstUseWarningAccepted_; };
  hooks.confirmConnectivity = [this] { return _connectionSurvivedOptimization(); };
  hooks.suspendMonitoring = [this] {
    if (monitoringServices_->connectionMonitor)
      monitoringServices_->connectionMonitor->suspendForMeasurement();
  };
  hooks.resumeMonitoring = [this] {
    if (monitoringServices_->connectionMonitor)
      monitoringServices_->connectionMonitor->resumeAfterMeasurement();
  };
  // The game detection reports, whether or not a gaming session was started for it.
  hooks.currentGame = [this]() -> std::optional<AdaptiveGame> {
    if (!gamingServices_ || !gamingServices_->gameDetection) return std::nullopt;
    const auto& game = gamingServices_->gameDetection->current();
    if (!game) return std::nullopt;
    return AdaptiveGame{game->processName, game->definition.displayName};
  };
  return hooks;
}

// What the controller part may ask of the application. These functions capture the controller as
// the hooks do, and those that start a coroutine hand its task back for the caller to await.
TrafficControlHost AppController::trafficControlHost() {
  TrafficControlHost host;
  host.notify = [this] { _safeNotify(); };
  host.sendEvent = [this](std::string name, Json properties) {
    sendEvent(std::move(name), std::move(properties));
  };
  host.onWindows = [this] { return platform().windows(); };
  host.isTesting = [this] { return isTesting(); };
  host.isOptimizing = [this] { return isOptimizing(); };
  host.firstUseAccepted = [this] { return firstUseWarningAccepted_; };
  host.acceptFirstUse = [this] { acceptFirstUseWarning(); };
  host.requireUnlocked = [this](std::string trigger) {
    return optimization_->requireUnlocked(std::move(trigger));
  };
  host.boostLoaded = [this] { return optimization_->boost().ensureLoaded(); };
  host.runConnectionTest = [this] { return _newConnectionTestResult(); };
  // Built from the settings at the time of the call, so a changed duration, connection count or
  // adaptive switch gives another key.
  host.userTestMethod = [this] {
    return userTestMethodKey(settings_.speedTestDurationSeconds, settings_.speedTestMaxConnections,
                             settings_.speedTestAdaptive);
  };
  host.helperServiceState = [this] {
    return systemSettings_->windowsCommands->helperServiceState();
  };
  host.startHelperService = [this] {
    return systemSettings_->windowsCommands->startHelperService();
  };
  return host;
}

// Runs a test and returns its result only if it is a new one. Comparing with the result from
// before keeps an old one from passing for new when the run ends without a result.
QCoro::Task<std::optional<ConnectionTestResult>> AppController::_newConnectionTestResult() {
  const auto before = lastResult();
  co_await runConnectionTest();
  const auto after = lastResult();
  if (!after || after == before) co_return std::nullopt;
  co_return *after;
}

// A new test result is the proof that the connection still works; its speeds are not looked at. No
// new result and an exception both count as a lost connection.
QCoro::Task<bool> AppController::_connectionSurvivedOptimization() {
  try {
    auto testing = _newConnectionTestResult();
    const auto result = co_await std::move(testing);
    co_return result.has_value();
  } catch (...) {
    co_return false;
  }
}

}  // namespace lanternwick
