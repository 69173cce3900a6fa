/*
 * Runs the router probe and the gateway stall check together and keeps both results for readers.
 * runRouterCheck sets the busy flag, starts both tasks, awaits them and sends one telemetry event.
 * Listeners are notified at the start, on stall progress and at the end.
 */
#include "app/features/diagnostics/router_check_controller.h"

#include <exception>
#include <utility>

namespace lanternwick {

RouterCheckController::RouterCheckController(RouterProbe& probe, GatewayStallCheck& stallCheck,
                                             Dependencies dependencies)
    : probe_(probe), stallCheck_(stallCheck), deps_(std::move(dependencies)) {}

bool RouterCheckController::canRunRouterCheck() const {
  // An unset connectionTestRunning callback counts as no test running.
  return !running_ && !(deps_.connectionTestRunning && deps_.connectionTestRunning());
}

QCoro::Task<void> RouterCheckController::runRouterCheck() {
  if (!canRunRouterCheck()) co_return;
  running_ = true;
  progress_ = 0;
  deps_.notify();
  std::exception_ptr failure;
  try {
    if (deps_.refreshNetworkLinks) deps_.refreshNetworkLinks();
    // Started before the stall check and awaited after it, so the two overlap.
    auto probing = probe_.run();
    GatewayStallCheck::Progress onProgress = [this](int done, int rounds) {
      // Round 3 of 12 gives 0.25; zero rounds count as finished, which avoids a division by zero.
      progress_ = rounds > 0 ? static_cast<double>(done) / rounds : 1.0;
      deps_.notify();
    };
    auto stalls = stallCheck_.run(std::move(onProgress));
    // Stored as soon as it arrives: if the probe then throws, the new stall result stays beside
    // the earlier probe result.
    stallResult_ = co_await std::move(stalls);
    probeResult_ = co_await std::move(probing);
    Json properties = probeResult_->toTelemetry();
    properties["stall"] = stallResult_->toTelemetry();
    deps_.sendEvent("router_check.ran", std::move(properties));
  } catch (...) {
    // Held back so that the flag is cleared and listeners are told before the caller sees the
    // failure.
    failure = std::current_exception();
  }
  running_ = false;
  deps_.notify();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace lanternwick
