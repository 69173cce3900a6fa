/*
 * Gives platforms their names, finds a capability's state in a profile and turns the telemetry
 * flags into JSON.
 */
#include "app/platform/platform_capabilities.h"

namespace lanternwick {

const char* platformLabel(TargetPlatform platform) {
  switch (platform) {
    case TargetPlatform::windows:
      return "Windows";
    case TargetPlatform::macos:
      return "macOS";
    case TargetPlatform::linux:
      return "Linux";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // when a new platform lacks a label.
  return "Windows";
}

std::optional<CapabilityState> PlatformCapabilityProfile::stateFor(AppCapability capability) const {
  for (const auto& state : capabilities) {
    // Returned as a copy, so it stays valid after a temporary profile is gone.
    if (state.capability == capability) return state;
  }
  return std::nullopt;
}

nlohmann::ordered_json DesktopCapabilities::toTelemetry() const {
  nlohmann::ordered_json flags = nlohmann::ordered_json::object();
  flags["canApplySystemChanges"] = canApplySystemChanges;
  flags["supportsGameDetection"] = supportsGameDetection;
  flags["supportsTray"] = supportsTray;
  return flags;
}

}  // namespace lanternwick
