#pragma once

// The entry point shared by the test application modules: "--refuse-start" among the entry
// point's arguments makes the module refuse to start (3), a failure while starting returns 1,
// otherwise `start` sets the application up on the engine.

#include "engine/app_entry.h"
#include "engine/engine.h"

#include <algorithm>
#include <string>
#include <vector>

namespace lanternwick::test {

template <typename Start>
int startTestApp(LanternwickEngine* handle, Start start) {
  try {
    Engine& engine = Engine::fromHandle(handle);
    const std::vector<std::string>& arguments = engine.project().entryPointArguments();
    if (std::find(arguments.begin(), arguments.end(), "--refuse-start") != arguments.end()) {
      return 3;
    }
    start(engine, arguments);
    return LANTERNWICK_APP_STARTED;
  } catch (...) {
    return 1;
  }
}

}  // namespace lanternwick::test
