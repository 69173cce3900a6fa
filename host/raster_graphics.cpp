#include "host/raster_graphics.h"

#include <QGuiApplication>
#include <QString>
#include <QtGlobal>
#if QT_CONFIG(opengl)
#include <QOpenGLContext>
#endif

namespace lanternwick {

// Only Qt's X11 platform reads the variable; a Qt built without OpenGL (the Windows build's) has
// nothing to decline.
#if QT_CONFIG(opengl) && !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
namespace {
constexpr const char* kX11GlIntegration = "QT_XCB_GL_INTEGRATION";
}

bool declineX11OpenGl() {
  if (qEnvironmentVariableIsSet(kX11GlIntegration)) return false;
  qputenv(kX11GlIntegration, "none");
  return true;
}

void settleX11OpenGl(bool declined) {
  if (!declined) return;
  // Asking whether OpenGL runs here makes Qt's X11 platform pick its integration now; it keeps
  // that choice for the process's life.
  if (QGuiApplication::platformName() == QStringLiteral("xcb"))
    (void)QOpenGLContext::supportsThreadedOpenGL();
  qunsetenv(kX11GlIntegration);
}
#else
bool declineX11OpenGl() {
  return false;
}

void settleX11OpenGl(bool) {}
#endif

}  // namespace lanternwick
