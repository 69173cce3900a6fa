#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QtGlobal>

#include <gtest/gtest.h>

// Every test program runs inside one Qt application on the offscreen platform, so that timers,
// sockets, coroutines and widgets behave as they do in the program.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Lanternwick"));
  QApplication::setApplicationName(QStringLiteral("LanternwickTests"));
  const int result = RUN_ALL_TESTS();
  // Work a test left queued (a cancelled transfer resumed from the event loop, a deferred
  // delete) runs to its end before the application goes, as it would in the program, so the
  // leak check at exit sees only what is really lost.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return result;
}
