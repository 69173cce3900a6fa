// The window's style for Qt's own controls: scroll bars without arrows whose handle stays
// grabbable, and scroll bodies and drop-downs that show the page behind them.

#include "app/ui/kit/lanternwick_style.h"
#include "app/ui/kit/lanternwick_tokens.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QTest>

#include <algorithm>

namespace lanternwick {
namespace {

using C = LanternwickColors;

// The application runs under the window's style for one test, as the program does.
class StyleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = QApplication::style()->name();
    QApplication::setStyle(new LanternwickStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
  }
  void TearDown() override { QApplication::setStyle(previous_); }

 private:
  QString previous_;
};

QRect handleOf(QScrollBar& bar) {
  QStyleOptionSlider option;
  option.initFrom(&bar);
  option.orientation = bar.orientation();
  option.minimum = bar.minimum();
  option.maximum = bar.maximum();
  option.sliderPosition = bar.sliderPosition();
  option.sliderValue = bar.value();
  option.pageStep = bar.pageStep();
  option.singleStep = bar.singleStep();
  option.upsideDown = bar.invertedAppearance();
  return bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                     &bar);
}

TEST_F(StyleTest, AScrollBarKeepsAGrabbableHandleAndPagesWhereTheArrowsWouldBe) {
  QScrollBar bar(Qt::Vertical);
  bar.setRange(0, 100000);
  bar.setPageStep(100);
  bar.resize(bar.sizeHint().width(), 300);
  bar.show();
  EXPECT_EQ(bar.width(), 10);

  // A long range still leaves a handle of 32 pixels, inside the 2-pixel margin.
  QRect handle = handleOf(bar);
  EXPECT_EQ(handle.height(), 32);
  EXPECT_EQ(handle.top(), 2);
  bar.setValue(bar.maximum());
  handle = handleOf(bar);
  EXPECT_EQ(handle.bottom(), 300 - 2 - 1);

  // The ends, where arrow buttons would be, page like the rest of the track.
  bar.setValue(50000);
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(5, 295));
  EXPECT_EQ(bar.value(), 50100);
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(5, 4));
  EXPECT_EQ(bar.value(), 50000);

  // A handle as long as the track when everything fits.
  bar.setRange(0, 0);
  EXPECT_EQ(handleOf(bar).height(), 300 - 4);
}

TEST_F(StyleTest, ScrollBodiesAndDropDownsShowThePageBehindThem) {
  QWidget page;
  page.setAutoFillBackground(true);
  QPalette palette = page.palette();
  palette.setColor(QPalette::Window, lwColor(C::background));
  page.setPalette(palette);
  auto* row = new QHBoxLayout(&page);
  auto* body = new QScrollArea;
  body->setWidget(new QWidget);
  body->widget()->resize(40, 40);
  auto* combo = new QComboBox;
  combo->addItem(QStringLiteral("Cloudflare \u00B7 1.1.1.1"));
  row->addWidget(body);
  row->addWidget(combo);
  page.resize(400, 120);
  page.show();
  QCoreApplication::processEvents();

  const QImage image = page.grab().toImage();
  const QColor behind = lwColor(C::background);
  // The body's empty corner, and the drop-down's own corner: the page's colour, no frame.
  const QPoint bodyCorner = body->geometry().bottomRight() - QPoint(3, 3);
  EXPECT_EQ(QColor(image.pixel(bodyCorner)), behind);
  EXPECT_EQ(QColor(image.pixel(body->geometry().topLeft())), behind);
  EXPECT_EQ(QColor(image.pixel(combo->geometry().topLeft())), behind);
  EXPECT_EQ(QColor(image.pixel(combo->geometry().bottomRight())), behind);
  // Its chosen entry reads bright, and faint once it cannot be used.
  auto brightest = [&combo](const QImage& shot) {
    int most = 0;
    for (int y = combo->geometry().top(); y <= combo->geometry().bottom(); ++y) {
      for (int x = combo->geometry().left(); x <= combo->geometry().right(); ++x) {
        most = std::max(most, QColor(shot.pixel(x, y)).lightness());
      }
    }
    return most;
  };
  const int enabled = brightest(image);
  combo->setEnabled(false);
  const int disabled = brightest(page.grab().toImage());
  EXPECT_GT(enabled - disabled, 40) << "enabled " << enabled << ", disabled " << disabled;
  EXPECT_LE(disabled, QColor(C::textFaint).lightness() + 8);
}

}  // namespace
}  // namespace lanternwick
