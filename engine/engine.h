#pragma once

#include "engine/app_entry.h"
#include "engine/asset_fonts.h"
#include "engine/binary_messenger.h"
#include "engine/engine_project.h"
#include "engine/engine_view.h"
#include "engine/in_process_messenger.h"
#include "engine/plugin_registrar.h"

#include <QPointer>
#include <QSize>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lanternwick {

// Our stand-in for the UI toolkit's engine: it holds the project, the messenger pair between
// the main program and the application code, the plugin registrars and the view, and starts the
// application code. Everything runs on the UI thread.
//
// The main program creates it, attaches view() to its window, registers its plugins and
// channels on messenger(), and calls run(). Deliveries go through the event loop, so handlers
// set in the same turn as run() see every message the application code sends at start.
class Engine {
 public:
  explicit Engine(EngineProject project, QSize viewSize = QSize());
  // Destroys the plugins, then the view (if the window has not already), then the messenger.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const EngineProject& project() const { return project_; }

  // The main program's side (and its plugins').
  BinaryMessenger& messenger() { return messenger_.hostSide(); }
  // The application code's side.
  BinaryMessenger& appMessenger() { return messenger_.appSide(); }

  // Null once the window that holds it has deleted it.
  EngineView* view() const { return view_.data(); }

  // The registrar for a plugin's registration name; the same one for the same name.
  PluginRegistrar& registrarForPlugin(const std::string& pluginName);

  // Runs `callback` once, right after the view's next frame (see EngineView).
  void addNextFrameCallback(std::function<void()> callback);

  // Adds the project's typefaces to the font database (asset_fonts.h) while it loads the
  // application code, then calls its entry point. Throws AppCodeError.
  void run();
  // The typefaces run() added, for the application code.
  const FontFileRegistration& assetFonts() const { return assetFonts_; }
  bool running() const { return running_; }

  LanternwickEngine* handle() { return reinterpret_cast<LanternwickEngine*>(this); }
  static Engine& fromHandle(LanternwickEngine* handle) {
    return *reinterpret_cast<Engine*>(handle);
  }

 private:
  EngineProject project_;
  InProcessMessenger messenger_;
  QPointer<EngineView> view_;
  std::vector<std::unique_ptr<PluginRegistrar>> registrars_;
  FontFileRegistration assetFonts_;
  bool running_ = false;
};

}  // namespace lanternwick
