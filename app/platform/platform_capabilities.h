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

// The system this program was built for and runs on.
constexpr TargetPlatform runningPlatform() {
#if defined(_WIN32)
  return TargetPlatform::windows;
#elif defined(__APPLE__)
  return TargetPlatform::macos;
#else
  return TargetPlatform::linux;
#endif
}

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

  // The first state of that capability, or none when the profile does not list it.
  std::optional<CapabilityState> stateFor(AppCapability capability) const;
};

// What a platform offers, with texts from the message catalogue, built anew at every call. By
// default the system the program runs on: the label names it and game detection is ticked only
// where the running processes can be listed.
struct PlatformCapabilities {
  // `strings` is the catalogue (AppLocalizations, from appStringsForSystemLocale()); anything
  // with the capability accessors will do, which keeps this free of the generated catalogue.
  template <typename Strings>
  static PlatformCapabilityProfile forTarget(const Strings& strings,
                                             TargetPlatform platform = runningPlatform()) {
    using A = CapabilityAvailability;
    return PlatformCapabilityProfile{
        platform,
        platformLabel(platform),
        {
            {AppCapability::connectionTesting, strings.capConnectionTests(), A::available,
             strings.capDetailConnectionMetrics()},
            {AppCapability::networkDiagnostics, strings.capDiagnostics(), A::available,
             strings.capDetailWinDiagnostics()},
            {AppCapability::systemOptimization, strings.capSafeFixes(), A::permissionRequired,
             strings.capDetailWinSafeFixes()},
            {AppCapability::deviceCare, strings.capDeviceCare(), A::available,
             strings.capDetailWinDeviceCare()},
            {AppCapability::gameDetection, strings.capGameDetection(),
             canListProcesses(platform) ? A::available : A::unavailable,
             strings.capDetailWinGameDetection()},
            {AppCapability::desktopCompanion, strings.capTrayCompanion(), A::available,
             strings.capDetailWinTray()},
        }};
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
