#pragma once

#include "app/core/json.h"

#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

enum class TargetPlatform { windows, macos, linux };

enum class AppCapability {
  connectionTesting,
  networkDiagnostics,
  systemOptimization,
  deviceCare,
  gameDetection,
  desktopCompanion,
};

enum class CapabilityAvailability { available, permissionRequired, unavailable };

// The system's name as the About block shows it.
const char* platformLabel(TargetPlatform platform);

// Whether the program has a way to list the running processes there (PowerShell on Windows,
// /proc on Linux), which game detection needs.
constexpr bool canListProcesses(TargetPlatform platform) {
  return platform == TargetPlatform::windows || platform == TargetPlatform::linux;
}

struct CapabilityState {
  AppCapability capability;
  std::string title;
  CapabilityAvailability availability;
  std::string detail;
};

struct PlatformCapabilityProfile {
  TargetPlatform platform = TargetPlatform::windows;
  std::string label;
  std::vector<CapabilityState> capabilities;
  // What asking before a system change means here: on Windows the settings it guards; elsewhere
  // the program changes no system setting, so it says there is nothing to confirm.
  std::string confirmChangesConsequence;

  // The first state of that capability, or none when the profile does not list it.
  std::optional<CapabilityState> stateFor(AppCapability capability) const;
};

// What a platform offers, with texts from the message catalogue, built anew at every call. The
// platform is the one the program runs on (the session's platform object says which): the label
// names it, system changes are offered only on Windows, and game detection is ticked only where
// the running processes can be listed.
struct PlatformCapabilities {
  // `strings` is the catalogue (AppLocalizations, from appStringsForSystemLocale()); anything
  // with the capability accessors will do, which keeps this free of the generated catalogue.
  template <typename Strings>
  static PlatformCapabilityProfile forTarget(const Strings& strings, TargetPlatform platform) {
    using A = CapabilityAvailability;
    const bool windows = platform == TargetPlatform::windows;
    return PlatformCapabilityProfile{
        platform,
        platformLabel(platform),
        {
            {AppCapability::connectionTesting, strings.capConnectionTests(), A::available,
             strings.capDetailConnectionMetrics()},
            {AppCapability::networkDiagnostics, strings.capDiagnostics(), A::available,
             strings.capDetailWinDiagnostics()},
            {AppCapability::systemOptimization, strings.capSafeFixes(),
             windows ? A::permissionRequired : A::unavailable,
             windows ? strings.capDetailWinSafeFixes() : strings.capDetailLinuxSafeFixes()},
            {AppCapability::deviceCare, strings.capDeviceCare(), A::available,
             windows ? strings.capDetailWinDeviceCare() : strings.capDetailLinuxDeviceCare()},
            {AppCapability::gameDetection, strings.capGameDetection(),
             canListProcesses(platform) ? A::available : A::unavailable,
             strings.capDetailWinGameDetection()},
            {AppCapability::desktopCompanion, strings.capTrayCompanion(), A::available,
             strings.capDetailWinTray()},
        },
        windows ? strings.settingsConfirmBeforeOptimizationConsequence()
                : strings.settingsConfirmBeforeChangesNone()};
  }
};

// The capability flags that telemetry reports with every upload; all on in the Windows build.
struct DesktopCapabilities {
  bool canApplySystemChanges = true;
  bool supportsGameDetection = true;
  bool supportsTray = true;

  static DesktopCapabilities forWindows() { return {}; }
  nlohmann::ordered_json toTelemetry() const;
};

}  // namespace lanternwick
