#pragma once

#include "engine/app_entry.h"

#include <filesystem>

namespace lanternwick {

class Engine;

// Loads the application code module with QLibrary and calls its entry point (app_entry.h).
// The module stays loaded for the rest of the process: its code runs until the end.
class AppCodeLoader {
 public:
  // Throws AppCodeError (MissingFile, NotLoadable, MissingEntryPoint).
  static LanternwickAppMain resolveEntryPoint(const std::filesystem::path& modulePath);

  // Calls a resolved entry point with the engine. Throws AppCodeError (StartFailed) when the
  // entry point reports that the application code could not start.
  static void callEntryPoint(LanternwickAppMain entry, const std::filesystem::path& modulePath,
                             Engine& engine);
};

}  // namespace lanternwick
