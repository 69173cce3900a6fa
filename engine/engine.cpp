#include "engine/engine.h"

#include "engine/app_code_error.h"
#include "engine/app_code_loader.h"

#include <future>

namespace lanternwick {

Engine::Engine(EngineProject project, QSize viewSize)
    : project_(std::move(project)), view_(new EngineView(viewSize)) {}

Engine::~Engine() {
  while (!registrars_.empty()) registrars_.pop_back();
  delete view_.data();
}

PluginRegistrar& Engine::registrarForPlugin(const std::string& pluginName) {
  for (const auto& registrar : registrars_) {
    if (registrar->pluginName() == pluginName) return *registrar;
  }
  registrars_.push_back(
      std::make_unique<PluginRegistrar>(pluginName, messenger_.hostSide(), view_.data()));
  return *registrars_.back();
}

void Engine::addNextFrameCallback(std::function<void()> callback) {
  if (EngineView* view = view_.data()) view->addNextFrameCallback(std::move(callback));
}

void Engine::run() {
  if (running_) {
    throw AppCodeError(AppCodeError::Kind::AlreadyStarted,
                       "Application code is already running in this engine");
  }
  // The asset folder's typefaces are added on a thread of their own while the module loads (a
  // future's end waits for the thread, also when loading throws); the application code finds
  // them added.
  auto fonts = std::async(std::launch::async,
                          [folder = project_.fontFolder()] { return addFontFiles(folder); });
  const LanternwickAppMain entry = AppCodeLoader::resolveEntryPoint(project_.applicationCodePath());
  assetFonts_ = fonts.get();
  AppCodeLoader::callEntryPoint(entry, project_.applicationCodePath(), *this);
  running_ = true;
}

}  // namespace lanternwick
