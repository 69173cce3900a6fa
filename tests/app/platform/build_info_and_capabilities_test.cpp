/*
 * Checks the build information strings and the capability profiles that describe what the app can
 * do on Windows, Linux and macOS. A profile comes from PlatformCapabilities::forTarget, which
 * takes a set of texts and a target platform; KeyNamedStrings supplies texts equal to their keys,
 * so the assertions show which text was chosen rather than how it is worded. Entries are then
 * looked up with stateFor or by position. The last test covers DesktopCapabilities, whose flags
 * are compared as serialized JSON.
 */
#include "app/platform/build_info.h"
#include "app/platform/platform_capabilities.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

// Stands in for the message catalogue: each text names its key.
struct KeyNamedStrings {
  // Windows and Linux details have separate keys, so a profile that picked up the other platform's
  // text fails on a plain string comparison.
  std::string capConnectionTests() const { return "capConnectionTests"; }
  std::string capDetailConnectionMetrics() const { return "capDetailConnectionMetrics"; }
  std::string capDiagnostics() const { return "capDiagnostics"; }
  std::string capDetailWinDiagnostics() const { return "capDetailWinDiagnostics"; }
  std::string capSafeFixes() const { return "capSafeFixes"; }
  std::string capDetailWinSafeFixes() const { return "capDetailWinSafeFixes"; }
  std::string capDeviceCare() const { return "capDeviceCare"; }
  std::string capDetailWinDeviceCare() const { return "capDetailWinDeviceCare"; }
  std::string capDetailLinuxSafeFixes() const { return "capDetailLinuxSafeFixes"; }
  std::string capDetailLinuxDeviceCare() const { return "capDetailLinuxDeviceCare"; }
  std::string capGameDetection() const { return "capGameDetection"; }
  std::string capDetailWinGameDetection() const { return "capDetailWinGameDetection"; }
  std::string capTrayCompanion() const { return "capTrayCompanion"; }
  std::string capDetailWinTray() const { return "capDetailWinTray"; }
  std::string settingsConfirmBeforeOptimizationConsequence() const {
    return "settingsConfirmBeforeOptimizationConsequence";
  }
  std::string settingsConfirmBeforeChangesNone() const {
    return "settingsConfirmBeforeChangesNone";
  }
};

// The expected values are literals, so a new version or build number has to be entered here too.
// The display form joins both: "0.2.15" and "34" give "0.2.15 (34)".
TEST(BuildInfo, TheDisplayFormPutsTheBuildNumberInBrackets) {
  EXPECT_EQ(BuildInfo::version(), "0.2.15");
  EXPECT_EQ(BuildInfo::buildNumber(), "34");
  EXPECT_EQ(BuildInfo::displayVersion(), "0.2.15 (34)");
}

TEST(PlatformCapabilities, TheWindowsProfileListsSixCapabilitiesWithSafeFixesBehindPermission) {
  const auto profile = PlatformCapabilities::forTarget(KeyNamedStrings{}, TargetPlatform::windows);
  EXPECT_EQ(profile.platform, TargetPlatform::windows);
  EXPECT_EQ(profile.label, "Windows");
  // Stops the test on a wrong size, because the lines below index up to element 5. They also fix
  // the order: device care is fourth and the tray entry last.
  ASSERT_EQ(profile.capabilities.size(), 6u);
  EXPECT_EQ(profile.capabilities[3].title, "capDeviceCare");
  EXPECT_EQ(profile.capabilities[5].detail, "capDetailWinTray");

  const auto fixes = profile.stateFor(AppCapability::systemOptimization);
  ASSERT_TRUE(fixes);
  EXPECT_EQ(fixes->availability, CapabilityAvailability::permissionRequired);
  EXPECT_EQ(fixes->title, "capSafeFixes");
  EXPECT_EQ(fixes->detail, "capDetailWinSafeFixes");
  // The entry behind permission was checked above; the other five must be plainly available. The
  // title is streamed so that a failure names its entry.
  for (const auto& state : profile.capabilities) {
    if (state.capability != AppCapability::systemOptimization) {
      EXPECT_EQ(state.availability, CapabilityAvailability::available) << state.title;
    }
  }
}

TEST(PlatformCapabilities,
     TheProfileNamesTheRunningSystemAndTicksGameDetectionWhereProcessesCanBeListed) {
  struct Case {
    TargetPlatform platform;
    const char* label;
    CapabilityAvailability games;
  };
  const Case cases[] = {
      {TargetPlatform::windows, "Windows", CapabilityAvailability::available},
      {TargetPlatform::linux, "Linux", CapabilityAvailability::available},
      {TargetPlatform::macos, "macOS", CapabilityAvailability::unavailable},
  };
  for (const auto& c : cases) {
    const auto profile = PlatformCapabilities::forTarget(KeyNamedStrings{}, c.platform);
    EXPECT_EQ(profile.label, c.label);
    // The lookup result is dereferenced directly, so each profile must carry a game detection
    // entry, even macOS, where it is present but unavailable.
    EXPECT_EQ(profile.stateFor(AppCapability::gameDetection)->availability, c.games) << c.label;
  }
}

// Linux makes no system changes: its notice says so with its own texts, not Windows's.
TEST(PlatformCapabilities, TheLinuxProfileMarksSafeFixesUnavailableWithItsOwnTexts) {
  const auto profile = PlatformCapabilities::forTarget(KeyNamedStrings{}, TargetPlatform::linux);
  const auto fixes = profile.stateFor(AppCapability::systemOptimization);
  ASSERT_TRUE(fixes.has_value());
  EXPECT_EQ(fixes->availability, CapabilityAvailability::unavailable);
  EXPECT_EQ(fixes->detail, "capDetailLinuxSafeFixes");
  EXPECT_EQ(profile.stateFor(AppCapability::deviceCare)->detail, "capDetailLinuxDeviceCare");
  EXPECT_EQ(profile.confirmChangesConsequence, "settingsConfirmBeforeChangesNone");
  EXPECT_EQ(PlatformCapabilities::forTarget(KeyNamedStrings{}, TargetPlatform::windows)
                .confirmChangesConsequence,
            "settingsConfirmBeforeOptimizationConsequence");
}

TEST(DesktopCapabilities, TelemetryFlagsAreAllOnForWindows) {
  // The comparison is on the dumped text, so key order and the absence of spaces count as well as
  // the three values.
  EXPECT_EQ(DesktopCapabilities::forWindows().toTelemetry().dump(),
            R"({"canApplySystemChanges":true,"supportsGameDetection":true,"supportsTray":true})");
}

}  // namespace
}  // namespace lanternwick
