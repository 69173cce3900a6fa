// The controller's traffic-control members: the hooks its services call back through, the
// upload limiter's resume at start-up, and the connectivity check after a traffic change.
#include "app/session/app_controller.h"
#include "app/features/monitoring/monitoring_components.h"
#include "app/features/system_settings/system_settings_components.h"

#include <QCoroTimer>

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
    return isTesting() || isOptimizing() ||
           (monitoringServices_->connectionMonitor &&
            monitoringServices_->connectionMonitor->isChecking());
  };
  hooks.firstUseAccepted = [this] { return runsOnWindows() && firstUseWarningAccepted_; };
  hooks.confirmConnectivity = [this] { return _connectionSurvivedOptimization(); };
  hooks.suspendMonitoring = [this] {
    if (monitoringServices_->connectionMonitor)
      monitoringServices_->connectionMonitor->suspendForMeasurement();
  };
  hooks.resumeMonitoring = [this] {
    if (monitoringServices_->connectionMonitor)
      monitoringServices_->connectionMonitor->resumeAfterMeasurement();
  };
  // Game detection is not built yet: no game is reported.
  hooks.currentGame = [] { return std::optional<AdaptiveGame>(); };
  return hooks;
}

QCoro::Task<void> AppController::_resumeUploadShaper() {
  auto& shaper = *trafficControl_->uploadShaper;
  co_await optimization_->boost().ensureLoaded();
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
    co_await optimization_->boost().ensureLoaded();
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
    } else if (error.find("Microsoft Store") != std::string::npos) {
      result = "store_build";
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
  if (isOptimizing()) co_return;
  // The optimisation guard: Windows, the first-use warning accepted, administrator rights.
  std::optional<std::string> failure;
  try {
    co_await optimization_->requireUnlocked("adaptive_traffic");
    co_await adaptiveTraffic_->start(runsOnWindows() && firstUseWarningAccepted_);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) adaptiveTraffic_->setError(*failure);
  _safeNotify();
}

QCoro::Task<void> AppController::measureAdaptiveTraffic() {
  if (isTesting() || isOptimizing()) co_return;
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

// ---- Helper service ----------------------------------------------------------------------------

QCoro::Task<void> AppController::refreshHelperStatus() {
  if (!runsOnWindows()) co_return;
  auto& client = *trafficControl_->helperClient;
  helper_.status = co_await client.status();
  if (helper_.status) {
    helper_.startFailed = false;
  } else if (client.active()) {
    helper_.state = co_await systemSettings_->windowsCommands->helperServiceState();
  } else {
    helper_.state = HelperServiceState::unavailable;
  }
  helper_.known = true;
  _safeNotify();
}

QCoro::Task<void> AppController::setHelperEnabled(bool enabled) {
  // Off: the limiter stops without forgetting that it is on, so it starts again later.
  if (!enabled) co_await trafficControl_->uploadShaper->stop(false, false);
  co_await trafficControl_->helperClient->setEnabled(enabled);
  co_await refreshHelperStatus();
}

QCoro::Task<void> AppController::startHelper() {
  if (!runsOnWindows() || !trafficControl_->helperClient->active() || helper_.starting) co_return;
  helper_.starting = true;
  helper_.startFailed = false;
  _safeNotify();
  struct Done {
    AppController* self;
    ~Done() {
      self->helper_.starting = false;
      self->_safeNotify();
    }
  } done{this};
  co_await refreshHelperStatus();
  if (helper_.status || helper_.state != HelperServiceState::stopped) co_return;
  const ElevationLaunchResult result =
      co_await systemSettings_->windowsCommands->startHelperService();
  if (result == ElevationLaunchResult::launched) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      co_await refreshHelperStatus();
      if (helper_.status) co_return;
      co_await QCoro::sleepFor(std::chrono::milliseconds(350));
    }
  } else {
    co_await refreshHelperStatus();
  }
  helper_.startFailed = result != ElevationLaunchResult::cancelled && !helper_.status;
}

// ---- Connection priority -----------------------------------------------------------------------

QCoro::Task<void> AppController::refreshNetworkLinks() {
  if (!runsOnWindows()) co_return;
  connectionPriority_.links = co_await priorityService_->links();
  const auto changed = co_await trafficControl_->helperClient->changedInterfaceMetrics();
  connectionPriority_.changedMetrics = changed.value_or(std::vector<std::int64_t>{});
  _safeNotify();
}

bool AppController::showConnectionPriority() const {
  const bool comparable = linkInUse(connectionPriority_.links).has_value() &&
                          comparableLinks(connectionPriority_.links).size() >= 2;
  return comparable || !connectionPriority_.changedMetrics.empty();
}

QCoro::Task<void> AppController::compareConnections() {
  if (connectionPriority_.comparing || isTesting()) co_return;
  connectionPriority_.comparing = true;
  connectionPriority_.progress = 0;
  connectionPriority_.error.reset();
  _safeNotify();
  struct Done {
    AppController* self;
    ~Done() {
      self->connectionPriority_.comparing = false;
      self->_safeNotify();
    }
  } done{this};
  co_await refreshNetworkLinks();
  std::function<void(int, int)> progress = [this](int finished, int total) {
    connectionPriority_.progress = total > 0 ? static_cast<double>(finished) / total : 0;
    _safeNotify();
  };
  auto result = co_await priorityService_->compare(connectionPriority_.links, std::move(progress));
  sendEvent("connection_priority.compared", result.toTelemetry());
  connectionPriority_.result = std::move(result);
}

QCoro::Task<void> AppController::preferConnection(NetworkLink link) {
  connectionPriority_.error =
      co_await trafficControl_->helperClient->setInterfaceMetric(static_cast<int>(link.index));
  sendEvent("connection_priority.preferred",
            Json{{"wifi", link.wifi}, {"ok", !connectionPriority_.error.has_value()}});
  co_await refreshNetworkLinks();
}

QCoro::Task<void> AppController::restoreConnectionPriority() {
  connectionPriority_.error = co_await trafficControl_->helperClient->restoreInterfaceMetrics();
  sendEvent("connection_priority.restored", Json{{"ok", !connectionPriority_.error.has_value()}});
  co_await refreshNetworkLinks();
}

}  // namespace lanternwick
