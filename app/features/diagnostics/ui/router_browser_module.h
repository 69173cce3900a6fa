#pragma once

// The router review's embedded browser as a module of its own: "router_browser.so" beside the
// application code (data/ in the build tree and where the program is installed), built where Qt
// WebEngine is present. The application code does not link Qt WebEngine: the module, and with it
// Chromium and Qt Quick, is loaded only when a review dialog asks for a browser, never at start.
//
// It exports one C function, the module's only exported symbol:
//
//     lanternwick::RouterBrowserEngine* lanternwick_router_browser_create();
//
// It returns a new embedded browser, which the caller owns and deletes, or null when the browser
// cannot start in this process; it never lets an exception escape. The module and the application
// code come from the same build (same compiler, same Qt, same sources); the module is never
// unloaded once loaded (Chromium cannot be).

#define LANTERNWICK_ROUTER_BROWSER_MODULE_FILE_NAME "router_browser.so"
#define LANTERNWICK_ROUTER_BROWSER_ENTRY_POINT "lanternwick_router_browser_create"

namespace lanternwick {
class RouterBrowserEngine;
}

extern "C" {
typedef lanternwick::RouterBrowserEngine* (*LanternwickRouterBrowserCreate)();
}
