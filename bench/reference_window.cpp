// The independent reference of the first-window bench: the smallest Qt Widgets program that shows
// a window of the main window's size with some text. Lanternwick's start-up and idle memory are
// read as ratios to this program's, measured in the same run on the same display.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Reference window"));
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel(QStringLiteral("A reference window with one line of text.")));
  window.resize(1280, 720);
  window.show();
  return QApplication::exec();
}
