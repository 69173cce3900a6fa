#include "host/plugin_libraries.h"

#include "engine/engine.h"

namespace lanternwick {

std::span<const PluginLibrary> programPluginLibraries() {
  // None yet. Secure storage, sharing and URL launching are reached by the application code
  // through QtKeychain and Qt directly, the embedded web view is chosen when the router-page
  // review is built, and the Firebase SDK is not carried (its code is never called). A plugin
  // library that the program comes to carry is listed here, in the order it must register.
  return {};
}

void registerPluginLibraries(Engine& engine, std::span<const PluginLibrary> libraries) {
  for (const PluginLibrary& library : libraries) {
    library.registerWithRegistrar(engine.registrarForPlugin(library.registrationName));
  }
}

}  // namespace lanternwick
