// The upload limiter's settings from the Fix section over the real controller playing a Windows
// host: Boost's Shaper tile opens them in a dialog, and a name typed into the always-limit list
// reaches the limiter (and so Boost's Upload Hogs). With LANTERNWICK_SHELL_SCREENSHOTS naming a
// folder (and LANTERNWICK_SCREENSHOT_FONTS the font files) the section and the dialog are also
// written as PNGs, English and German, wide and compact.
#include "app/features/system_settings/fix_view_model.h"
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
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace lanternwick::test {
namespace {

// The upload limiter changes Windows: Fix offers it only there, and these run in the Windows
// build.
constexpr const char* kWindowsOnly =
    "Fix shows the upload limiter on Windows only; runs in the Windows build";

// Looks through the widgets with this object name instead of taking the first, because a name may
// also sit on a widget that is no KitButton or on a button that is hidden. isVisibleTo asks
// whether the button would show with the window, so the window itself need not be on screen. Null
// means that none fits.
KitButton* shaperTestButton(ScreenHarness& h, const QString& name) {
  for (auto* widget : h.window->findChildren<QWidget*>(name)) {
    if (auto* button = dynamic_cast<KitButton*>(widget);
        button && button->isVisibleTo(h.window.get()))
      return button;
  }
  return nullptr;
}

ShellDialog* shaperTestDialog(ScreenHarness& h) {
  for (auto* dialog :
       h.window->findChildren<ShellDialog*>(QStringLiteral("shaper-settings-dialog"))) {
    // An answered dialog may still exist as a child of the window, so it is passed over. That lets
    // the wait at the end of the first test finish as soon as the dialog has its answer, whether
    // or not the widget is already deleted.
    if (dialog->isVisible() && !dialog->answered()) return dialog;
  }
  return nullptr;
}

TEST(ShaperSettings, AUserReachesTheUploadLimiterFromTheFixSection) {
  ScreenHarness h;
  h.start("");
  if (!h.controller->platform().windows()) GTEST_SKIP() << kWindowsOnly;
  auto* shell = h.show<DesktopShell>(1280, static_cast<LivePingSource*>(nullptr));
  shell->select(DesktopSection::fix);
  settle();
  KitButton* open = shaperTestButton(h, QStringLiteral("boost-settings-shaper"));
  ASSERT_NE(open, nullptr);
  ASSERT_TRUE(open->isEnabled());
  open->click();
  ASSERT_TRUE(waitFor([&] { return shaperTestDialog(h) != nullptr; }));
  settle(50);
  ShellDialog* dialog = shaperTestDialog(h);
  auto* section = dialog->findChild<QWidget*>(QStringLiteral("upload-limit-section"));
  ASSERT_NE(section, nullptr);
  auto* scroll = dialog->findChild<QScrollArea*>(QStringLiteral("shaper-settings-scroll"));
  ASSERT_NE(scroll, nullptr);
  // Both numbers are upper limits: a smaller dialog passes, a wider or taller one fails.
  EXPECT_LE(scroll->width(), 560);
  EXPECT_LE(scroll->height(), 640);

  // The settings block opens, and a typed app name goes into the always-limit list.
  KitButton* expand = shaperTestButton(h, QStringLiteral("upload-limit-settings"));
  ASSERT_NE(expand, nullptr);
  expand->click();
  settle(20);
  // Looked up after the settings block was opened and settled; the Screenshots test below also
  // allows for the field not existing before that.
  auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("field-always-limit"));
  ASSERT_NE(field, nullptr);
  field->setText(QStringLiteral("OneDrive"));
  // setText does not emit returnPressed, so the signal is emitted by hand in place of the Enter
  // key. Without it the text would stay in the field and not be submitted.
  Q_EMIT field->returnPressed();
  settle(20);
  const auto& limiter = h.controller->trafficControl().screens();
  // The typed "OneDrive" has to arrive as "onedrive.exe", in lower case and with the extension.
  // The limiter's own settings and the Fix view model are both read, so the two must agree on the
  // stored form.
  EXPECT_EQ(limiter.uploadLimiterState().settings.alwaysLimit(), ExecutableNameSet{"onedrive.exe"});
  EXPECT_EQ(h.controller->fixView().alwaysLimitNames(), std::vector<std::string>{"onedrive.exe"});
  // Upload Hogs has its apps now.
  for (const auto& entry : h.controller->boostController().plan()) {
    if (entry.item.id == BoostItemId::uploadHogs) {
      // Rules out one reason: the entry may still be skipped for another cause, but no longer for
      // want of apps.
      EXPECT_NE(entry.skipReason, BoostSkipReason::noApps);
    }
  }

  // A tap outside closes it.
  QPointer<ShellDialog> shown(dialog);
  // The point is in the dialog widget's own coordinates, close to its top left corner.
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
  ASSERT_TRUE(waitFor([&] { return shaperTestDialog(h) == nullptr; }));
  // A QPointer turns null when its object is destroyed, so the test accepts a dialog that is gone
  // or one that still exists and reports its dismissal. The null check must stay first, as the
  // right side dereferences the pointer.
  EXPECT_TRUE(shown.isNull() || shown->wasDismissed());
  settle(50);
  h.finish();
}

TEST(ShaperSettings, Screenshots) {
  const char* out = std::getenv("LANTERNWICK_SHELL_SCREENSHOTS");
  if (!out) GTEST_SKIP() << "LANTERNWICK_SHELL_SCREENSHOTS names no folder";
  if (const char* fonts = std::getenv("LANTERNWICK_SCREENSHOT_FONTS"))
    registerLanternwickFonts(fonts);
  AppTheme::apply(*qApp);
  QDir().mkpath(QString::fromUtf8(out));
  // Two languages at two widths make four passes with up to three pictures each. Each pass has a
  // harness of its own, while the theme and the fonts above are set once for the process.
  for (const std::string language : {"en", "de"}) {
    for (const int width : {1280, 900}) {
      ScreenHarness h;
      h.start("");
      if (!h.controller->platform().windows()) GTEST_SKIP() << kWindowsOnly;
      h.selectLanguage(language);
      auto* shell = h.show<DesktopShell>(width, static_cast<LivePingSource*>(nullptr));
      h.window->resize(width, 800);
      shell->select(DesktopSection::fix);
      settle();
      // The tag keeps the passes from overwriting each other: German at 900 gives "de-900" and so
      // the file "fix-live-de-900.png".
      const QString tag =
          QString::fromStdString(language) + QStringLiteral("-") + QString::number(width);
      const QString folder = QString::fromUtf8(out);
      EXPECT_TRUE(h.window->grab().save(folder + QStringLiteral("/fix-live-") + tag +
                                        QStringLiteral(".png")));
      KitButton* open = shaperTestButton(h, QStringLiteral("boost-settings-shaper"));
      ASSERT_NE(open, nullptr);
      open->click();
      ASSERT_TRUE(waitFor([&] { return shaperTestDialog(h) != nullptr; }));
      settle(50);
      ShellDialog* dialog = shaperTestDialog(h);
      auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("field-always-limit"));
      // The block's button is pressed only if the field is not there yet, so a block that is
      // already open stays open for the picture.
      if (field == nullptr) {
        shaperTestButton(h, QStringLiteral("upload-limit-settings"))->click();
        settle(20);
        field = dialog->findChild<QLineEdit*>(QStringLiteral("field-always-limit"));
      }
      ASSERT_NE(field, nullptr);
      field->setText(QStringLiteral("OneDrive"));
      Q_EMIT field->returnPressed();
      settle(50);
      EXPECT_TRUE(h.window->grab().save(folder + QStringLiteral("/shaper-settings-") + tag +
                                        QStringLiteral(".png")));
      if (auto* scroll =
              dialog->findChild<QScrollArea*>(QStringLiteral("shaper-settings-scroll"))) {
        // The maximum is read after the entry has settled, since a longer list can change the
        // range.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        settle(50);
        EXPECT_TRUE(h.window->grab().save(folder + QStringLiteral("/shaper-settings-lists-") + tag +
                                          QStringLiteral(".png")));
      }
      dialog->dismiss();
      settle(20);
      h.finish();
    }
  }
}

}  // namespace
}  // namespace lanternwick::test
