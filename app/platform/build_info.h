#pragma once

#include <QCoroTask>

#include <string>

namespace lanternwick {

// The running build's version and build number, from the one build setting; written into the
// liveness marker, telemetry, feedback, support bundles and the update check.
struct BuildInfo {
  static std::string version();
  static std::string buildNumber();
  // "0.2.15 (34)": the version, a blank and the build number in round brackets.
  static std::string displayVersion();
  // Completes at once: both values are fixed when the program is built.
  static QCoro::Task<void> hydrate();
};

}  // namespace lanternwick
