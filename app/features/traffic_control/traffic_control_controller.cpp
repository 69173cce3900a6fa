// The controller's traffic-control members: the helper service, connection priority, the upload
// limiter's switch and resume, traffic priorities and the undo of their sessions.
#include "app/features/traffic_control/traffic_control_controller.h"

#include "app/features/traffic_control/traffic_control_components.h"
#include "app/features/traffic_control/traffic_control_screens.h"

#include "app/core/signal_wait.h"

#include <exception>

namespace lanternwick {

// `services` and `changes` are kept by reference and must outlive the controller; the host's
// callbacks are moved in and owned.
TrafficControlController::TrafficControlController(TrafficControlComponents& services,
                                                   ChangeSource& changes, TrafficControlHost host)
    : services_(services), changes_(changes), host_(std::move(host)) {}

// Defined here because the header only forward-declares TrafficControlScreens, and the unique_ptr
// needs the complete type to delete it.
TrafficControlController::~TrafficControlController() = default;

TrafficControlScreens& TrafficControlController::screens() {
  if (!screens_) screens_ = std::make_unique<TrafficControlScreens>(*this);
  return *screens_;
}

UploadShaper& TrafficControlController::uploadShaper() {
  return *services_.uploadShaper;
}

AdaptiveTrafficController& TrafficControlController::adaptiveTraffic() {
  return *services_.adaptiveTraffic;
}

WindowsProcessLister& TrafficControlController::processLister() {
  return *services_.processLister;
}

QCoro::Task<void> TrafficControlController::resumeUploadShaper() {
  auto& shaper = *services_.uploadShaper;
  // The order matters: Boost's state comes before any start of the limiter, and the settings must
  // be loaded before enabled() is asked.
  co_await host_.boostLoaded();
  co_await shaper.load();
  if (shaper.settings().enabled()) co_await shaper.start(false);
}

QCoro::Task<bool> TrafficControlController::setUploadShaperEnabled(bool on) {
  auto& shaper = *services_.uploadShaper;
  if (on) {
    co_await host_.boostLoaded();
    co_await shaper.start(true);
  } else {
    // The last argument is true here so that the switch stays off later; setHelperEnabled() passes
    // false to keep it remembered as on.
    co_await shaper.stop(false, true);
  }
  std::string result = "off";
  // The result is read from the wording of the limiter's error, so rewording those messages
  // changes what is reported. A running limiter wins over any error, and the first phrase found
  // wins over later ones.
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
  host_.sendEvent("shaper.switched", Json{{"on", on}, {"result", result}});
  co_return true;
}

QCoro::Task<void> TrafficControlController::startAdaptiveTraffic() {
  if (host_.isOptimizing()) co_return;
  auto& adaptive = *services_.adaptiveTraffic;
  // The optimisation guard: Windows, the first-use warning accepted, administrator rights.
  std::optional<std::string> failure;
  // A refusal from requireUnlocked() skips start(). Its message, like one from start() itself, is
  // handed to setError() below instead of reaching the caller.
  try {
    co_await host_.requireUnlocked("adaptive_traffic");
    co_await adaptive.start(host_.onWindows() && host_.firstUseAccepted());
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) adaptive.setError(*failure);
  notify();
}

QCoro::Task<void> TrafficControlController::measureAdaptiveTraffic() {
  if (host_.isTesting() || host_.isOptimizing()) co_return;
  const std::string method = host_.userTestMethod();
  // A copy, so that moving it into measure() leaves the host's callback usable for the next test.
  AdaptiveTrafficController::Measurement measurement = host_.runConnectionTest;
  co_await services_.adaptiveTraffic->measure(std::move(measurement), method);
}

// Returns none once the session is off, otherwise a reason. A key that matches none of the three
// tests below is treated as connection priority.
QCoro::Task<std::optional<std::string>> TrafficControlController::undoSession(std::string key) {
  if (key == "shaper") {
    auto& shaper = *services_.uploadShaper;
    co_await shaper.stop(false, true);
    // Judged by whether the limiter still runs, not by its error alone, so an old message does not
    // make a successful stop look failed.
    if (shaper.running()) co_return shaper.error().value_or("still_running");
    co_return std::nullopt;
  }
  if (key == "uploadHogs") {
    auto& shaper = *services_.uploadShaper;
    UploadLimitSettings::Changes changes;
    changes.alwaysLimitEnabled = false;
    // Off at once either way; an unsaved file would turn the caps on again at the next start.
    const auto unsaved = co_await shaper.updateSettingsSaved(shaper.settings().copyWith(changes));
    if (unsaved) co_return uploadHogsNotSaved(*unsaved);
    co_return std::nullopt;
  }
  if (key == "appPriorities") {
    auto& adaptive = *services_.adaptiveTraffic;
    co_await adaptive.stop();
    // A session that has ended but still has recovery pending is not undone yet, so it is reported
    // as a failure too.
    if (adaptive.active() || adaptive.recoveryPending()) {
      co_return adaptive.error().value_or("recovery_pending");
    }
    co_return std::nullopt;
  }
  co_await restoreConnectionPriority();
  // restoreConnectionPriority() has just set or cleared this error, so it belongs to this undo and
  // not to an earlier command.
  co_return std::optional<std::string>(connectionPriority_.error);
}

// ---- Helper service ----------------------------------------------------------------------------

QCoro::Task<void> TrafficControlController::refreshHelperStatus() {
  if (!host_.onWindows()) co_return;
  auto& client = *services_.helperClient;
  // An answer from the helper settles the matter and leaves `state` as it was, so `status` has to
  // be read first. Without one, the service manager is asked, but only while the client is active.
  helper_.status = co_await client.status();
  if (helper_.status) {
    helper_.startFailed = false;
  } else if (client.active()) {
    helper_.state = co_await host_.helperServiceState();
  } else {
    helper_.state = HelperServiceState::unavailable;
  }
  helper_.known = true;
  notify();
}

QCoro::Task<void> TrafficControlController::setHelperEnabled(bool enabled) {
  // Off: the limiter stops without forgetting that it is on, so it starts again later.
  if (!enabled) co_await services_.uploadShaper->stop(false, false);
  // Comes after the limiter's stop, because the limiter shares this client and has to finish
  // before it is switched off.
  co_await services_.helperClient->setEnabled(enabled);
  co_await refreshHelperStatus();
}

QCoro::Task<void> TrafficControlController::startHelper() {
  // `starting` is set before the first co_await, so a second call made while this one waits
  // returns at once.
  if (!host_.onWindows() || !services_.helperClient->active() || helper_.starting) co_return;
  helper_.starting = true;
  helper_.startFailed = false;
  notify();
  // Clears the flag on every way out, early returns and exceptions included. It runs after
  // `startFailed` is set, so its notification covers that value as well.
  struct Done {
    TrafficControlController* self;
    ~Done() {
      self->helper_.starting = false;
      self->notify();
    }
  } done{this};
  co_await refreshHelperStatus();
  // Decided on the status just read: a helper that answers, or a service in any state but stopped,
  // needs no start with administrator rights.
  if (helper_.status || helper_.state != HelperServiceState::stopped) co_return;
  const ElevationLaunchResult result = co_await host_.startHelperService();
  if (result == ElevationLaunchResult::launched) {
    // The service needs time to answer after its launch: eight tries with 350 ms after each wait
    // 2.8 s in all, plus the time of the queries.
    for (int attempt = 0; attempt < 8; ++attempt) {
      co_await refreshHelperStatus();
      if (helper_.status) co_return;
      co_await lanternwick::sleepFor(std::chrono::milliseconds(350));
    }
  } else {
    co_await refreshHelperStatus();
  }
  // Cancelling the start is the user's choice and not a failure; a launched service that never
  // answered is one.
  helper_.startFailed = result != ElevationLaunchResult::cancelled && !helper_.status;
}

// ---- Connection priority -----------------------------------------------------------------------

QCoro::Task<void> TrafficControlController::refreshNetworkLinks() {
  if (!host_.onWindows()) co_return;
  connectionPriority_.links = co_await services_.priority->links();
  const auto changed = co_await services_.helperClient->changedInterfaceMetrics();
  // When the helper gives no answer, the list becomes empty instead of keeping old entries.
  connectionPriority_.changedMetrics = changed.value_or(std::vector<std::int64_t>{});
  notify();
}

// Changed metrics are enough by themselves: after one of two links is gone, the section still
// shows while a changed metric remains.
bool TrafficControlController::showConnectionPriority() const {
  const bool comparable = linkInUse(connectionPriority_.links).has_value() &&
                          comparableLinks(connectionPriority_.links).size() >= 2;
  return comparable || !connectionPriority_.changedMetrics.empty();
}

QCoro::Task<void> TrafficControlController::compareConnections() {
  if (connectionPriority_.comparing || host_.isTesting()) co_return;
  connectionPriority_.comparing = true;
  connectionPriority_.progress = 0;
  connectionPriority_.error.reset();
  connectionPriority_.errorCode.reset();
  notify();
  // Its notification on leaving is also the one that announces the new result, which is stored
  // just before. Until then the previous result stays readable.
  struct Done {
    TrafficControlController* self;
    ~Done() {
      self->connectionPriority_.comparing = false;
      self->notify();
    }
  } done{this};
  // Read again so that the comparison runs on the links present now, not on those of an earlier
  // refresh.
  co_await refreshNetworkLinks();
  std::function<void(int, int)> progress = [this](int finished, int total) {
    // The cast avoids integer division: 4 of 16 gives 0.25, where whole numbers would give 0. A
    // total of 0 gives 0.
    connectionPriority_.progress = total > 0 ? static_cast<double>(finished) / total : 0;
    notify();
  };
  auto result =
      co_await services_.priority->compare(connectionPriority_.links, std::move(progress));
  // Must come before the next line, which moves `result` away.
  host_.sendEvent("connection_priority.compared", result.toTelemetry());
  connectionPriority_.result = std::move(result);
}

// Both fields are cleared first, so a failure without a code cannot keep the code of an earlier
// one. It does not notify; both callers go on to refreshNetworkLinks(), which does so on Windows.
void TrafficControlController::keepPriorityFailure(const std::optional<HelperFailure>& failure) {
  connectionPriority_.error.reset();
  connectionPriority_.errorCode.reset();
  if (!failure) return;
  connectionPriority_.error = failure->message;
  if (!failure->code.empty()) connectionPriority_.errorCode = failure->code;
}

QCoro::Task<void> TrafficControlController::preferConnection(NetworkLink link) {
  keepPriorityFailure(
      co_await services_.helperClient->setInterfaceMetric(static_cast<int>(link.index)));
  host_.sendEvent("connection_priority.preferred",
                  Json{{"wifi", link.wifi}, {"ok", !connectionPriority_.error.has_value()}});
  // Reads the links and changed metrics back from the system instead of assuming the command took
  // effect; the error kept above is left untouched.
  co_await refreshNetworkLinks();
}

QCoro::Task<void> TrafficControlController::restoreConnectionPriority() {
  keepPriorityFailure(co_await services_.helperClient->restoreInterfaceMetrics());
  host_.sendEvent("connection_priority.restored",
                  Json{{"ok", !connectionPriority_.error.has_value()}});
  co_await refreshNetworkLinks();
}

}  // namespace lanternwick
