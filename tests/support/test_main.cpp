#include <QApplication>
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
  return RUN_ALL_TESTS();
}
