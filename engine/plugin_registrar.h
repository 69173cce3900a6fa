#pragma once

#include "engine/binary_messenger.h"
#include "engine/plugin.h"

#include <QPointer>

#include <memory>
#include <string>
#include <vector>

namespace lanternwick {

class EngineView;

// What one plugin, known by its registration name, gets from the engine: the main program's side
// of the messenger for its channel handlers, the view, and a place to keep its objects.
class PluginRegistrar {
 public:
  PluginRegistrar(std::string pluginName, BinaryMessenger& messenger, EngineView* view);
  // Destroys the plugins in the reverse order of their adding.
  ~PluginRegistrar();
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  const std::string& pluginName() const { return pluginName_; }
  BinaryMessenger& messenger() { return *messenger_; }
  // Null once the view is gone.
  EngineView* view() const;
  void addPlugin(std::unique_ptr<Plugin> plugin);

 private:
  std::string pluginName_;
  BinaryMessenger* messenger_;
  QPointer<EngineView> view_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

}  // namespace lanternwick
