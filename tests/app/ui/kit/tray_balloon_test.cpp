// Qt draws the notification area's balloon itself where the desktop has no notification
// service: a widget of the class QBalloonTip, pale yellow, whose labels follow the application's
// style sheet. A stand-in of that class, built the way Qt builds its balloon, shows the text as
// the user would see it.

#include "app/ui/kit/app_theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QStyle>

class QBalloonTip : public QWidget {
  Q_OBJECT

 public:
  QBalloonTip() : QWidget(nullptr, Qt::ToolTip) {
    title = new QLabel;
    title->setText(QStringLiteral("Connection problem detected"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setTextFormat(Qt::PlainText);
    body = new QLabel;
    body->setText(QStringLiteral("Latency increased: 41 ms, usually 15 ms"));
    body->setTextFormat(Qt::PlainText);
    auto* layout = new QGridLayout;
    layout->addWidget(title, 0, 0);
    layout->addWidget(body, 1, 0);
    setLayout(layout);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xff, 0xff, 0xe1));
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
  }

  QLabel* title;
  QLabel* body;
};

namespace lanternwick {
namespace {

double luminance(QRgb c) {
  return 0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c);
}

// The contrast between the label's background and its most distant pixel (its text).
double textContrast(QLabel* label) {
  const QImage image = label->grab().toImage();
  const double background = luminance(QColor(0xff, 0xff, 0xe1).rgb());
  double widest = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      widest = std::max(widest, std::abs(luminance(image.pixel(x, y)) - background));
    }
  }
  return widest;
}

TEST(TrayBalloon, TextReadsOnThePaleBalloonInBothThemes) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  const QPalette palette = app->palette();
  const QString style = app->style()->name();
  AppTheme::apply(*app);
  QBalloonTip tip;
  tip.setAutoFillBackground(true);
  tip.show();
  QCoreApplication::processEvents();
  // Dark text on the pale yellow: at least half the luminance range apart.
  EXPECT_GT(textContrast(tip.title), 128.0);
  EXPECT_GT(textContrast(tip.body), 128.0);
  QApplication::setStyle(style);
  app->setPalette(palette);
}

}  // namespace
}  // namespace lanternwick

#include "tray_balloon_test.moc"
