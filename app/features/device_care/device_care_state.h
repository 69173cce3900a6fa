#pragma once

#include "app/features/device_care/smart_care_models.h"

#include <optional>

namespace lanternwick {

// The This PC section's own state: the last health scan (kept in the state file), whether a
// scan runs, and whether the memory tab is the one shown.
struct DeviceCareState {
  std::optional<SmartCareScanResult> lastSmartCareScan;
  bool runningSmartCare = false;
  bool memoryTab = false;
};

}  // namespace lanternwick
