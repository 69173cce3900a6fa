#pragma once

#include "app/features/system_settings/macos_command_service.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>

namespace lanternwick {

// Looks a host name up as IPv4 within 3 seconds: the time it took in milliseconds, none when no
// address came back.
using MacosNameLookup = std::function<QCoro::Task<std::optional<double>>(std::string host)>;
// The system resolver, timed.
MacosNameLookup macosSystemNameLookup();

// The two guided macOS fixes: review (measure and propose), the present value, a write that
// refuses a stale review, and the measurement before and after.
class MacosFixService {
 public:
  MacosFixService(DesktopCommandRunner& runner, MacosCommandService& commands,
                  MacosNameLookup lookup);

  QCoro::Task<MacosFixReview> review(MacosFixKind kind);
  QCoro::Task<std::string> readValue(MacosFixKind kind, std::string location, std::string service);
  // Fails when the present value is not `expected`.
  QCoro::Task<void> write(MacosFixKind kind, std::string location, std::string service,
                          std::string expected, std::string value);
  QCoro::Task<std::optional<double>> measure(MacosFixKind kind);

 private:
  QCoro::Task<std::string> location();
  QCoro::Task<std::optional<double>> ping(std::optional<std::string> device);
  QCoro::Task<bool> publicResolverAnswers();
  QCoro::Task<std::optional<double>> measureDns();

  DesktopCommandRunner& runner_;
  MacosCommandService& commands_;
  MacosNameLookup lookup_;
};

}  // namespace lanternwick
