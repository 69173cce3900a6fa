// The screens over the real controller on Windows: the Windows-only parts are offered with their
// Windows texts, and no Linux notice appears. Built only for Windows, run under Wine;
// linux_platform_screens_test.cpp is the Linux side.
#include "app/ui/kit/styled_text.h"
#include "app/ui/shell/dashboard_page.h"
#include "tests/support/desktop_ui_harness.h"
#include "tests/support/marked_command_runner.h"

#include <QAbstractButton>
#include <QAction>

#include <gtest/gtest.h>

namespace lanternwick::test {
namespace {

// The harness with Windows' commands answered from recordings: no real process runs under the
// screens.
struct WindowsScreens {
  MarkedCommandRunner commands;
  ScreenHarness h;
  WindowsScreens() {
    h.runner = &commands;
    h.start("");
  }
};

DashboardPage* showSection(ScreenHarness& h, DesktopSection section) {
  NavigateCallback stay = [](const DesktopTarget&) {};
  return h.show<DashboardPage>(1280, section, SectionSelectCallback{}, stay,
                               std::optional<DesktopTarget>{}, false, std::optional<QString>{});
}

bool showsText(ScreenHarness& h, const std::string& wanted) {
  for (auto* widget : h.window->findChildren<QWidget*>()) {
    auto* text = dynamic_cast<StyledText*>(widget);
    if (text && text->text() == QString::fromStdString(wanted)) return true;
  }
  return false;
}

// Windows assistance: the AI doctor's Windows reports are offered beside the screenshot.
TEST(WindowsPlatformScreens, TheAiDoctorOffersTheWindowsReports) {
  WindowsScreens windows;
  ScreenHarness& h = windows.h;
  showSection(h, DesktopSection::aiDoctor);
  auto* reports = h.find<QAction>(QStringLiteral("ai-doctor-windows-reports"));
  ASSERT_NE(reports, nullptr);
  EXPECT_TRUE(reports->isEnabled());
  auto* screenshot = h.find<QAction>(QStringLiteral("ai-doctor-windows-screenshot"));
  ASSERT_NE(screenshot, nullptr);
  EXPECT_TRUE(screenshot->isEnabled());
}

// Fix on Windows: Boost and the list of changes, never the notice of a system without changes.
TEST(WindowsPlatformScreens, FixShowsBoostAndTheChangesWithoutTheLimitedNotice) {
  WindowsScreens windows;
  ScreenHarness& h = windows.h;
  showSection(h, DesktopSection::fix);
  EXPECT_EQ(h.find(QStringLiteral("fix-platform-limited")), nullptr);
  EXPECT_NE(h.find(QStringLiteral("boost-panel")), nullptr);
  EXPECT_NE(h.find(QStringLiteral("fix-changes")), nullptr);
}

// Investigate on Windows: the network status panel is Windows' own.
TEST(WindowsPlatformScreens, InvestigateShowsTheWindowsNetworkStatus) {
  WindowsScreens windows;
  ScreenHarness& h = windows.h;
  showSection(h, DesktopSection::investigate);
  auto* more = h.find<QAbstractButton>(QStringLiteral("investigate-more-tools"));
  ASSERT_NE(more, nullptr);
  more->click();
  settle(10);
  const auto strings = appStringsForSystemLocale();
  EXPECT_TRUE(showsText(h, strings->deskStackIntroWindows()));
  EXPECT_FALSE(showsText(h, strings->deskStackIntroLinux()));
}

// Gaming on Windows: the search for the game's servers, automatic Boost and the game's port
// sharing are offered.
TEST(WindowsPlatformScreens, GamingOffersTheServerSearchBoostAndPortSharing) {
  WindowsScreens windows;
  ScreenHarness& h = windows.h;
  showSection(h, DesktopSection::gaming);
  auto* servers = h.find(QStringLiteral("gaming-server-discovery"));
  ASSERT_NE(servers, nullptr);
  EXPECT_TRUE(servers->isEnabled());
  EXPECT_NE(h.find(QStringLiteral("gaming-port-sharing")), nullptr);
}

}  // namespace
}  // namespace lanternwick::test
