// The router check (its group lives in the diagnostics feature) and the recent system events
// that the AI doctor and the router review read (the consent is the Settings section's, the
// machine redactor the AI doctor's).
#include "app/features/gaming/gaming_components.h"
#include "app/features/monitoring/monitoring_components.h"
#include "app/session/app_controller.h"

namespace lanternwick {

// Only Windows keeps the event log these are read from.
bool AppController::canCollectSystemEventEvidence() const {
  return monitoringServices_->networkEvents != nullptr && platform().windows();
}

QCoro::Task<std::optional<std::string>> AppController::collectSystemEventEvidence() {
  if (systemEventLogConsent_ != MachineConsent::granted || !monitoringServices_->networkEvents)
    co_return std::nullopt;
  const DateTime now = DateTime::local(clock_.now());
  try {
    // The same two hours as the network events; both reads start before either is awaited.
    auto read = gamingServices_->eventLogReader->collect(kSystemEventLookbackMinutes,
                                                         kSystemEventMaxEntries);
    auto collect = monitoringServices_->networkEvents->collect();
    const std::vector<EventLogEntry> entries = co_await std::move(read);
    const std::vector<NetworkEvent> events = co_await std::move(collect);
    co_return evidenceRedactor_->redact(buildSystemEventEvidence(events, now, entries));
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace lanternwick
