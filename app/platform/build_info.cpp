/*
 * Builds fresh strings from the build settings' constants on each call, so nothing here depends on
 * hydrate() having run.
 */
#include "app/platform/build_info.h"

#include "lanternwick/build_settings.h"

namespace lanternwick {

std::string BuildInfo::version() {
  return build_settings::kVersion;
}

std::string BuildInfo::buildNumber() {
  return build_settings::kBuildNumber;
}

// Composed from the two getters, so it always agrees with them.
std::string BuildInfo::displayVersion() {
  return version() + " (" + buildNumber() + ")";
}

QCoro::Task<void> BuildInfo::hydrate() {
  co_return;
}

}  // namespace lanternwick
