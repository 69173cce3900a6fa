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

// One echo round trip to a target.
class IcmpEcho {
 public:
  virtual ~IcmpEcho() = default;
  // Never throws: see IcmpProbe::probe.
  virtual QCoro::Task<IcmpResult> probe(std::string target) = 0;
};

// One echo round trip through the system's ping tool, on a system whose ping speaks the options
// the probe gives it (Windows'); elsewhere every probe is unavailable and nothing is run.
class IcmpProbe final : public IcmpEcho {
 public:
  static constexpr std::chrono::seconds kDefaultTimeout{5};
  static constexpr std::chrono::seconds kPathMonitorTimeout{3};

  IcmpProbe(DesktopCommandRunner& runner, std::chrono::milliseconds timeout)
      : runner_(runner), timeout_(timeout) {}

  // Whether this system's ping speaks the options below. The build answers it: each system has
  // its side (icmp_probe_tool_win.cpp, icmp_probe_tool_linux.cpp).
  static bool supported();

  // "ping -n 1 -w 2000 <target>" where ping is supported, else none (another system's ping reads
  // those options differently). Also none for a target that is neither an IPv4 literal nor a
  // strict host name, so it can never reach the tool as an option.
  static std::optional<DesktopCommandSpec> commandFor(const std::string& target);

  // Never throws: a missing tool is unavailable, output without a time unparseable, everything
  // else failed.
  QCoro::Task<IcmpResult> probe(std::string target) override;

  // The first "=N ms" or "<N ms" (any case); "<" reads as 0, a comma as the decimal point.
  static std::optional<double> parseLatencyMs(const std::string& output);

 private:
  DesktopCommandRunner& runner_;
  std::chrono::milliseconds timeout_;
};

}  // namespace lanternwick
