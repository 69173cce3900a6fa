// A module standing in for the application code (data/app.so): it answers where the router
// review would look for the embedded browser's module when asked from inside it.
#include "app/features/diagnostics/ui/router_browser_engine.h"

#include <string>

extern "C" __attribute__((visibility("default"))) const char* routerBrowserModuleSeenFromModule() {
  static const std::string path = lanternwick::routerBrowserModulePath().string();
  return path.c_str();
}
