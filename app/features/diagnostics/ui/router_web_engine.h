#pragma once

#include "app/features/diagnostics/ui/router_browser_engine.h"

#include <QPointer>

#include <filesystem>
#include <optional>

class QWebEnginePage;
class QWebEngineView;

namespace lanternwick {

// The review's embedded browser on systems with Qt WebEngine. The page is the user's: they sign
// in and navigate by hand. Pop-up windows, permission requests, client certificates, downloads
// and protocol handlers are refused; certificate errors are never bypassed; the process-wide
// profile keeps its data in a temporary folder of its own ("lanternwick-router-...") and its
// cookies are cleared when a dialog starts and when it goes. The review's script runs in a world
// of its own, so the page's scripts cannot change what it reads.
// Built into the module router_browser.so (router_browser_module.h), which the application code
// loads when a review asks for it; Chromium composites in software there (see the constructor).
class RouterWebEngine : public RouterBrowserEngine {
 public:
  RouterWebEngine();
  ~RouterWebEngine() override;

  bool embedded() const override { return true; }
  QCoro::Task<void> initialise(Events events) override;
  QWidget* view() override;
  void load(const std::string& address) override;
  QCoro::Task<std::string> readPage() override;
  void release() override;

  QWebEnginePage* page() const;

 private:
  QPointer<QWebEngineView> view_;
  QPointer<QWebEnginePage> page_;
};

// The user-data folder of the process's router browser, once prepared.
std::optional<std::filesystem::path> routerBrowserDataFolder();

// The script the review runs in the page. It reads and never changes anything.
extern const char* const kRouterPageScript;

}  // namespace lanternwick
