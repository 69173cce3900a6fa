#pragma once

namespace lanternwick {

// The program draws with Qt's raster engine alone, and the router review's embedded browser
// composites in software (app/features/diagnostics/ui/router_web_engine.cpp): nothing in it uses
// OpenGL. On X11, Qt's platform would still load its GLX integration, and with it the system's GL
// driver as soon as anything probes for a context (Qt WebEngine does when the review's browser
// starts: Mesa's software renderer, about 56 MB). These keep OpenGL out of the process on X11.
// Elsewhere (Windows, Wayland, the offscreen platform) they change nothing.

// Before the application exists: asks Qt's X11 platform for no OpenGL integration, unless the
// user chose one (QT_XCB_GL_INTEGRATION set, even empty). True when it asked.
bool declineX11OpenGl();

// Once the application exists: lets the X11 platform settle its choice now (it decides when first
// asked) and takes the request back out of the environment, so that the programs Lanternwick
// starts (the user's web browser, for one) do not inherit it. `declined`: what
// declineX11OpenGl answered.
void settleX11OpenGl(bool declined);

}  // namespace lanternwick
