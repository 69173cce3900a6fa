#pragma once

#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <string>

namespace lanternwick {

enum class IcmpOutcome { success, failed, unparseable, unavailable };

struct IcmpResult {
  IcmpOutcome outcome = IcmpOutcome::failed;
  double latencyMs = 0;  // 0 unless the outcome is success

  friend bool operator==(const IcmpResult&, const IcmpResult&) = default;
};

// One echo round trip through the system's ping tool.
class IcmpProbe {
 public:
  static constexpr std::chrono::seconds kDefaultTimeout{5};
  static constexpr std::chrono::seconds kPathMonitorTimeout{3};

  // `windowsTools`: the system's ping speaks the Windows options (the session's platform object
  // says so).
  IcmpProbe(DesktopCommandRunner& runner, std::chrono::milliseconds timeout, bool windowsTools)
      : runner_(runner), timeout_(timeout), windowsTools_(windowsTools) {}

  // "ping -n 1 -w 2000 <target>" where ping speaks the Windows options, else none (another
  // system's ping reads them differently). Also none for a target that is neither an IPv4
  // literal nor a strict host name, so it can never reach the tool as an option.
  static std::optional<DesktopCommandSpec> commandFor(const std::string& target, bool windowsTools);
  static bool isSupported(bool windowsTools) {
    return commandFor("0.0.0.0", windowsTools).has_value();
  }

  // Never throws: a missing tool is unavailable, output without a time unparseable, everything
  // else failed.
  QCoro::Task<IcmpResult> probe(std::string target);

  // The first "=N ms" or "<N ms" (any case); "<" reads as 0, a comma as the decimal point.
  static std::optional<double> parseLatencyMs(const std::string& output);

 private:
  DesktopCommandRunner& runner_;
  std::chrono::milliseconds timeout_;
  bool windowsTools_;
};

}  // namespace lanternwick
