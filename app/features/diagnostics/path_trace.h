#pragma once

#include "app/platform/desktop_command_runner.h"
#include "app/platform/network_platform_adapter.h"

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// One hop of a traced path: its distance and the address that answered, if any.
struct PathHop {
  int ttl = 0;
  std::optional<std::string> address;

  friend bool operator==(const PathHop&, const PathHop&) = default;
};

// Hop discovery through the system's traceroute tool.
class PathTrace {
 public:
  static constexpr std::chrono::seconds kTimeout{40};

  PathTrace(const NetworkPlatformAdapter& platform, DesktopCommandRunner& runner)
      : platform_(platform), runner_(runner) {}

  // The hops of the first traceroute whose output names at least one address; none when no
  // command qualifies (missing tool, time-out, every hop silent). Never fails.
  QCoro::Task<std::optional<std::vector<PathHop>>> discover(std::string target);

  // Reads traceroute output into one hop per hop number, ascending. Pure; never fails.
  static std::vector<PathHop> parse(const std::string& output);

 private:
  const NetworkPlatformAdapter& platform_;
  DesktopCommandRunner& runner_;
};

}  // namespace lanternwick
