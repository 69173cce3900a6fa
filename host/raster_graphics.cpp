#include "host/raster_graphics.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QString>
#include <QtGlobal>

namespace lanternwick {

namespace {
constexpr const char* kX11GlIntegration = "QT_XCB_GL_INTEGRATION";
}

bool declineX11OpenGl() {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
  return false;
#else
  if (qEnvironmentVariableIsSet(kX11GlIntegration)) return false;
  qputenv(kX11GlIntegration, "none");
  return true;
#endif
}

void settleX11OpenGl(bool declined) {
  if (!declined) return;
  // Asking whether OpenGL runs here makes Qt's X11 platform pick its integration now; it keeps
  // that choice for the process's life.
  if (QGuiApplication::platformName() == QStringLiteral("xcb"))
    (void)QOpenGLContext::supportsThreadedOpenGL();
  qunsetenv(kX11GlIntegration);
}

}  // namespace lanternwick
