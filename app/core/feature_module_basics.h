#pragma once

#include "app/core/clock.h"

#include <filesystem>
#include <string>

namespace lanternwick {

class DesktopCommandRunner;

// What the program hands every feature's module, the same for all of them: where the feature keeps
// its files, the clock, the command runner, and the backend's address and key. A module's own
// `Dependencies` add only what that feature needs beyond these.
struct FeatureModuleBasics {
  std::filesystem::path dataFolder;
  const Clock* clock = nullptr;
  DesktopCommandRunner* runner = nullptr;
  std::string apiBaseUrl;
  std::string appKey;
};

}  // namespace lanternwick
