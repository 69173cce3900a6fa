// The one place that decides which browser the router review gets on this system.
#include "app/features/diagnostics/ui/router_browser_engine.h"

#include "app/core/path_text.h"
#include "app/features/diagnostics/ui/router_browser_module.h"

#ifdef LANTERNWICK_ROUTER_BROWSER_MODULE
#include <QLibrary>
#include <QString>
#include <QtGlobal>

#include <dlfcn.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <map>
#endif

namespace lanternwick {

#ifdef LANTERNWICK_ROUTER_BROWSER_MODULE
namespace {

// Chromium's sandbox refuses to run as root unless the user turned it off for the process
// themselves: such a process gets the text reader without loading the module at all.
bool routerBrowserCanRunHere() {
  if (::geteuid() != 0) return true;
  const char* disabled = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
  if (disabled && std::strcmp(disabled, "1") == 0) return true;
  const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  return flags && std::strstr(flags, "--no-sandbox");
}

// Qt WebEngine warns, as the module loads, that it starts after the application (from "a
// plugin") and asks for a shared OpenGL context: that is this program's design (the browser
// composites in software, see router_web_engine.cpp), so the notice is left out of the log.
QtMessageHandler& previousMessageHandler() {
  static QtMessageHandler handler = nullptr;
  return handler;
}

void quietLoadNotices(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtWarningMsg &&
      text.startsWith(QStringLiteral("Qt WebEngine seems to be initialized from a plugin")))
    return;
  if (QtMessageHandler previous = previousMessageHandler()) previous(type, context, text);
}

// The entry point of each module path loaded so far (null: it did not load); a module is loaded
// once and never unloaded.
LanternwickRouterBrowserCreate loadedRouterBrowserModule(const std::filesystem::path& module) {
  static std::map<std::filesystem::path, LanternwickRouterBrowserCreate> loaded;
  if (const auto found = loaded.find(module); found != loaded.end()) return found->second;
  LanternwickRouterBrowserCreate entry = nullptr;
  QLibrary library(pathToQString(module));
  previousMessageHandler() = qInstallMessageHandler(quietLoadNotices);
  const bool opened = library.load();
  qInstallMessageHandler(previousMessageHandler());
  if (opened) {
    entry = reinterpret_cast<LanternwickRouterBrowserCreate>(
        library.resolve(LANTERNWICK_ROUTER_BROWSER_ENTRY_POINT));
    if (!entry) {
      qWarning("router browser: %s has no entry point",
               library.fileName().toLocal8Bit().constData());
    }
  } else {
    qWarning("router browser: %s", library.errorString().toLocal8Bit().constData());
  }
  loaded.emplace(module, entry);
  return entry;
}

}  // namespace
#endif

std::filesystem::path routerBrowserModulePath() {
#ifdef LANTERNWICK_ROUTER_BROWSER_MODULE
  // Beside the file this code was loaded from: data/app.so in the program.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&routerBrowserModulePath), &info) == 0 ||
      !info.dli_fname)
    return {};
  return std::filesystem::absolute(std::filesystem::path(info.dli_fname)).parent_path() /
         LANTERNWICK_ROUTER_BROWSER_MODULE_FILE_NAME;
#else
  return {};
#endif
}

std::unique_ptr<RouterBrowserEngine> makeRouterBrowserEngine(std::shared_ptr<HttpClient> http) {
  return makeRouterBrowserEngine(std::move(http), routerBrowserModulePath());
}

std::unique_ptr<RouterBrowserEngine> makeRouterBrowserEngine(std::shared_ptr<HttpClient> http,
                                                             const std::filesystem::path& module) {
#ifdef LANTERNWICK_ROUTER_BROWSER_MODULE
  // Qt WebEngine (Linux builds with Debian's qt6-webengine), from its module.
  std::error_code missing;
  if (!module.empty() && std::filesystem::is_regular_file(module, missing) &&
      routerBrowserCanRunHere()) {
    if (const LanternwickRouterBrowserCreate create = loadedRouterBrowserModule(module)) {
      if (RouterBrowserEngine* browser = create()) {
        return std::unique_ptr<RouterBrowserEngine>(browser);
      }
    }
  }
#else
  (void)module;
#endif
  // Windows (no WebView2 binding in this build) and any build, installation or process without
  // the embedded browser: the router's pages as text.
  return makeRouterTextReader(std::move(http));
}

}  // namespace lanternwick
