#pragma once

#include "app/features/helper_client/helper_service_state.h"
#include "app/features/helper_client/helper_traffic_models.h"

#include <optional>

namespace lanternwick {

// What the application knows of the helper service: its last status (none while it does not
// answer), whether it was asked yet, the service's state when it does not answer, and whether a
// start is running or the last one failed.
struct HelperServiceStatus {
  std::optional<HelperStatus> status;
  bool known = false;
  HelperServiceState state = HelperServiceState::unavailable;
  bool starting = false;
  bool startFailed = false;
};

}  // namespace lanternwick
