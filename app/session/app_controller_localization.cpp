// The latency localization that follows every connection test.
#include "app/features/diagnostics/diagnostics_components.h"
#include "app/session/app_controller.h"

#include <chrono>
#include <exception>

namespace lanternwick {

// Gives the localization, or nullopt when it throws, so a failure in localizing does not stop the
// caller. Durations come from the monotonic clock, which a change of the system time does not
// disturb.
QCoro::Task<std::optional<LatencyLocalizationResult>> AppController::_runLatencyLocalization() {
  const auto started = clock_.monotonicNow();
  const auto elapsedMs = [this, started] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonicNow() - started)
        .count();
  };
  sendEvent("latency_localization.started");
  std::exception_ptr failure;
  try {
    auto localizing = diagnosticsServices_->localization->localize();
    LatencyLocalizationResult result = co_await std::move(localizing);
    sendEvent("latency_localization.completed",
              Json{{"durationMs", elapsedMs()},
                   {"verdict", localizationVerdictName(result.verdict)},
                   {"confidence", localizationConfidenceName(result.confidence)}});
    co_return result;
  } catch (...) {
    // Kept so that the failure can be reported after the handler; the success path has already
    // returned, so the code below runs only with an exception in hand.
    failure = std::current_exception();
  }
  // The test goes on without a localization; the user is not told, telemetry is.
  sendEvent("latency_localization.failed", Json{{"durationMs", elapsedMs()}}, "error");
  reportError(failure, Json{{"operation", "latency_localization"}});
  co_return std::nullopt;
}

}  // namespace lanternwick
