#pragma once

#include <span>

namespace lanternwick {

class Engine;
class PluginRegistrar;

// A plugin library: its registration name and the function that registers it.
struct PluginLibrary {
  const char* registrationName;
  void (*registerWithRegistrar)(PluginRegistrar& registrar);
};

// The plugin libraries the program carries, in registration order.
std::span<const PluginLibrary> programPluginLibraries();

// Hands each plugin the engine's registrar for its registration name, in order.
void registerPluginLibraries(Engine& engine,
                             std::span<const PluginLibrary> libraries = programPluginLibraries());

}  // namespace lanternwick
