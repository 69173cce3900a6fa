// The screens over the real controller on Linux: the Windows-only parts are shown unavailable
// with their own texts, and what Linux can do is offered. Built only for Linux.
#include "app/l10n/app_localizations_lookup.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/shell/dashboard_page.h"
#include "tests/support/desktop_ui_harness.h"

#include <QAbstractButton>
#include <QAction>

#include <gtest/gtest.h>

namespace lanternwick::test {
namespace {

DashboardPage* showSection(ScreenHarness& h, DesktopSection section) {
  NavigateCallback stay = [](const DesktopTarget&) {};
  return h.show<DashboardPage>(1280, section, SectionSelectCallback{}, stay,
                               std::optional<DesktopTarget>{}, false, std::optional<QString>{});
}

// The Windows assistance reports are PowerShell scripts: on Linux the entry is there but
// unavailable, so no report can end in "Could not complete the Windows check".
TEST(LinuxPlatformScreens, TheAiDoctorDoesNotOfferTheWindowsReports) {
  ScreenHarness h;
  h.start("");
  showSection(h, DesktopSection::aiDoctor);
  auto* reports = h.find<QAction>(QStringLiteral("ai-doctor-windows-reports"));
  ASSERT_NE(reports, nullptr);
  EXPECT_FALSE(reports->isEnabled());
  // The screenshot in the same menu is the system's own and stays.
  auto* screenshot = h.find<QAction>(QStringLiteral("ai-doctor-windows-screenshot"));
  ASSERT_NE(screenshot, nullptr);
  EXPECT_TRUE(screenshot->isEnabled());
}

// Fix on Linux: the notice of a platform without system changes, whose detail names Boost and
// the traffic tools as unavailable here, and none of the Windows panels.
TEST(LinuxPlatformScreens, FixShowsTheLinuxNoticeAndNoWindowsPanel) {
  ScreenHarness h;
  h.start("");
  showSection(h, DesktopSection::fix);
  ASSERT_NE(h.find(QStringLiteral("fix-platform-limited")), nullptr);
  auto* detail = dynamic_cast<StyledText*>(h.find(QStringLiteral("fix-platform-detail")));
  ASSERT_NE(detail, nullptr);
  EXPECT_TRUE(detail->text().contains(QStringLiteral("not available")));
  EXPECT_FALSE(detail->text().contains(QStringLiteral("administrator")));
  EXPECT_EQ(h.find(QStringLiteral("boost-settings-shaper")), nullptr);
}

// Investigate on Linux: the network status panel reads tc, and the router check is offered.
TEST(LinuxPlatformScreens, InvestigateOffersTheRouterCheckAndTheLinuxNetworkStatus) {
  ScreenHarness h;
  h.start("");
  showSection(h, DesktopSection::investigate);
  auto* more = h.find<QAbstractButton>(QStringLiteral("investigate-more-tools"));
  ASSERT_NE(more, nullptr);
  more->click();
  settle(10);
  EXPECT_NE(h.find(QStringLiteral("router-check-panel")), nullptr);
  const auto strings = appStringsForSystemLocale();
  bool linuxIntro = false;
  bool windowsIntro = false;
  for (auto* widget : h.window->findChildren<QWidget*>()) {
    auto* text = dynamic_cast<StyledText*>(widget);
    if (!text) continue;
    linuxIntro =
        linuxIntro || text->text() == QString::fromStdString(strings->deskStackIntroLinux());
    windowsIntro =
        windowsIntro || text->text() == QString::fromStdString(strings->deskStackIntroWindows());
  }
  EXPECT_TRUE(linuxIntro);
  EXPECT_FALSE(windowsIntro);
}

// Settings on Linux: asking before a system change names no Windows setting in any language,
// since nothing here changes one.
TEST(LinuxPlatformScreens, SettingsAskBeforeChangesWithoutNamingWindows) {
  for (const char* language : {"en", "de", "ru"}) {
    SCOPED_TRACE(language);
    ScreenHarness h;
    h.start("");
    h.selectLanguage(language);
    showSection(h, DesktopSection::settings);
    auto* confirm = h.find<ToggleWithConsequence>(QStringLiteral("settings-confirm-optimization"));
    ASSERT_NE(confirm, nullptr);
    const auto strings = lookupAppLocalizations({language, "", ""});
    EXPECT_TRUE(confirm->accessibleName().contains(
        QString::fromStdString(strings->settingsConfirmBeforeChangesNone())))
        << confirm->accessibleName().toStdString();
    EXPECT_FALSE(confirm->accessibleName().contains(QStringLiteral("Windows")))
        << confirm->accessibleName().toStdString();
  }
}

}  // namespace
}  // namespace lanternwick::test
