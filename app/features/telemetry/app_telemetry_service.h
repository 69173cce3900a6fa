#pragma once

#include "app/core/json.h"

#include <QCoroTask>

#include <exception>
#include <optional>
#include <string>

namespace lanternwick {

// The failure a telemetry error report describes: its kind (the type name, without namespace)
// and its text. Both are redacted before they leave the machine.
struct TelemetryError {
  std::string type;
  std::string message;

  static TelemetryError from(const std::exception& error);
  static TelemetryError from(std::exception_ptr error);
};

// The application's one channel for usage events and error reports. Reporting never fails and
// never makes the caller wait for the network: a caller that does not want to wait may drop the
// returned task, the report still goes out.
class AppTelemetryService {
 public:
  virtual ~AppTelemetryService() = default;

  // `name` is "<area>.<action>"; `properties` a flat map; `severity` "info", "warning" or "error".
  QCoro::Task<void> event(std::string name,
                          nlohmann::ordered_json properties = nlohmann::ordered_json::object(),
                          std::string severity = "info") {
    return recordEvent(std::move(name), std::move(properties), std::move(severity));
  }

  // `context` names the failed operation under "operation" for background work.
  QCoro::Task<void> error(TelemetryError error,
                          std::optional<std::string> stackTrace = std::nullopt, bool fatal = false,
                          nlohmann::ordered_json context = nlohmann::ordered_json::object()) {
    return recordError(std::move(error), std::move(stackTrace), fatal, std::move(context));
  }

  virtual QCoro::Task<bool> isEnabled() = 0;
  virtual QCoro::Task<void> setEnabled(bool enabled) = 0;

 protected:
  virtual QCoro::Task<void> recordEvent(std::string name, nlohmann::ordered_json properties,
                                        std::string severity) = 0;
  virtual QCoro::Task<void> recordError(TelemetryError error, std::optional<std::string> stackTrace,
                                        bool fatal, nlohmann::ordered_json context) = 0;
};

}  // namespace lanternwick
