// The entry point of the embedded browser's module (router_browser_module.h).
#include "app/features/diagnostics/ui/router_browser_module.h"

#include "app/features/diagnostics/ui/router_web_engine.h"

#include <cstdio>
#include <exception>

// Builds the web engine and turns an exception from its constructor into a null result, printing
// the message of a standard exception to stderr and dropping others silently.
extern "C" __attribute__((visibility("default"))) lanternwick::RouterBrowserEngine*
lanternwick_router_browser_create() {
  try {
    return new lanternwick::RouterWebEngine;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "router browser: %s\n", e.what());
  } catch (...) {
  }
  return nullptr;
}
