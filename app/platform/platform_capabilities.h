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

enum class CapabilityAvailability { available, permissionRequired };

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

// What this platform offers, with texts from the message catalogue. This build is the Windows
// program, so the profile is always the Windows one, built anew at every call.
struct PlatformCapabilities {
  // `strings` is the catalogue (AppLocalizations, from appStringsForSystemLocale()); anything
  // with the capability accessors will do, which keeps this free of the generated catalogue.
  template <typename Strings>
  static PlatformCapabilityProfile forTarget(const Strings& strings) {
    using A = CapabilityAvailability;
    return PlatformCapabilityProfile{
        TargetPlatform::windows,
        "Windows",
        {
            {AppCapability::connectionTesting, strings.capConnectionTests(), A::available,
             strings.capDetailConnectionMetrics()},
            {AppCapability::networkDiagnostics, strings.capDiagnostics(), A::available,
             strings.capDetailWinDiagnostics()},
            {AppCapability::systemOptimization, strings.capSafeFixes(), A::permissionRequired,
             strings.capDetailWinSafeFixes()},
            {AppCapability::deviceCare, strings.capDeviceCare(), A::available,
             strings.capDetailWinDeviceCare()},
            {AppCapability::gameDetection, strings.capGameDetection(), A::available,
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
