// Investigate rebuilds its rows at every notification (every second while a path is traced): the
// user's place in the section stays where it was.
#include "app/features/diagnostics/ui/investigate_surface.h"
#include "diagnostics_screens_test_support.h"

#include "app/ui/kit/surfaces/surface_body.h"
#include "support/wait_until.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

TEST(InvestigateSurfaceView, NotificationsKeepTheScrollPosition) {
  FakeDiagnosticsViewModel model;
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* surface = new InvestigateSurface(model, {}, &window);
  layout->addWidget(surface);
  surface->setMoreToolsExpanded(true);  // the section's tall form
  window.resize(1280, 320);
  window.show();
  settleScreens();
  auto* body = window.findChild<SurfaceBody*>();
  ASSERT_NE(body, nullptr);
  QScrollBar* bar = body->verticalScrollBar();
  ASSERT_TRUE(test::waitUntil([&] { return bar->maximum() > 300; })) << bar->maximum();
  const int reading = bar->maximum() - 40;  // the lower cards
  bar->setValue(reading);
  // The user has just pressed a button of a lower card: it holds the focus when its row is
  // rebuilt (the old button goes, and the focus with it).
  QAbstractButton* pressed = nullptr;
  for (auto* button : body->widget()->findChildren<QAbstractButton*>()) {
    if (button->focusPolicy() != Qt::NoFocus && button->isVisible()) pressed = button;
  }
  ASSERT_NE(pressed, nullptr);
  pressed->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(pressed->hasFocus());
  const QString pressedName = pressed->objectName();
  for (int second = 0; second < 3; ++second) {
    model.changed();
    settleScreens();
    EXPECT_EQ(bar->value(), reading) << "after notification " << second;
    // The rebuilt button of the same place has the focus again.
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), pressedName);
  }
}

}  // namespace
}  // namespace lanternwick
