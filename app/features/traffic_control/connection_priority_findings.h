#pragma once

#include "app/features/traffic_control/connection_priority.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// What connection priority has found: the computer's links, the interface metrics the helper
// changed, the last comparison, whether one runs and how far it got, and the last failure.
struct ConnectionPriorityFindings {
  std::vector<NetworkLink> links;
  std::vector<std::int64_t> changedMetrics;
  std::optional<ConnectionPriorityResult> result;
  bool comparing = false;
  double progress = 0;
  std::optional<std::string> error;
  // The helper's code for `error`, when it gave one: the screen says it in its own words.
  std::optional<std::string> errorCode;
};

}  // namespace lanternwick
