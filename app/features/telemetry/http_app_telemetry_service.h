#pragma once

#include "app/core/clock.h"
#include "app/features/identity/desktop_billing_identity_store.h"
#include "app/features/telemetry/app_telemetry_service.h"
#include "app/features/telemetry/telemetry_preference_store.h"
#include "app/features/telemetry/telemetry_redactor.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace lanternwick {

// Sends each event and error at once, alone, redacted and wrapped in a description of the
// device, to "/api/telemetry/ingest" of the maker's backend. No queue, no batching, no retry:
// a report that cannot be sent (preference off, identity, network, time-out) is dropped
// silently. Each report is redacted at the time of the call, before the preference is asked.
class HttpAppTelemetryService final : public AppTelemetryService {
 public:
  static constexpr std::chrono::seconds kReplyTimeout{8};

  // `identityStore` null: a key-store identity over the file store in `appSupportDirectory`.
  // The preference is "telemetry-preference.json" in `appSupportDirectory` (default on).
  HttpAppTelemetryService(std::string apiBaseUrl, std::filesystem::path appSupportDirectory,
                          std::shared_ptr<DesktopBillingIdentityStore> identityStore = nullptr,
                          const Clock& clock = SystemClock::instance());

  // The same with every collaborator given (tests, and a redactor other than this machine's).
  HttpAppTelemetryService(std::string apiBaseUrl,
                          std::shared_ptr<DesktopBillingIdentityStore> identityStore,
                          std::unique_ptr<TelemetryPreferenceStore> preferences,
                          TelemetryRedactor redactor, const Clock& clock, std::string appKey);

  ~HttpAppTelemetryService() override;

  QCoro::Task<bool> isEnabled() override;
  QCoro::Task<void> setEnabled(bool enabled) override;

  // A version-4 UUID made at construction; marks every report of this run.
  const std::string& sessionId() const;

 protected:
  QCoro::Task<void> recordEvent(std::string name, nlohmann::ordered_json properties,
                                std::string severity) override;
  QCoro::Task<void> recordError(TelemetryError error, std::optional<std::string> stackTrace,
                                bool fatal, nlohmann::ordered_json context) override;

 private:
  struct State;
  static QCoro::Task<void> send(std::shared_ptr<State> state, nlohmann::ordered_json record,
                                bool isError);

  // Shared with the sends in flight, so that none of them touches this object after a wait.
  std::shared_ptr<State> state_;
  TelemetryRedactor redactor_;
  const Clock& clock_;
};

}  // namespace lanternwick
