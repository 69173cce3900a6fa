#pragma once

#include "app/core/date_time.h"
#include "app/platform/build_info.h"

#include "app/core/json.h"

#include <chrono>
#include <optional>
#include <string>

namespace lanternwick {

// What the Windows Application event log said about the previous run's end.
struct WindowsFaultDetail {
  // "matched", "unparsed", "no_event" or "failed".
  std::string faultLookup;
  std::optional<std::string> faultingModule;
  std::optional<std::string> exceptionCode;

  friend bool operator==(const WindowsFaultDetail&, const WindowsFaultDetail&) = default;
};

// The previous run as its liveness marker left it: it ended without shutting down (a native
// crash, a forced kill, a power loss).
struct UncleanShutdown {
  DateTime startedAt;
  DateTime heartbeatAt;
  std::string previousVersion;  // "unknown" when the marker had none
  std::string previousBuild;    // "unknown" when the marker had none
  std::string lastActivity;     // "starting", "running", or "unknown"
  WindowsFaultDetail windowsFault;

  std::chrono::microseconds survivedFor() const { return heartbeatAt.instant - startedAt.instant; }
  // Not worth offering to the user exactly when the event log had no matching fault; it is
  // reported to telemetry either way.
  bool worthReporting() const { return windowsFault.faultLookup != "no_event"; }
  // Whether the previous run was another build than `currentBuild`; false when either build
  // number is unknown ("unknown", "0" or empty).
  bool acrossUpgrade(const std::string& currentBuild = BuildInfo::buildNumber()) const;

  // "reason", "previousVersion", "previousBuild", "acrossUpgrade", "survivedSeconds" (whole
  // seconds, fraction cut off), "lastActivity", then the fault lookup's entries.
  nlohmann::ordered_json toContext(
      const std::string& currentBuild = BuildInfo::buildNumber()) const;
};

// The error reported to telemetry for an unclean end of the previous run.
struct AbnormalExit {
  static constexpr const char* kType = "AbnormalExit";
  static constexpr const char* kMessage = "Previous session ended without shutting down";
};

}  // namespace lanternwick
