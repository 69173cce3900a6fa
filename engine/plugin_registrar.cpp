/*
 * Holds one plugin's objects and its access to the messenger and view.
 */
#include "engine/plugin_registrar.h"

#include "engine/engine_view.h"

namespace lanternwick {

PluginRegistrar::PluginRegistrar(std::string pluginName, BinaryMessenger& messenger,
                                 EngineView* view)
    : pluginName_(std::move(pluginName)), messenger_(&messenger), view_(view) {}

// Pops from the back, because a vector's own destructor promises no order.
PluginRegistrar::~PluginRegistrar() {
  while (!plugins_.empty()) plugins_.pop_back();
}

EngineView* PluginRegistrar::view() const {
  return view_.data();
}

void PluginRegistrar::addPlugin(std::unique_ptr<Plugin> plugin) {
  // A null plugin is ignored.
  if (plugin) plugins_.push_back(std::move(plugin));
}

}  // namespace lanternwick
