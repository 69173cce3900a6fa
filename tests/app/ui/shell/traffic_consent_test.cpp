// The traffic-priority start from the Fix section over the real controller: a user who has not
// accepted the first-use warning is asked in the consent dialog; only agreeing goes on to the
// start. With LANTERNWICK_SHELL_SCREENSHOTS naming a folder (and LANTERNWICK_SCREENSHOT_FONTS the
// font files) the dialog is also written as PNGs, English and German.
#include "app/core/background_work.h"
#include "app/features/traffic_control/traffic_control_controller.h"
#include "app/features/traffic_control/traffic_control_screens.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/font_assets.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/shell/desktop_shell.h"
#include "support/desktop_ui_harness.h"

#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace lanternwick::test {
namespace {

QCoro::Task<void> consentTestStart(TrafficControlScreens* screens, bool* done) {
  co_await screens->startAdaptiveTraffic();
  *done = true;
}

// The consent dialog on screen now (an answered one may linger until it is deleted).
ShellDialog* consentTestShown(ScreenHarness& h) {
  for (auto* dialog : h.window->findChildren<ShellDialog*>(QStringLiteral("consent-dialog"))) {
    if (dialog->isVisible()) return dialog;
  }
  return nullptr;
}

ShellDialog* consentTestDialog(ScreenHarness& h) {
  waitFor([&] { return consentTestShown(h) != nullptr; });
  return consentTestShown(h);
}

TEST(TrafficPriorityConsent, TheStartAsksFirstAndOnlyAgreeingGoesOn) {
  ScreenHarness h;
  h.start("");
  auto* shell = h.show<DesktopShell>(1280, static_cast<LivePingSource*>(nullptr));
  shell->select(DesktopSection::fix);  // the section hands the screens its dialogs
  settle();
  TrafficControlScreens* screens = &h.controller->trafficControl().screens();
  ASSERT_FALSE(h.controller->firstUseWarningAccepted());

  // Declined: nothing is accepted and nothing starts.
  bool done = false;
  startDetached(consentTestStart(screens, &done));
  ShellDialog* dialog = consentTestDialog(h);
  ASSERT_NE(dialog, nullptr);
  // Each listed change shows one bullet: the row's own, not also the catalogue's lead.
  int bullets = 0;
  for (const auto* widget : dialog->findChildren<QWidget*>()) {
    const auto* text = dynamic_cast<const StyledText*>(widget);  // no meta-object of its own
    if (text == nullptr) continue;
    if (text->text() == QStringLiteral("\u2022")) ++bullets;
    EXPECT_FALSE(text->text().size() > 1 && text->text().trimmed().startsWith(QChar(0x2022)))
        << text->text().toStdString();
  }
  EXPECT_EQ(bullets, 8);
  dialog->button(QStringLiteral("consent-cancel"))->click();
  ASSERT_TRUE(waitFor([&] { return done; }));
  EXPECT_FALSE(h.controller->firstUseWarningAccepted());
  EXPECT_FALSE(h.controller->trafficControl().adaptiveTraffic().error().has_value());
  EXPECT_FALSE(h.controller->trafficControl().adaptiveTraffic().active());

  // Agreed: the warning is accepted and the start goes to the controller, whose guard then
  // speaks for this system (traffic priorities run on Windows only).
  done = false;
  startDetached(consentTestStart(screens, &done));
  dialog = consentTestDialog(h);
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<KitCheckBox*>(QStringLiteral("consent-understand"))->click();
  dialog->findChild<KitCheckBox*>(QStringLiteral("consent-read-terms"))->click();
  dialog->button(QStringLiteral("consent-agree"))->click();
  ASSERT_TRUE(waitFor([&] { return done; }));
  EXPECT_TRUE(h.controller->firstUseWarningAccepted());
  EXPECT_TRUE(h.controller->trafficControl().adaptiveTraffic().error().has_value());

  // Accepted once: the next start asks no more.
  done = false;
  startDetached(consentTestStart(screens, &done));
  ASSERT_TRUE(waitFor([&] { return done; }));
  settle();
  EXPECT_EQ(consentTestShown(h), nullptr);
}

TEST(TrafficPriorityConsent, Screenshots) {
  const char* out = std::getenv("LANTERNWICK_SHELL_SCREENSHOTS");
  if (!out) GTEST_SKIP() << "LANTERNWICK_SHELL_SCREENSHOTS names no folder";
  if (const char* fonts = std::getenv("LANTERNWICK_SCREENSHOT_FONTS"))
    registerLanternwickFonts(fonts);
  AppTheme::apply(*qApp);
  QDir().mkpath(QString::fromUtf8(out));
  for (const std::string language : {"en", "de"}) {
    for (const int width : {1280, 800}) {
      ScreenHarness h;
      h.start("");
      h.selectLanguage(language);
      auto* shell = h.show<DesktopShell>(width, static_cast<LivePingSource*>(nullptr));
      shell->select(DesktopSection::fix);
      settle();
      bool done = false;
      startDetached(consentTestStart(&h.controller->trafficControl().screens(), &done));
      ShellDialog* dialog = consentTestDialog(h);
      ASSERT_NE(dialog, nullptr);
      dialog->findChild<KitCheckBox*>(QStringLiteral("consent-understand"))->click();
      settle(20);
      const QString path = QString::fromUtf8(out) + QStringLiteral("/traffic-consent-") +
                           QString::fromStdString(language) + QStringLiteral("-") +
                           QString::number(width) + QStringLiteral(".png");
      EXPECT_TRUE(h.window->grab().save(path)) << path.toStdString();
      dialog->button(QStringLiteral("consent-cancel"))->click();
      ASSERT_TRUE(waitFor([&] { return done; }));
    }
  }
}

}  // namespace
}  // namespace lanternwick::test
