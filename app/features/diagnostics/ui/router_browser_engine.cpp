// The one place that decides which browser the router review gets on this system.
#include "app/features/diagnostics/ui/router_browser_engine.h"

#ifdef LANTERNWICK_ROUTER_WEB_ENGINE
#include "app/features/diagnostics/ui/router_web_engine.h"
#endif

namespace lanternwick {

std::unique_ptr<RouterBrowserEngine> makeRouterBrowserEngine(std::shared_ptr<HttpClient> http) {
#ifdef LANTERNWICK_ROUTER_WEB_ENGINE
  // Qt WebEngine (Linux builds with Debian's qt6-webengine).
  if (routerWebEngineUsable()) return std::make_unique<RouterWebEngine>();
#endif
  // Windows (no WebView2 binding in this build) and any build or process without the embedded
  // browser: the router's pages as text.
  return makeRouterTextReader(std::move(http));
}

}  // namespace lanternwick
