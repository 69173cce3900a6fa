// The main program: one instance per session, the main window with the application code, the
// tray icon and the channels.
#include "app/core/path_text.h"
#include "engine/engine_project.h"
#include "host/platform/console_attach.h"
#include "host/platform/font_list_warm_up.h"
#include "host/platform/instance_start.h"
#include "host/platform/single_instance.h"
#include "host/platform/start_up_heap.h"
#include "host/raster_graphics.h"
#include "host/shell_window.h"
#include "host/text_conversion.h"
#include "host/window_geometry.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
// Chromium inside Qt WebEngine (the router review's browser, loaded with its module) frees some
// of its own objects with another size than they were made with, by its allocator's design; the
// sanitized build must not stop there. Every other check stays on.
extern "C" const char* __asan_default_options() {
  return "new_delete_type_mismatch=0";
}
#endif

namespace {

// Where nobody can answer a dialog (the offscreen and minimal platforms) the reason goes to the
// standard error stream only.
void reportStartFailure(const QString& reason) {
  const QString text = QStringLiteral("Lanternwick could not start.\n\n") + reason;
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  const QString platform = QGuiApplication::platformName();
  if (platform == QStringLiteral("offscreen") || platform == QStringLiteral("minimal")) return;
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Lanternwick"), text, QMessageBox::Ok);
  box.exec();
}

}  // namespace

int main(int argc, char** argv) {
  lanternwick::prepareStartUpHeap(lanternwick::kStartUpHeapBytes);
  // Taken before Qt removes the options it knows: the application code gets every argument.
  const std::vector<std::string> arguments = lanternwick::commandLineArgumentsUtf8(argc, argv);
  const std::string commandLine = lanternwick::commandLineText(argc, argv);
  // Read beside the application's connection to the window system.
  lanternwick::FontListWarmUp fontList;

  // No OpenGL at all: the program draws with the raster engine, and the router review's embedded
  // browser, a module loaded when the review opens, composites in software. So no shared OpenGL
  // context is asked for (Qt::AA_ShareOpenGLContexts made Qt load a GL driver at every start,
  // about 54 MB with Mesa's software renderer), and on X11 no GL integration (raster_graphics.h).
  const bool declinedX11OpenGl = lanternwick::declineX11OpenGl();
  QApplication application(argc, argv);
  lanternwick::settleX11OpenGl(declinedX11OpenGl);
  // The window's own close policy decides when the program ends.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setOrganizationName(QStringLiteral("Lanternwick"));
  QApplication::setApplicationName(QStringLiteral("Lanternwick"));

  const std::unique_ptr<lanternwick::SingleInstance> instance = lanternwick::createSingleInstance();
  if (lanternwick::decideStart(*instance, commandLine) == lanternwick::StartDecision::GiveWay) {
    return 0;
  }
  lanternwick::attachConsole();

  lanternwick::EngineProject project(lanternwick::pathFromQString(
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data"))));
  project.setEntryPointArguments(arguments);

  lanternwick::ShellWindow window(std::move(project));
  fontList.wait();
  // Kept beside the application's own files (the organisation and application names set above
  // name the same folder the application code uses).
  if (const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
      !folder.isEmpty()) {
    window.setPlacementFile(lanternwick::pathFromQString(folder) / "window-placement.json");
  }
  const lanternwick::WindowRect place = lanternwick::kMainWindowRect;
  if (!window.createTopLevel(QStringLiteral("Lanternwick"), QPoint(place.x, place.y),
                             QSize(place.width, place.height))) {
    reportStartFailure(window.startError());
    return 1;
  }
  instance->receiveShowRequests([&window] { window.showMainWindow(); });
  window.setQuitOnDestroy(true);
  QApplication::exec();
  return 0;
}
