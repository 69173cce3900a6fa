// The desktop shell over the real controller: rail and shortcuts, header breakpoints, targets,
// visits, the AI Doctor panel slot, tray requests, the close question, the live ping strip and
// the changes chip; Home's breakpoints and the global dialogs' answers.
#include <QLineEdit>
#include "app/features/diagnostics/ui/investigate_surface.h"
#include "app/features/elevation/ui/admin_dialog.h"
#include "app/features/feedback/ui/feedback_host.h"
#include "app/features/monitoring/live_incident_monitor.h"
#include "app/features/monitoring/monitoring_controller.h"
#include "app/features/path_monitor/path_monitor_view_model.h"
#include "app/features/path_monitor/path_run_store.h"
#include "app/features/system_settings/changes_controller.h"
#include "app/features/updates/ui/update_available_dialog.h"
#include "app/l10n/app_localizations_lookup.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/font_assets.h"
#include "app/ui/kit/hero_row.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/status_line.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_body.h"
#include "app/ui/shell/dashboard_page.h"
#include "app/ui/shell/desktop_shell.h"
#include "app/ui/shell/global_dialogs.h"
#include "app/ui/shell/home/home_surface.h"
#include "app/ui/shell/icon_rail.h"
#include "app/ui/shell/investigate_path_tools.h"
#include "app/ui/shell/surface_header.h"
#include "support/desktop_ui_harness.h"
#include "support/fake_home_view_model.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>
#include <QLabel>

#include <map>
#include <set>

namespace lanternwick::test {
namespace {

// gtest builds a new fixture for each test, so no controller, window or telemetry carries over.
// Whatever a test puts into the harness beforehand, such as an identity store or a live incident
// monitor, has to be set before open(), because open() starts the controller.
class Shell : public ::testing::Test {
 protected:
  // Starts without a history. A test that needs earlier results, another language or a bare
  // surface calls h.start itself and does not use open().
  DesktopShell* open(int width = 1280) {
    h.start("");
    return h.show<DesktopShell>(width, static_cast<LivePingSource*>(nullptr));
  }
  // Presses a key chord on the shell's window as the shortcut map sees it.
  void press(DesktopShell* shell, QKeySequence keys) {
    // Emits the signal of the matching enabled shortcuts and sends no key event, so the result
    // does not depend on which window is active or where the focus is. A chord that no enabled
    // shortcut holds does nothing and reports nothing; the caller has to check the effect.
    for (QShortcut* shortcut : shell->findChildren<QShortcut*>()) {
      if (shortcut->key() == keys && shortcut->isEnabled()) Q_EMIT shortcut->activated();
    }
    settle();
  }
  ScreenHarness h;
};

TEST_F(Shell, TheRailSelectsSectionsAndRecordsFirstVisitsOnce) {
  auto* shell = open();
  for (const char* name :
       {"home", "fix", "investigate", "watch", "gaming", "thisPc", "account", "settings"}) {
    EXPECT_NE(h.find(QStringLiteral("desktop-nav-") + QString::fromLatin1(name)), nullptr) << name;
  }
  // The AI Doctor is a section too, but it has no rail item: the tests reach it with select() or
  // open its panel from the header.
  EXPECT_EQ(h.find(QStringLiteral("desktop-nav-aiDoctor")), nullptr);
  EXPECT_EQ(h.find<RailItem>(QStringLiteral("desktop-nav-home"))->toolTip(),
            QStringLiteral("Home \u00B7 Ctrl+1"));

  h.find<RailItem>(QStringLiteral("desktop-nav-watch"))->click();
  settle();
  EXPECT_EQ(shell->selectedSection(), DesktopSection::watch);
  EXPECT_EQ(shell->header()->titleText()->text(), QStringLiteral("Watch"));
  EXPECT_NE(h.find(QStringLiteral("watch-section")), nullptr);
  EXPECT_TRUE(h.find<RailItem>(QStringLiteral("desktop-nav-watch"))->selected());
  EXPECT_FALSE(h.find<RailItem>(QStringLiteral("desktop-nav-home"))->selected());

  shell->select(DesktopSection::home);
  shell->select(DesktopSection::watch);
  // By now four selections have happened: Home at the start, Watch by the click, Home again and
  // Watch again. A count of four would mean that visits are recorded instead of first visits. The
  // wait lets the controller's background work end before the events are counted.
  waitFor([&] { return h.controller->backgroundWork() == 0; });
  EXPECT_EQ(h.telemetry->count("section.first_viewed"), 2);  // home at start, watch once
}

TEST_F(Shell, ShortcutsFollowTheRailOrderWithoutTheSpacer) {
  auto* shell = open();
  // The rail's eight items, in the order the test above names them, take the digits 1 to 8. Had
  // the spacer a number of its own, the items after it would move up by one, for example Settings
  // from 8 to 9.
  const std::map<int, DesktopSection> expected = {{1, DesktopSection::home},
                                                  {6, DesktopSection::thisPc},
                                                  {7, DesktopSection::account},
                                                  {8, DesktopSection::settings}};
  for (const auto& [number, section] : expected) {
    // On macOS Qt maps CTRL to the Command key and META to the Control key; elsewhere META is the
    // Windows key. The shell has to answer to both modifiers.
    for (const auto modifier : {Qt::CTRL, Qt::META}) {
      // Fix is not among the expected sections, so each press has to move the shell. Without this
      // reset the second modifier would pass on what the first one did.
      shell->select(DesktopSection::fix);
      // The digit key codes are consecutive, so Qt::Key_0 + 6 is Qt::Key_6.
      press(shell, QKeySequence(modifier | (Qt::Key_0 + number)));
      EXPECT_EQ(shell->selectedSection(), section) << number;
    }
  }
}

TEST_F(Shell, TheHeaderIsCompactBelow1040PixelsOfItsWidth) {
  auto* shell = open();
  // The breakpoint counts the header's own width, which is the window's less the rail's. The
  // rail's measured width is added back, so the header comes out at exactly 1040 and then 1039
  // pixels, however wide the rail is. 1040 itself is still the wide header.
  const int rail = shell->rail()->width();
  h.window->resize(rail + 1040, 720);
  settle();
  EXPECT_FALSE(shell->compactHeader());
  EXPECT_EQ(shell->header()->aiButton()->text(), QStringLiteral("Ask AI Doctor"));
  h.window->resize(rail + 1039, 720);
  settle();
  EXPECT_TRUE(shell->compactHeader());
  EXPECT_EQ(shell->header()->aiButton()->text(), QStringLiteral("AI"));
  // The compact button shortens its text, so the full wording has to remain reachable as the
  // tooltip.
  EXPECT_EQ(shell->header()->aiButton()->toolTip(), QStringLiteral("Ask AI Doctor"));
}

TEST_F(Shell, TheHeaderEndsWithRefreshAndMenu14PixelsApart) {
  auto* shell = open();
  auto* refresh = shell->header()->findChild<QWidget*>(QStringLiteral("header-refresh"));
  auto* menu = shell->header()->findChild<QWidget*>(QStringLiteral("header-menu"));
  ASSERT_NE(refresh, nullptr);
  ASSERT_NE(menu, nullptr);
  // QRect::right() is the last pixel inside the rectangle (left + width - 1), hence the extra 1.
  // With refresh at 100 and 32 wide, right() is 131; a menu at 146 gives 146 - 131 - 1 = 14 free
  // pixels. Both geometries are relative to the parent, so the sum holds only while the two
  // buttons share one.
  EXPECT_EQ(menu->geometry().left() - refresh->geometry().right() - 1, 14);
}

TEST_F(Shell, TargetsReachTheirSectionAndAPlainSelectionDropsThem) {
  auto* shell = open();
  shell->go(DesktopTarget::fixBoost());
  EXPECT_EQ(shell->selectedSection(), DesktopSection::fix);
  EXPECT_EQ(shell->currentTarget(), DesktopTarget::fixBoost());
  // The second target lies in the section that is already selected, so the target has to change
  // although the section does not. The plain select below likewise picks the current section and
  // must still drop the target.
  shell->go(DesktopTarget::fixChanges());
  EXPECT_EQ(shell->currentTarget(), DesktopTarget::fixChanges());
  shell->select(DesktopSection::fix);
  EXPECT_FALSE(shell->currentTarget());
}

TEST_F(Shell, TheAiPanelOpensClosesOnEscapeAndMovesTheFeedbackButtonBesideIt) {
  auto* shell = open();
  // Qt gives keyboard focus only inside the active window. Without this call the hasFocus check
  // after Escape could fail although the shell did ask for the focus.
  QApplication::setActiveWindow(h.window.get());
  EXPECT_EQ(shell->feedbackRightInset(), 0);
  press(shell, QKeySequence(Qt::Key_Escape));  // nothing to close
  EXPECT_FALSE(shell->aiPanelOpen());

  shell->header()->aiButton()->click();
  settle();
  ASSERT_TRUE(shell->aiPanelOpen());
  EXPECT_NE(h.find(QStringLiteral("ai-doctor-panel")), nullptr);
  EXPECT_NE(h.find<QAbstractButton>(QStringLiteral("ai-doctor-panel-full-page")), nullptr);
  EXPECT_NE(h.find<QAbstractButton>(QStringLiteral("ai-doctor-panel-close")), nullptr);
  // The header opens with the AI Doctor's sparkle, drawn in the accent colour.
  auto* sparkle = h.find<QLabel>(QStringLiteral("ai-doctor-panel-sparkle"));
  ASSERT_NE(sparkle, nullptr);
  const QImage mark = sparkle->pixmap().toImage();
  bool accent = false;
  for (int y = 0; y < mark.height() && !accent; ++y) {
    for (int x = 0; x < mark.width() && !accent; ++x) {
      const QColor c = mark.pixelColor(x, y);
      const QColor want = lwColor(LanternwickColors::accent);
      // The colour is compared with a tolerance of 11 per channel and needs more than half
      // opacity, as the soft edges of a drawn shape blend with what is behind them. The result is
      // assigned, not accumulated; the !accent conditions of both loops stop the search at the
      // first hit, or the next pixel would overwrite it.
      accent = c.alpha() > 128 && std::abs(c.red() - want.red()) < 12 &&
               std::abs(c.green() - want.green()) < 12 && std::abs(c.blue() - want.blue()) < 12;
    }
  }
  EXPECT_TRUE(accent);
  EXPECT_TRUE(shell->header()->aiButton()->isChecked());
  EXPECT_EQ(shell->aiPanelEvidence(), QStringLiteral("Opened from Home."));
  // The inset goes from 0 to 360 when the panel opens and back to 0 when the AI Doctor section
  // takes over below.
  EXPECT_EQ(shell->feedbackRightInset(), 360);

  press(shell, QKeySequence(Qt::Key_Escape));
  EXPECT_FALSE(shell->aiPanelOpen());
  // After closing, the panel may be gone or still exist hidden; both count as closed, so the
  // lookup must allow for null.
  EXPECT_EQ(h.find(QStringLiteral("ai-doctor-panel"))
                ? h.find(QStringLiteral("ai-doctor-panel"))->isVisible()
                : false,
            false);
  // Closing by Escape hands the focus back to the button that opened the panel, so a keyboard user
  // goes on from the same place.
  EXPECT_TRUE(shell->header()->aiButton()->hasFocus());

  // Opens the panel once more to show that choosing the full AI Doctor section closes it: the
  // section and the panel are not on screen together, and the header's button goes as well.
  shell->toggleAiPanel();
  shell->select(DesktopSection::aiDoctor);
  settle();
  EXPECT_FALSE(shell->aiPanelOpen());
  EXPECT_FALSE(shell->header()->aiButton()->isVisible());
  EXPECT_EQ(shell->feedbackRightInset(), 0);  // the chat ends above the button's strip
}

TEST_F(Shell, AFailureShownInTheAiPanelStaysWithTheSectionItHappenedOn) {
  ConnectionTestResult result;
  result.timestamp = DateTime::local(std::chrono::system_clock::now());
  result.idleLatencyMs = 20;
  // The one result is handed to start() as the history, which is why this test does not use
  // open().
  h.start("", {result});
  auto* shell = h.show<DesktopShell>(1280, static_cast<LivePingSource*>(nullptr));
  shell->toggleAiPanel();
  settle();
  ASSERT_TRUE(shell->aiPanelOpen());
  auto* panel = h.find(QStringLiteral("ai-doctor-panel"));
  ASSERT_NE(panel, nullptr);
  // No AI backend in this bed: the analysis asked for in the panel fails.
  auto* analyze = panel->findChild<QAbstractButton*>(QStringLiteral("ai-analysis-analyze"));
  ASSERT_NE(analyze, nullptr);
  analyze->click();
  // The analysis runs asynchronously, so its error appears some time after the click and has to be
  // waited for.
  ASSERT_TRUE(waitFor(
      [&] { return panel->findChild<QWidget*>(QStringLiteral("ai-analysis-error")) != nullptr; }));

  shell->select(DesktopSection::watch);
  settle();
  ASSERT_TRUE(shell->aiPanelOpen());
  // The panel is looked up again, because the change of section may have replaced the widget and
  // left the earlier pointer dangling. The error is then sought inside this panel alone.
  panel = h.find(QStringLiteral("ai-doctor-panel"));
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->findChild<QWidget*>(QStringLiteral("ai-analysis-error")), nullptr)
      << "Home's failure does not follow the user to Watch";
}

TEST_F(Shell, TheRailMarksWatchWhileAnIncidentIsOpen) {
  open();
  auto* watch = h.find<RailItem>(QStringLiteral("desktop-nav-watch"));
  ASSERT_NE(watch, nullptr);
  EXPECT_FALSE(watch->destination().attention);
  // A scheduled check whose ping is four times the usual opens an incident.
  ConnectionTestResult slow;
  slow.timestamp = DateTime::local(std::chrono::system_clock::now());
  slow.idleLatencyMs = 80;
  slow.loadedLatencyDownMs = 80;
  slow.loadedLatencyUpMs = 80;
  // The download equals the baseline at 100, and the loaded latencies equal the idle 80, so the
  // idle latency against the usual 20 is what stands out.
  slow.downloadMbps = 100;
  ConnectionBaseline usual;
  usual.idleLatencyMs = 20;
  usual.downloadMbps = 100;
  // Calls the monitor directly, so no schedule has to come due and no measurement is taken.
  h.controller->monitoring().monitor().evaluate(slow, usual);
  settle();
  ASSERT_NE(h.controller->monitoring().activeIncident(), nullptr);
  // Fetched again after the incident, as the shell may have replaced or updated its rail items in
  // the meantime. Home is checked too, so that the mark is known to sit on Watch and not on the
  // whole rail.
  watch = h.find<RailItem>(QStringLiteral("desktop-nav-watch"));
  EXPECT_TRUE(watch->destination().attention);
  EXPECT_FALSE(h.find<RailItem>(QStringLiteral("desktop-nav-home"))->destination().attention);
}

TEST_F(Shell, TheAiPanelOpenedFromFixNamesTheChangesInPlace) {
  auto* shell = open();
  // The two records differ in kind (session and persistent) and in source (Boost and optimizer),
  // and both have to be listed. The ids become display names: "appPriorities" is shown as "App
  // priorities" and "connectionPriority" as "Preferred connection".
  h.controller->changesController().record("appPriorities", ChangeKind::session,
                                           ChangeEntrySource::boost);
  h.controller->changesController().record("connectionPriority", ChangeKind::persistent,
                                           ChangeEntrySource::optimizer);
  settle();
  const QString changes =
      QStringLiteral("Lanternwick changes in place: App priorities, Preferred connection.");
  // Only from Fix.
  shell->toggleAiPanel();
  settle();
  ASSERT_TRUE(shell->aiPanelOpen());
  EXPECT_FALSE(shell->aiPanelEvidence().contains(changes));
  // Closes the panel opened on Home before going to Fix. The evidence expected below belongs to a
  // panel opened there, and toggling twice without the change of section would show Home's again.
  shell->toggleAiPanel();
  shell->select(DesktopSection::fix);
  shell->toggleAiPanel();
  settle();
  ASSERT_TRUE(shell->aiPanelOpen());
  EXPECT_EQ(shell->aiPanelEvidence(), QStringLiteral("Opened from Fix.\n\n") + changes);
  // Runs the flush to its end while the controller still exists, so the two records are dealt with
  // before the fixture goes away.
  runTask(h.controller->changesController().flush());
}

TEST_F(Shell, TheTrayRequestsNavigateOnceAndClearTheirFlags) {
  auto* shell = open();
  h.controller->requestOpenBoost();
  // Checked before settle(): the shell takes the request and clears the flag within the call,
  // while the page itself may need the event loop. A flag left standing would send the user to
  // Boost again at a later notification.
  EXPECT_FALSE(h.controller->openBoostRequested());
  settle();
  EXPECT_EQ(shell->selectedSection(), DesktopSection::fix);
  EXPECT_EQ(shell->currentTarget(), DesktopTarget::fixBoost());

  int pages = 0;
  shell->select(DesktopSection::home);
  // The address of the page tells whether it was rebuilt: a request for the section already shown
  // must set the target and keep the widget, so the pointer has to be the same afterwards.
  auto* before = shell->page();
  h.controller->requestOpenHome();
  settle();
  if (shell->page() != before) ++pages;
  EXPECT_EQ(shell->selectedSection(), DesktopSection::home);
  EXPECT_EQ(shell->currentTarget(), DesktopTarget::home());
  EXPECT_FALSE(h.controller->openHomeRequested());
  EXPECT_EQ(pages, 0);  // already on Home: the same page lands on the target
}

TEST_F(Shell, TheCloseQuestionCountsADismissalAsNoAndAsksAgain) {
  open();
  h.controller->requestClose();
  settle();
  auto* question = h.find<ShellDialog>(QStringLiteral("close-question"));
  ASSERT_NE(question, nullptr);
  question->dismiss();
  settle();
  // Dismissing ends this close request but stores no decision, so the next request must ask again.
  // That is why the same question is expected a second time below.
  EXPECT_FALSE(h.controller->closeRequested());
  EXPECT_FALSE(h.controller->closeToTrayDecided());

  h.controller->requestClose();
  settle();
  question = h.find<ShellDialog>(QStringLiteral("close-question"));
  ASSERT_NE(question, nullptr);
  h.find<KitCheckBox>(QStringLiteral("close-ask-remember"))->click();
  int notified = 0;
  // Registered after the question is up, so the notifications of the request itself are not
  // counted and the wait below ends on what follows the answer.
  h.controller->addListener([&] { ++notified; });
  question->button(QStringLiteral("dialog-yes"))->click();  // keep running in the tray
  // The choice is saved before the controller tells its listeners.
  ASSERT_TRUE(waitFor([&] { return notified > 0; }, std::chrono::seconds(10)));
  EXPECT_FALSE(h.controller->closeRequested());
  EXPECT_TRUE(h.controller->closeToTrayDecided());
  EXPECT_TRUE(h.controller->closeToTray());
}

class FakePing final : public LivePingSource {
 public:
  // A multiset keeps a second claim by the same owner apart from the first, so an unbalanced
  // acquire would show at the end of the test.
  std::multiset<std::string> owners;
  std::string current = "8.8.8.8";
  std::optional<PingSample> last;
  std::map<int, Listener> listeners;
  int next = 0;

  void acquire(const std::string& owner) override { owners.insert(owner); }
  // Erases by iterator and so gives up one claim; erasing by value would drop every claim of that
  // owner. The owner must have acquired before, since find has to return a valid element.
  void release(const std::string& owner) override { owners.erase(owners.find(owner)); }
  std::string target() const override { return current; }
  std::optional<PingSample> latest() const override { return last; }
  int addSampleListener(Listener listener) override {
    // Ids start at 1 and grow, and the map walks them in that order, so listeners are told in the
    // order they registered.
    listeners[++next] = std::move(listener);
    return next;
  }
  void removeSampleListener(int id) override { listeners.erase(id); }
  void emit(double latency) {
    // A latency of 0 or less makes a failed sample. It is stored before the listeners run, so
    // latest() already agrees with what they are handed. The listeners are called directly, so a
    // test can read the strip right after emit(), without settling. They must not unregister
    // themselves during the call, as the map is being walked.
    last = PingSample{{}, latency, latency > 0, 2, 0};
    for (auto& [id, listener] : listeners) listener(*last);
  }
};

TEST_F(Shell, TheLiveStripKeepsSixtySamplesAndForgetsThemForANewTarget) {
  h.start("");
  FakePing ping;
  {
    // The strip lives in a block of its own, so its destructor runs while the ping source still
    // exists and the released claim can be checked after the block.
    LivePingStrip strip(
        &ping, "8.8.8.8", [&](std::string t) { ping.current = t; }, false, h.window.get());
    EXPECT_EQ(ping.owners.count("live-ping-strip"), 1u);
    EXPECT_EQ(strip.stripColor(), QColor::fromRgba(0xFF5A5A66));
    EXPECT_EQ(strip.valueText(), QStringLiteral("\u2014"));
    // The values sit on both edges of the middle band: 39.9 is still green, 40 and 80 are both
    // yellow and 80.5 is orange. So 40 and 80 belong to the band, and a change from < to <= in
    // either comparison would show here.
    const std::vector<std::pair<double, QRgb>> colours = {
        {39.9, 0xFF4ADE80}, {40, 0xFFFACC15}, {80, 0xFFFACC15}, {80.5, 0xFFFB923C}};
    for (const auto& [latency, colour] : colours) {
      ping.emit(latency);
      EXPECT_EQ(strip.stripColor(), QColor::fromRgba(colour)) << latency;
    }
    ping.emit(0);  // a failed ping stays out of the trend line but shows as lost
    // Four are the answers of the table above; the failed ping adds none, though it changes the
    // colour and the text. The 12 below is the fifth.
    EXPECT_EQ(strip.samples().size(), 4u);
    EXPECT_EQ(strip.stripColor(), QColor::fromRgba(0xFFF87171));
    EXPECT_EQ(strip.valueText(), QStringLiteral("FAIL"));
    EXPECT_TRUE(strip.accessibleName().contains(QStringLiteral("FAIL")));
    ping.emit(12);  // the next answer ends it
    EXPECT_EQ(strip.stripColor(), QColor::fromRgba(0xFF4ADE80));
    EXPECT_EQ(strip.valueText(), QStringLiteral("12"));
    EXPECT_EQ(strip.samples().size(), 5u);
    // Sends 10 to 79. With the five already kept that would be 75 samples, so the strip has to
    // drop the oldest ones to stay at its limit, and the newest, 10 + 69 = 79, must still be the
    // last.
    for (int i = 0; i < 70; ++i) ping.emit(10 + i);
    EXPECT_EQ(strip.samples().size(), LivePingStrip::kMaxSamples);
    EXPECT_EQ(strip.samples().back(), 79);
    strip.setLoaded(true);
    // The last sample, 79, would be yellow; while a load is running, its own colour and label take
    // precedence over the latency.
    EXPECT_EQ(strip.stripColor(), QColor::fromRgba(0xFF22D3EE));
    EXPECT_EQ(strip.labelText(), QStringLiteral("LOADED"));

    strip.chooseTarget("1.1.1.1");
    // The strip does not write to the source: it calls the function it was built with, which sets
    // the fake's target here. The kept samples go at the same time, because they measured another
    // host.
    EXPECT_EQ(ping.current, "1.1.1.1");
    EXPECT_TRUE(strip.samples().empty());
  }
  EXPECT_TRUE(ping.owners.empty());  // released when removed
}

TEST_F(Shell, TheChangesChipTextsAndVisibility) {
  h.start("");
  ChangesChip chip(ChangesChipState::hidden, 0, false, {}, h.window.get());
  // Uses isVisibleTo because isVisible would be false for a chip in a window that is not shown,
  // whatever the chip's own state.
  EXPECT_FALSE(chip.isVisibleTo(h.window.get()));
  // With true as the last argument the chip shows the count and the mark, "3 · !"; with false the
  // mark follows the full text. The active state has no mark at all.
  chip.setState(ChangesChipState::attention, 3, true);
  EXPECT_EQ(chip.shownText(), QStringLiteral("3 \u00B7 !"));
  EXPECT_EQ(chip.chipColor(), QColor::fromRgba(0xFFFB923C));
  chip.setState(ChangesChipState::attention, 3, false);
  EXPECT_EQ(chip.shownText(), chip.fullText() + QStringLiteral("  !"));
  chip.setState(ChangesChipState::active, 2, false);
  EXPECT_EQ(chip.shownText(), chip.fullText());
  EXPECT_EQ(chip.toolTip(), chip.fullText());
}

TEST_F(Shell, HomeStacksItsHeroBelow1240Pixels) {
  h.start("");
  auto* home = h.showOver<HomeSurface>(h.controller->homeView(), 1400, SectionSelectCallback{},
                                       NavigateCallback{}, std::optional<DesktopTarget>{});
  auto* hero = h.find<HeroRow>(QStringLiteral("home-hero"));
  ASSERT_NE(hero, nullptr);
  auto* verdict = h.find(QStringLiteral("home-verdict"));
  auto* busy = h.find(QStringLiteral("home-busy-panel"));
  // Resizes the hero itself and not the window, so its width is exact whatever margins surround
  // it. The height is asked for at that width, because stacked panels need more of it than panels
  // side by side.
  auto layoutAt = [&](int heroWidth) {
    hero->resize(heroWidth, hero->heightForWidth(heroWidth));
    settle(2);
  };
  layoutAt(1240);
  // At 1240 the two panels start at the same height and the busy panel is 548 wide. One pixel less
  // puts it under the verdict at the full 1239. Subtracting 1 below gives the verdict's last pixel
  // row, so the panel may follow directly but not overlap.
  EXPECT_EQ(verdict->y(), busy->y());
  EXPECT_EQ(busy->width(), 548);
  layoutAt(1239);
  EXPECT_GT(busy->y(), verdict->y() + verdict->height() - 1);
  EXPECT_EQ(busy->width(), 1239);
  (void)home;
}

TEST_F(Shell, TheShellSpeaksTheChosenLanguageFromItsFirstBuild) {
  h.start("");
  // The language is chosen after the controller starts and before the shell is built, so the
  // German texts must come from the first build and not from a later refresh.
  h.selectLanguage("de");
  auto* shell = h.show<DesktopShell>(1280, static_cast<LivePingSource*>(nullptr));
  // The expected texts come from the same localizations the app uses, so a reworded translation
  // does not break the test; the wrong language does.
  const auto german = lookupAppLocalizations({"de", "", ""});
  EXPECT_EQ(shell->header()->titleText()->text().toStdString(), german->deskNavHome());
  auto* headline = h.find<StyledText>(QStringLiteral("home-headline"));
  ASSERT_NE(headline, nullptr);
  EXPECT_EQ(headline->text().toStdString(), german->overviewHeadlineFirstRun());
  // Settings is built only now, which covers a section made after the shell's first build.
  shell->select(DesktopSection::settings);
  auto* settingsHeadline = h.find<StyledText>(QStringLiteral("settings-headline"));
  ASSERT_NE(settingsHeadline, nullptr);
  EXPECT_EQ(settingsHeadline->text().toStdString(), german->settingsIntroHeadline());
}

TEST_F(Shell, TheRailTooltipNamesTheSectionInTheChosenLanguage) {
  auto* shell = open();
  auto* watch = h.find<RailItem>(QStringLiteral("desktop-nav-watch"));
  ASSERT_NE(watch, nullptr);
  auto shownTip = [&] {
    const QPoint centre = watch->rect().center();
    // The event Qt sends when the pointer rests on a widget is sent by hand, so no real pointer
    // and no hover delay are needed. An empty result means that no tooltip came up.
    QHelpEvent help(QEvent::ToolTip, centre, watch->mapToGlobal(centre));
    QApplication::sendEvent(watch, &help);
    settle();
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  EXPECT_EQ(shownTip(), QStringLiteral("Watch \u00B7 Ctrl+4"));
  // QToolTip is shared by the whole process. The English tip is taken down so that the second
  // reading does not simply find it again.
  QToolTip::hideText();
  // The shell refreshes its rail on its next build, here the choice of a section.
  h.selectLanguage("de");
  shell->select(DesktopSection::home);
  settle();
  const auto german = lookupAppLocalizations({"de", "", ""});
  EXPECT_EQ(shownTip(),
            QString::fromStdString(german->deskNavWatch()) + QStringLiteral(" \u00B7 Ctrl+4"));
  EXPECT_EQ(watch->accessibleName(), QString::fromStdString(german->deskNavWatch()));
  QToolTip::hideText();
}

// Counts the loads; refuses each, so no report leaves.
class CountingIdentityStore final : public DesktopBillingIdentityStore {
 public:
  int loads = 0;
  QCoro::Task<DesktopBillingIdentity> loadOrCreate() override {
    ++loads;
    // Thrown inside a coroutine, the error is kept in the task and comes out where the task is
    // awaited, just as a real store's failure would.
    throw IdentityStoreError("refused in the test");
    // Not reached, but needed: co_return is what makes this function a coroutine. Without it the
    // throw would happen at the call itself, before there is a task.
    co_return DesktopBillingIdentity("", "");
  }
};

TEST_F(Shell, TheFeedbackButtonAsksTheProcesssOneIdentityStore) {
  auto identity = std::make_shared<CountingIdentityStore>();
  // Set before open(), as the shell and its feedback service are built there. The test keeps its
  // own pointer to read the count afterwards.
  h.identity = identity;
  auto* shell = open();
  ASSERT_NE(shell->feedback(), nullptr);
  ASSERT_NE(shell->feedback()->service(), nullptr);
  // Sending needs the identity first, so the store's refusal comes back as the error of send().
  // That error and the single load together show that the service asked the injected store and no
  // other.
  EXPECT_THROW(runTask(shell->feedback()->service()->send("home", std::nullopt, "hello")),
               IdentityStoreError);
  EXPECT_EQ(identity->loads, 1);
}

TEST_F(Shell, HomesLastRowScrollsClearOfTheFeedbackButton) {
  for (const int width : {1280, 800}) {
    SCOPED_TRACE(width);
    std::vector<ConnectionTestResult> history(3);
    for (std::size_t i = 0; i < history.size(); ++i) {
      // The ages are 30, 20 and 10 hours for i = 0, 1 and 2, so the history is ordered from oldest
      // to newest.
      const auto hoursAgo = std::chrono::hours(10 * static_cast<int>(3 - i));
      history[i].timestamp = DateTime::local(std::chrono::system_clock::now() - hoursAgo);
      history[i].downloadMbps = 180;
      history[i].uploadMbps = 18;
      history[i].idleLatencyMs = 20;
      history[i].loadedLatencyDownMs = 100;
      history[i].loadedLatencyUpMs = 100;
      history[i].idleSamplesMs = {20, 21, 19};
    }
    // Each width gets a harness of its own; the fixture's h is not started in this test.
    ScreenHarness screen;
    screen.start("", history);
    auto* shell = screen.show<DesktopShell>(width, static_cast<LivePingSource*>(nullptr));
    ASSERT_NE(shell->page(), nullptr);
    ASSERT_NE(shell->page()->home(), nullptr);
    SurfaceBody* body = shell->page()->home()->body();
    body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
    settle();
    QWidget* last = nullptr;
    for (const SurfaceRow& row : body->rows()) {
      // Rows without a widget and rows now hidden are passed over; the last one that remains is
      // what the user sees at the bottom.
      if (row.child && row.child->isVisible()) last = row.child;
    }
    ASSERT_NE(last, nullptr);
    QAbstractButton* button = shell->feedback()->button();
    // The row and the button sit in different parents, so both are converted to window
    // coordinates. The row's y plus its height is the first pixel below it, which is why touching
    // the button's top is allowed.
    const int lastBottom = last->mapTo(screen.window.get(), QPoint(0, last->height())).y();
    const int buttonTop = button->mapTo(screen.window.get(), QPoint(0, 0)).y();
    EXPECT_LE(lastBottom, buttonTop);
  }
}

// The feedback button has a strip of its own below the section: at 1280 × 720 and 900 × 720 it
// covers nothing a section shows, in any section, nor the AI panel when that is open.
TEST_F(Shell, TheFeedbackButtonCoversNoSection) {
  for (const int width : {1280, 900}) {
    ScreenHarness screen;
    screen.start("");
    auto* shell = screen.show<DesktopShell>(width, static_cast<LivePingSource*>(nullptr));
    screen.window->resize(width, 720);
    settle();
    // The list comes from the rail's own sections, so one added to the rail is tested as well. The
    // AI Doctor is appended because the rail does not hold it.
    std::vector<DesktopSection> sections(std::begin(kRailSections), std::end(kRailSections));
    sections.push_back(DesktopSection::aiDoctor);
    for (const DesktopSection section : sections) {
      SCOPED_TRACE(std::string(desktopSectionName(section)) + " at " + std::to_string(width));
      shell->select(section);
      settle();
      QAbstractButton* button = shell->feedback()->button();
      const QRect buttonRect(button->mapTo(screen.window.get(), QPoint(0, 0)), button->size());
      ASSERT_NE(shell->page(), nullptr);
      QWidget* page = shell->page();
      const QRect pageRect(page->mapTo(screen.window.get(), QPoint(0, 0)), page->size());
      EXPECT_FALSE(buttonRect.intersects(pageRect));
      // Keeps the check above honest: a button pushed out of the window would overlap no page
      // either.
      EXPECT_TRUE(screen.window->rect().contains(buttonRect));
    }
    shell->select(DesktopSection::home);
    shell->toggleAiPanel();
    settle();
    QWidget* panel = screen.find(QStringLiteral("ai-doctor-panel"));
    ASSERT_NE(panel, nullptr);
    QAbstractButton* button = shell->feedback()->button();
    const QRect buttonRect(button->mapTo(screen.window.get(), QPoint(0, 0)), button->size());
    const QRect panelRect(panel->mapTo(screen.window.get(), QPoint(0, 0)), panel->size());
    EXPECT_FALSE(buttonRect.intersects(panelRect));
    // The side panel's question field takes the panel's width, not what its tools leave.
    auto* question = panel->findChild<QWidget*>(QStringLiteral("ai-doctor-question"));
    ASSERT_NE(question, nullptr);
    EXPECT_GE(question->width(), 200) << question->width();
  }
}

// The live log kept in memory.
class MemoryLiveIncidents final : public LiveIncidentStore {
 public:
  // Loading gives an empty history and saving drops what it is handed, so the incidents live in
  // the monitor alone and no file is touched.
  QCoro::Task<LiveIncidentHistory> load() override { co_return LiveIncidentHistory{}; }
  QCoro::Task<void> save(std::vector<LiveIncident>, bool) override { co_return; }
};

// Opens, one after the other, every row of the screen that the user can open (the rows of lists
// that open a report or a run in place, the "More tools" header, a tile with a report), and
// rebuilds the screen after each: nothing a rebuild retires may still be reached through a row
// opened before it. Rows that delete data are left alone. Returns how many rows were opened.
int openEveryRowAndRebuild(ScreenHarness& h, QWidget* screen) {
  // Remembers opened rows by text and not by address: a rebuild replaces the buttons, and a new
  // one could get the address of one already deleted.
  std::set<QString> opened;
  int count = 0;
  // The limit ends the loop even if a row's text changes with each rebuild and so looks new every
  // time.
  for (int round = 0; round < 40; ++round) {
    QAbstractButton* next = nullptr;
    QString key;
    // Searches afresh in each round and takes one button, because the click and the rebuilds may
    // delete the others in the list.
    for (QAbstractButton* button : screen->findChildren<QAbstractButton*>()) {
      const QString name = button->objectName();
      const bool row = dynamic_cast<InlineRowAction*>(button) != nullptr ||
                       name.contains(QStringLiteral("more-tools"));
      if (!row || name.contains(QStringLiteral("delete")) || !button->isVisible() ||
          !button->isEnabled()) {
        continue;
      }
      // Rows of one list may share an object name, so the visible text and the accessible name are
      // part of the key. Two rows alike in all three count as one.
      const QString place =
          name + QLatin1Char('/') + button->text() + QLatin1Char('/') + button->accessibleName();
      if (opened.count(place)) continue;
      next = button;
      key = place;
      break;
    }
    if (!next) break;
    opened.insert(key);
    ++count;
    next->click();
    settle();
    // Clearing the error serves as a notification here; no error has to be set first.
    h.controller->setLastError(std::nullopt);  // every section rebuilds
    settle();
    // The second rebuild starts from the widgets of the first one, after the event loop has had
    // time to delete those it retired. Anything that still points to them is reached now.
    h.controller->setLastError(std::nullopt);
    settle();
  }
  return count;
}

// A rebuild of any section while any of its rows is open never touches a widget it retired
// (under the sanitizers a freed widget fails the test at once): Investigate with an earlier path
// run opened, Watch with a live incident's report open, and every other section's rows.
TEST_F(Shell, EverySectionRebuildsSafelyWithEachRowOpen) {
  auto store = std::make_unique<MemoryLiveIncidents>();
  // The monitor is given to the harness and filled before h.start, so the controller has the
  // incident from the beginning.
  h.liveIncidents = std::make_shared<LiveIncidentMonitor>(std::move(store));
  {
    DateTime at = DateTime::local(std::chrono::system_clock::now() - std::chrono::hours(1));
    h.liveIncidents->record({at, 0, false, 0, 0}, "ethernet", "k", false, false, "192.0.2.9");
    // The answer 16 seconds after the failed sample ends the outage, which leaves one finished
    // incident about an hour old for Watch to show.
    at.instant += std::chrono::seconds(16);
    h.liveIncidents->record({at, 10, true, 0, 0}, "ethernet", "k", false, false, "192.0.2.9");
  }
  // Two earlier runs of the path monitor, ended hours ago (only shown, never probed).
  std::vector<PathRun> runs;
  for (int i = 0; i < 2; ++i) {
    PathRun run;
    run.id = "run-" + std::to_string(i);
    run.target = "192.0.2." + std::to_string(10 + i);
    // Run 0 starts five hours ago and ends 20 minutes later; run 1 starts six hours ago. The
    // different ids and targets also give the two rows different texts, so both get opened.
    run.startedAt = DateTime::utc(std::chrono::system_clock::now() - std::chrono::hours(5 + i));
    run.endedAt = DateTime{run.startedAt.instant + std::chrono::minutes(20), true};
    HopSeries hop{PathHop{1, std::string("192.0.2.1")}, {}, {}};
    for (int s = 0; s < 30; ++s) {
      // Thirty samples ten seconds apart cover 290 seconds. Those at 0, 7, 14, 21 and 28 have no
      // value and count as lost; the others go from 8 to 12, so the chart has both gaps and a
      // changing line.
      hop.samples.push_back(
          HopSample{DateTime{run.startedAt.instant + std::chrono::seconds(10 * s), true},
                    s % 7 == 0 ? std::optional<double>() : std::optional<double>(8.0 + s % 5)});
    }
    run.hops.push_back(hop);
    runs.push_back(std::move(run));
  }
  // Written to the harness's own folder before the controller starts and reads it. The size check
  // after the start shows that both runs were loaded, without which the Investigate part would
  // test little.
  ASSERT_TRUE(runTask(FilePathRunStore(h.dir.path()).save(std::move(runs))));
  h.start("");
  ASSERT_EQ(h.controller->pathMonitorView().pathRunHistory().size(), 2u);
  const std::vector<DesktopSection> sections{DesktopSection::home,        DesktopSection::fix,
                                             DesktopSection::investigate, DesktopSection::watch,
                                             DesktopSection::gaming,      DesktopSection::thisPc,
                                             DesktopSection::account,     DesktopSection::settings};
  for (const DesktopSection section : sections) {
    SCOPED_TRACE(static_cast<int>(section));
    auto* page =
        h.show<DashboardPage>(1280, section, SectionSelectCallback{}, NavigateCallback{},
                              std::optional<DesktopTarget>{}, false, std::optional<QString>{});
    const int opened = openEveryRowAndRebuild(h, page);
    if (section == DesktopSection::investigate) {
      // Both earlier runs and the "More tools" header; the opened run is shown in the card.
      EXPECT_GE(opened, 3);
      EXPECT_NE(h.find(QStringLiteral("investigate-path-chart")), nullptr);
    }
    if (section == DesktopSection::watch) {
      EXPECT_GE(opened, 1);
      auto* report = h.find(QStringLiteral("watch-live-report"));
      ASSERT_NE(report, nullptr);
      EXPECT_TRUE(report->isVisible());
    }
    // The page is retired before it is deleted, and the event loop runs before the next section is
    // shown, so that one section's deferred work does not fall into the following one.
    page->retire();
    delete page;
    settle();
  }
}

// The path monitor as plain fields: a start of a target that is not one fails as the service's
// does; any other start begins a run that probes.
class FakePathModel final : public PathMonitorViewModel {
 public:
  std::shared_ptr<const PathRun> run;
  bool probing = false;
  std::optional<PathStartFailure> failure;
  std::string target;
  bool compactLayout() const override { return false; }
  std::shared_ptr<const PathRun> activePathRun() const override { return run; }
  std::vector<std::shared_ptr<const PathRun>> pathRunHistory() const override { return {}; }
  bool pathMonitorTracing() const override { return false; }
  bool pathMonitorProbing() const override { return probing; }
  bool pathMonitorSupported() const override { return true; }
  bool pathMonitorNeedsIcmpSockets() const override { return false; }
  std::optional<DateTime> lastAccountReportAt() const override { return std::nullopt; }
  QCoro::Task<void> startPathMonitor(std::string t) override {
    // The target is kept for a refused start too, so the screen can name what was asked for. An
    // earlier failure is cleared first, and so a good start after a bad one leaves no message
    // behind.
    target = t;
    failure.reset();
    // A space or a semicolon is enough to be refused. The current run and the probing flag stay as
    // they were in that case.
    if (t.find(';') != std::string::npos || t.find(' ') != std::string::npos) {
      failure = PathStartFailure::invalidTarget;
      co_return;
    }
    auto started = std::make_shared<PathRun>();
    started->id = "run";
    started->target = t;
    started->startedAt = DateTime::utc(std::chrono::system_clock::now());
    // The run is filled while it can still be changed and then shared as const. A screen that
    // holds the pointer keeps the run alive after stopPathMonitor lets go of it.
    run = started;
    probing = true;
    co_return;
  }
  QCoro::Task<void> stopPathMonitor() override {
    probing = false;
    run.reset();
    co_return;
  }
  std::optional<PathStartFailure> pathStartFailure() const override { return failure; }
  std::string pathStartTarget() const override { return target; }
};

struct InvestigateBed {
  InvestigateBed(ScreenHarness& harness, int height, const std::string& language = {},
                 int width = 1280)
      : h(harness) {
    h.start("");
    // Without a language the controller keeps its own language and layout, whatever the width.
    // With one, the layout follows the width: 900 is compact, 1600 is not.
    if (!language.empty()) {
      h.selectLanguage(language);
      h.controller->setCompactLayout(width < 1000);
    }
    surface = h.showOver<InvestigateSurface>(h.controller->diagnosticsView(), width,
                                             QueueLocatorPanelFactory{});
    // The tools work on the bed's own path model, so a test sets or reads bed.path and sees what
    // the screen would do, with no real probing.
    surface->setPathTools(investigatePathTools(path, NavigateCallback{}, SystemClock::instance()));
    h.window->resize(width, height);
    settle();
    // Null if the surface has no body; the scrolling test asserts on it before use.
    body = surface->findChild<SurfaceBody*>();
  }
  ~InvestigateBed() {
    // The destructor's body runs before the members are destroyed, so the surface goes while the
    // path model behind its tools still exists. The harness is a reference and has to outlive the
    // bed.
    surface->retire();
    delete surface;
    settle();
  }
  // The controller notifies: the section rebuilds.
  void notify() {
    h.controller->setLastError(std::nullopt);
    settle();
  }
  ScreenHarness& h;
  FakePathModel path;
  InvestigateSurface* surface = nullptr;
  SurfaceBody* body = nullptr;
};

// Trace path pressed at the top of the section: the status line with Stop stays in view, and
// the rebuilds of the running trace never move the user's place (the pressed button's going
// used to hand the focus to a widget far below, and the body scrolled to it).
TEST_F(Shell, TracePathKeepsTheStatusLineAndStopInView) {
  // At a height of 420 the content is longer than the view. The check for more than 200 pixels of
  // range matters: with nothing to scroll, a position that stays at 0 would prove nothing.
  InvestigateBed bed(h, 420);
  ASSERT_NE(bed.body, nullptr);
  QScrollBar* bar = bed.body->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 200);
  ASSERT_EQ(bar->value(), 0);
  auto* trace = h.find<QAbstractButton>(QStringLiteral("investigate-trace-path"));
  ASSERT_NE(trace, nullptr);
  // click() does not move the focus as a real mouse press would, so it is set by hand. The rebuild
  // then removes the very button that has the focus, which is the case under test.
  trace->setFocus(Qt::MouseFocusReason);
  trace->click();
  settle();
  // FakePathModel tells nobody that a run began; the notification makes the section rebuild and
  // show it.
  bed.notify();
  ASSERT_TRUE(bed.path.probing);
  auto* stop = h.find<QAbstractButton>(QStringLiteral("investigate-path-stop"));
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(bar->value(), 0);
  const QPoint inBody = stop->mapTo(bed.body->viewport(), QPoint(0, 0));
  // In the viewport's coordinates the button must lie completely between 0 and the view's height,
  // so a Stop button that is partly cut off fails.
  EXPECT_GE(inBody.y(), 0);
  EXPECT_LE(inBody.y() + stop->height(), bed.body->viewport()->height());
  // The user presses Stop's place... and scrolls a little; the trace's rebuilds leave it there.
  stop->setFocus(Qt::MouseFocusReason);
  for (int i = 0; i < 3; ++i) {
    bed.notify();
    EXPECT_EQ(bar->value(), 0) << "after rebuild " << i;
  }
  // triggerAction moves the bar as a user's scrolling does. The step down and the return to the
  // top are the newest choice, so later rebuilds must not bring back the position in between; that
  // value is used only in the failure message.
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  const int scrolled = bar->value();
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  for (int i = 0; i < 3; ++i) {
    bed.notify();
    EXPECT_EQ(bar->value(), 0) << "after rebuild " << i << " (was at " << scrolled << ")";
  }
}

// A target that is not one starts nothing and says why, beside Trace path; the status sentence
// keeps within 640 pixels.
TEST_F(Shell, AnInvalidTargetSaysWhyNothingStarted) {
  InvestigateBed bed(h, 900);
  auto* custom = h.find<QLineEdit>(QStringLiteral("investigate-custom-target"));
  ASSERT_NE(custom, nullptr);
  // Holds both a space and a semicolon, either of which makes FakePathModel refuse it.
  custom->setText(QStringLiteral("bad target;rm"));
  auto* trace = h.find<QAbstractButton>(QStringLiteral("investigate-trace-path"));
  ASSERT_NE(trace, nullptr);
  trace->click();
  settle();
  bed.notify();
  // The text reached the model unchanged, so the refusal is the model's and not the field's.
  EXPECT_EQ(bed.path.target, "bad target;rm");
  EXPECT_FALSE(bed.path.probing);
  auto* error = h.find<StyledText>(QStringLiteral("investigate-path-error"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(),
            QStringLiteral("Not a valid target: use an IPv4 address or a host name."));
  auto* sentence = h.find<StyledText>(QStringLiteral("investigate-status"));
  ASSERT_NE(sentence, nullptr);
  EXPECT_LE(sentence->width(), 640);
  // A good target afterwards starts, and the note goes (the rebuilt row has a field of its own).
  custom = h.find<QLineEdit>(QStringLiteral("investigate-custom-target"));
  ASSERT_NE(custom, nullptr);
  custom->setText(QStringLiteral("192.0.2.7"));
  // Looked up again for the same reason as the field: the button pressed earlier may have been
  // replaced by the rebuild.
  h.find<QAbstractButton>(QStringLiteral("investigate-trace-path"))->click();
  settle();
  bed.notify();
  EXPECT_TRUE(bed.path.probing);
  EXPECT_EQ(h.find(QStringLiteral("investigate-path-error")), nullptr);
}

// Pictures of the screens these tests look at, for people: Investigate after a target that is
// not one and with an earlier run opened, and Watch beside live incidents with a report open, in
// English, German and Russian at 1600 and 900 pixels. Written only when
// LANTERNWICK_INVESTIGATE_SCREENSHOTS names a folder.
TEST(InvestigateWatchScreenshots, ThreeLanguagesWideAndCompact) {
  const char* out = std::getenv("LANTERNWICK_INVESTIGATE_SCREENSHOTS");
  if (!out) GTEST_SKIP() << "LANTERNWICK_INVESTIGATE_SCREENSHOTS names no folder";
  if (const char* fonts = std::getenv("LANTERNWICK_SCREENSHOT_FONTS"))
    registerLanternwickFonts(fonts);
  AppTheme::apply(*qApp);
  const QString folder = QString::fromUtf8(out);
  QDir().mkpath(folder);
  // Checks the result of each save, so an unwritable folder fails the test with the path in the
  // message.
  auto save = [&](QWidget& window, const QString& name) {
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
  };
  // Three languages, two widths and two screens make twelve pictures. Each screen stands in a
  // block of its own, so one harness is gone before the next begins.
  for (const std::string language : {"en", "de", "ru"}) {
    for (const int width : {1600, 900}) {
      const QString tag =
          QString::fromStdString(language) + QLatin1Char('-') + QString::number(width);
      {
        ScreenHarness h;
        // Declared after the harness and therefore destroyed before it; the bed's destructor still
        // settles on the window.
        InvestigateBed bed(h, 900, language, width);
        if (auto* custom = h.find<QLineEdit>(QStringLiteral("investigate-custom-target"))) {
          custom->setText(QStringLiteral("bad target;rm"));
        }
        if (auto* trace = h.find<QAbstractButton>(QStringLiteral("investigate-trace-path")))
          trace->click();
        settle();
        bed.notify();
        save(*h.window, QStringLiteral("investigate-bad-target-") + tag);
      }
      {
        ScreenHarness h;
        auto store = std::make_unique<MemoryLiveIncidents>();
        h.liveIncidents = std::make_shared<LiveIncidentMonitor>(std::move(store));
        DateTime at = DateTime::local(std::chrono::system_clock::now() - std::chrono::minutes(40));
        for (int i = 0; i < 3; ++i) {
          at.instant += std::chrono::seconds(1);
          h.liveIncidents->record({at, 0, false, 0, 0}, "ethernet", "k", false, false, "192.0.2.9");
          // The outages last 16, 116 and 216 seconds, so the list shows three different lengths.
          // With the one-second steps they take 351 seconds in all, well inside the 40 minutes,
          // and none ends in the future.
          at.instant += std::chrono::seconds(16 + 100 * i);
          h.liveIncidents->record({at, 10, true, 0, 0}, "ethernet", "k", false, false, "192.0.2.9");
        }
        h.start("");
        h.selectLanguage(language);
        h.controller->setCompactLayout(width < 1000);
        auto* page = h.show<DashboardPage>(width, DesktopSection::watch, SectionSelectCallback{},
                                           NavigateCallback{}, std::optional<DesktopTarget>{},
                                           false, std::optional<QString>{});
        h.window->resize(width, 1000);
        settle(20);
        save(*h.window, QStringLiteral("watch-live-incidents-") + tag);
        page->retire();
        delete page;
        settle();
      }
    }
  }
}

TEST_F(Shell, HomeWithoutHistoryOffersTheFirstRun) {
  // Started without a history, which is what brings up the first-run steps; the time of the latest
  // test has nothing to show and must be absent.
  h.start("");
  h.showOver<HomeSurface>(h.controller->homeView(), 1280, SectionSelectCallback{},
                          NavigateCallback{}, std::optional<DesktopTarget>{});
  EXPECT_NE(h.find(QStringLiteral("home-first-run-steps")), nullptr);
  EXPECT_EQ(h.find<PrimaryAction>(QStringLiteral("home-primary-action"))->button()->text(),
            QStringLiteral("Check my connection"));
  EXPECT_EQ(h.find(QStringLiteral("home-test-time")), nullptr);
}

TEST_F(Shell, HomeSaysThatAScheduledCheckRuns) {
  h.start("");
  test::FakeHomeViewModel model;  // outlives the screen: removed before the test ends
  auto* home = h.showOver<HomeSurface>(model, 1280, SectionSelectCallback{}, NavigateCallback{},
                                       std::optional<DesktopTarget>{});
  // Finds the line anew at each call, as a change of the model may rebuild it. Without a line it
  // gives an empty text, so the comparison fails with a message instead of a crash.
  auto status = [&] {
    auto* line = h.find<StatusLine>(QStringLiteral("home-status"));
    return line ? line->shownText() : QString();
  };
  EXPECT_EQ(status(), QStringLiteral("NOT CHECKED YET"));
  model.scheduledCheck = true;
  // Setting a field of the fake tells nobody; changed() is what makes the screen read the model
  // again.
  model.changed();
  settle();
  EXPECT_EQ(status(), QStringLiteral("CHECKING NOW"));
  auto* body = h.find<StyledText>(QStringLiteral("home-body"));
  ASSERT_NE(body, nullptr);
  EXPECT_TRUE(body->text().startsWith(QStringLiteral("A scheduled check is measuring")))
      << body->text().toStdString();
  // With a verdict, the check shows beside it.
  ConnectionTestResult result;
  result.timestamp = DateTime::local(std::chrono::system_clock::now() - std::chrono::hours(2));
  result.idleLatencyMs = 12;
  result.loadedLatencyDownMs = 20;
  result.loadedLatencyUpMs = 20;
  result.downloadMbps = 100;
  result.uploadMbps = 20;
  model.history = {result};
  model.changed();
  settle();
  // The line now carries the verdict's own text too, so the test looks for the words inside it and
  // not for the whole text as before.
  EXPECT_TRUE(status().contains(QStringLiteral("CHECKING NOW"))) << status().toStdString();
  // The window belongs to the fixture and would outlive the local model, so the screen is deleted
  // here while the model still exists.
  delete home;
  settle();
}

TEST_F(Shell, TheSpeedDialTakesThePlaceOfThePhaseListWhileATestRuns) {
  h.start("");
  test::FakeHomeViewModel model;
  model.testing = true;
  model.progress.phase = ConnectionTestPhase::measuringDownload;
  model.progress.progress = 0.4;
  model.progress.currentMbps = 250;
  auto* home = h.showOver<HomeSurface>(model, 1280, SectionSelectCallback{}, NavigateCallback{},
                                       std::optional<DesktopTarget>{});
  // A test is running, but with the default arm the latency panel and the phase list are shown.
  // Setting the arm to gauge below is the one change that exchanges them for the dial.
  EXPECT_EQ(h.find(QStringLiteral("speed-dial")), nullptr);
  EXPECT_NE(h.find(QStringLiteral("speed-latency-panel")), nullptr);
  EXPECT_NE(h.find(QStringLiteral("phase-rail")), nullptr);
  model.heroArm = SpeedTestHeroArm::gauge;
  model.changed();
  settle();
  auto* dial = h.find(QStringLiteral("speed-dial"));
  ASSERT_NE(dial, nullptr);
  EXPECT_TRUE(dial->isVisible());
  EXPECT_TRUE(dial->accessibleName().contains(QStringLiteral("250.0 Mbps")))
      << dial->accessibleName().toStdString();
  EXPECT_EQ(h.find(QStringLiteral("speed-latency-panel")), nullptr);
  EXPECT_EQ(h.find(QStringLiteral("phase-rail")), nullptr);
  // Only a running test shows the dial.
  model.testing = false;
  // The arm is still gauge at this point, so the dial's absence comes from the test having ended.
  model.changed();
  settle();
  EXPECT_EQ(h.find(QStringLiteral("speed-dial")), nullptr);
  delete home;
  settle();
}

// Between two probe answers the dial keeps the running phase's latest one (the combined phase
// reports its time alone, with no throughput), and it shows a dash only before the first.
TEST_F(Shell, TheSpeedDialKeepsThePhasesLatestLatencyBetweenProbeAnswers) {
  h.start("");
  struct Case {
    const char* name;
    ConnectionTestPhase phase;
    std::optional<double> currentMbps;
    std::optional<double> latencyMs;
    std::vector<double> samples;  // the running phase's answers so far
    const char* shown;
  };
  using P = ConnectionTestPhase;
  // The rows fix the order of choice: throughput comes first (250.0 Mbps although a 40 ms answer
  // exists), then the running phase's latest answer (16 from 14 and 16, not the first), and a dash
  // when that phase has none.
  const Case cases[] = {
      {"idle, before the first answer", P::measuringLatency, {}, {}, {}, "\u2014"},
      {"idle, an answer", P::measuringLatency, {}, 14.0, {14.0}, "14 ms"},
      {"idle, between answers", P::measuringLatency, {}, {}, {14.0, 16.0}, "16 ms"},
      {"download, throughput", P::measuringDownload, 250.0, {}, {40.0}, "250.0 Mbps"},
      {"download, before throughput", P::measuringDownload, {}, {}, {41.0}, "41 ms"},
      {"upload, between answers", P::measuringUpload, {}, {}, {90.0, 95.0}, "95 ms"},
      {"combined, a time report", P::measuringCombined, {}, {}, {120.0, 131.0}, "131 ms"},
      {"combined, an answer", P::measuringCombined, {}, 128.0, {120.0, 128.0}, "128 ms"},
      {"combined, before the first answer", P::measuringCombined, {}, {}, {}, "\u2014"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeHomeViewModel model;
    model.testing = true;
    model.heroArm = SpeedTestHeroArm::gauge;
    model.progress.phase = c.phase;
    model.progress.progress = 0.5;
    model.progress.currentMbps = c.currentMbps;
    model.progress.latencyMs = c.latencyMs;
    // Left over from the idle phase as a trap: in the later phases the dial must not fall back to
    // this 13. In the idle phase itself the case's own samples replace the two values below.
    model.progress.idleSamplesMs = {12.0, 13.0};
    std::vector<double>* series =
        c.phase == P::measuringLatency    ? &model.progress.idleSamplesMs
        : c.phase == P::measuringDownload ? &model.progress.loadedDownSamplesMs
        : c.phase == P::measuringUpload   ? &model.progress.loadedUpSamplesMs
                                          : &model.progress.loadedCombinedSamplesMs;
    *series = c.samples;
    // Upload and combined come after the download, so its results are filled in as well. An upload
    // between answers must show 95 and not the download's 60; the combined phase before its first
    // answer must show the dash although 13, 60 and 70 are all there.
    if (c.phase == P::measuringUpload || c.phase == P::measuringCombined) {
      model.progress.loadedDownSamplesMs = {60.0};
      model.progress.downloadMbps = 200;
    }
    if (c.phase == P::measuringCombined) {
      model.progress.loadedUpSamplesMs = {70.0};
      model.progress.uploadMbps = 20;
    }
    auto* home = h.showOver<HomeSurface>(model, 1280, SectionSelectCallback{}, NavigateCallback{},
                                         std::optional<DesktopTarget>{});
    auto* dial = h.find(QStringLiteral("speed-dial"));
    ASSERT_NE(dial, nullptr);
    // Compares the end of the name, since other words about the phase may stand in front of the
    // value.
    EXPECT_TRUE(dial->accessibleName().endsWith(QString::fromUtf8(c.shown)))
        << dial->accessibleName().toStdString();
    delete home;
    settle();
  }
}

// The bars of the window that are shown, with the fill at their left edge.
std::vector<std::pair<QString, QColor>> shownSnackBars(QWidget* window) {
  std::vector<std::pair<QString, QColor>> bars;
  for (QWidget* bar : window->findChildren<QWidget*>(QStringLiteral("snack-bar"))) {
    // A bar that was cleared can still be a child of the window for a while, so hidden ones are
    // not counted.
    if (!bar->isVisible()) continue;
    const QImage image = bar->grab().toImage();
    // Four pixels from the left at half height lies in the bar's fill, ahead of its text, so the
    // colour read is the background's.
    bars.emplace_back(bar->accessibleName(), image.pixelColor(4, image.height() / 2));
  }
  return bars;
}

TEST_F(Shell, EachFinishedOperationGetsItsOwnColouredBarAlsoWithAFullTimeline) {
  h.start("");
  auto* page = h.show<DashboardPage>(1280, DesktopSection::settings, SectionSelectCallback{},
                                     NavigateCallback{}, std::optional<DesktopTarget>{}, false,
                                     std::optional<QString>{});
  const auto started = DateTime::local(std::chrono::system_clock::now());
  std::vector<OperationEvent> timeline;
  for (int i = 0; i < 100; ++i) {  // full: the controller keeps the newest 100
    OperationEvent old;
    // Ages of 10 to 109 minutes, newest first, the order in which finish() below adds new entries
    // at the front.
    old.startedAt = DateTime::local(started.instant - std::chrono::minutes(10 + i));
    timeline.push_back(old);
  }
  OperationEvent optimized;
  optimized.type = OperationType::optimize;
  optimized.result = OperationResult::success;
  optimized.startedAt = DateTime::local(started.instant - std::chrono::seconds(5));
  optimized.durationMs = 1540;
  OperationEvent restoreFailed;
  restoreFailed.type = OperationType::restore;
  restoreFailed.result = OperationResult::failure;
  restoreFailed.startedAt = started;
  restoreFailed.errorMessage = "Access denied";

  // Ends, as the controller records it: at the front, the oldest dropped.
  auto finish = [&](const OperationEvent& event) {
    // An operation is announced when the flag falls from true to false and the timeline has a new
    // entry. The list has 100 entries before and after, so comparing sizes would find nothing; the
    // new entry itself has to be recognised.
    page->announceOperation(true, timeline);
    timeline.insert(timeline.begin(), event);
    timeline.pop_back();
    page->announceOperation(false, timeline);
  };
  finish(optimized);
  auto bars = shownSnackBars(h.window.get());
  ASSERT_EQ(bars.size(), 1u);
  // The 1540 milliseconds are shown as seconds with one decimal, 1.5.
  EXPECT_EQ(bars[0].first, QStringLiteral("Optimize completed in 1.5s"));
  EXPECT_EQ(bars[0].second, QColor::fromRgba(0xFF388E3C));

  finish(restoreFailed);
  bars = shownSnackBars(h.window.get());
  ASSERT_EQ(bars.size(), 1u);  // the earlier bar is cleared first
  EXPECT_EQ(bars[0].first, QStringLiteral("Restore failed: Access denied"));
  EXPECT_EQ(bars[0].second, QColor::fromRgba(LanternwickColors::bad));

  // A notification without a new entry announces nothing again.
  page->announceOperation(true, timeline);
  // The flag falls as before but the front entry is the one already announced. The bar still on
  // screen is the earlier one, so there must be one and not two.
  page->announceOperation(false, timeline);
  settle();
  bars = shownSnackBars(h.window.get());
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].first, QStringLiteral("Restore failed: Access denied"));
}

// The embedded page of the AI Doctor panel runs no global flow.
TEST_F(Shell, TheEmbeddedPageAnnouncesNoOperation) {
  h.start("");
  auto* page = h.show<DashboardPage>(1280, DesktopSection::aiDoctor, SectionSelectCallback{},
                                     NavigateCallback{}, std::optional<DesktopTarget>{}, true,
                                     std::optional<QString>{});
  OperationEvent done;
  done.result = OperationResult::success;
  // The same steps that bring up a bar on a normal page: busy, then idle with a new successful
  // entry. The true handed to the page above marks it as embedded, and so nothing may appear.
  page->announceOperation(true, {});
  page->announceOperation(false, {done});
  EXPECT_TRUE(shownSnackBars(h.window.get()).empty());
}

// ---- Dialogs ----------------------------------------------------------------------------------

class Dialogs : public ::testing::Test {
 protected:
  // These tests need a shown window of known size as the dialogs' parent but no shell, so the
  // dialogs are opened directly on it.
  void SetUp() override {
    h.start("");
    h.window->resize(1280, 720);
    h.window->show();
    settle();
  }
  ScreenHarness h;
};

TEST_F(Dialogs, AQuestionAnswersYesOnlyByItsButton) {
  struct Case {
    std::function<void(ShellDialog*)> act;
    bool expected;
  };
  const Case cases[] = {
      {[](ShellDialog* d) { d->button(QStringLiteral("dialog-yes"))->click(); }, true},
      {[](ShellDialog* d) { d->button(QStringLiteral("dialog-no"))->click(); }, false},
      {[](ShellDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, false},
      {[](ShellDialog* d) { QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(3, 3)); }, false},
      {[](ShellDialog* d) { delete d; }, false},
  };
  for (const Case& c : cases) {
    ShellDialog* dialog =
        askQuestion(h.window.get(), QStringLiteral("Title"), QStringLiteral("Body"),
                    QStringLiteral("No"), QStringLiteral("Yes"), QStringLiteral("question"));
    // Attached before the action, or the answer would be lost. The spy copies the arguments, so
    // the answer can still be read after the dialog is deleted.
    QSignalSpy answers(dialog, &ShellDialog::finished);
    c.act(dialog);
    settle();
    // Exactly one answer, also when the dialog is deleted without a choice: whoever waits for
    // finished gets a no and is not left waiting, and a button press followed by the closing does
    // not answer twice.
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers.front().front().toBool(), c.expected);
  }
}

TEST_F(Dialogs, ConsentNeedsBothBoxesAndIsNotDismissedByEscape) {
  ShellDialog* dialog = showConsentDialog(h.window.get());
  QSignalSpy answers(dialog, &ShellDialog::finished);
  KitButton* agree = dialog->button(QStringLiteral("consent-agree"));
  EXPECT_FALSE(agree->isEnabled());
  h.find<KitCheckBox>(QStringLiteral("consent-understand"))->click();
  EXPECT_FALSE(agree->isEnabled());
  h.find<KitCheckBox>(QStringLiteral("consent-read-terms"))->click();
  EXPECT_TRUE(agree->isEnabled());
  // Taking one tick away must disable the button again; it is not enough that both boxes were
  // ticked at some time.
  h.find<KitCheckBox>(QStringLiteral("consent-understand"))->click();
  EXPECT_FALSE(agree->isEnabled());
  QTest::keyClick(dialog, Qt::Key_Escape);
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
  // Neither Escape nor a click at the dialog's corner, both of which answer an ordinary question
  // with no, may end this one. The tick removed above is then set again, as the button is still
  // disabled.
  EXPECT_TRUE(answers.isEmpty());
  h.find<KitCheckBox>(QStringLiteral("consent-understand"))->click();
  agree->click();
  ASSERT_EQ(answers.size(), 1);
  EXPECT_TRUE(answers.front().front().toBool());
}

TEST_F(Dialogs, TheUpdateDialogShowsOnlyWhatTheResultHolds) {
  std::vector<DesktopUpdateBuild> installs;
  std::vector<QString> links;
  auto install = [&](DesktopUpdateBuild build) { installs.push_back(build); };
  auto link = [&](QString address) { links.push_back(address); };

  // Has neither manifest nor build, and its message is empty. Version, release notes, download and
  // message must all be left out, while the button to put the update off remains even in the
  // critical state.
  DesktopUpdateResult bare;
  bare.state = DesktopUpdateState::critical;
  bare.message = "";
  ShellDialog* plain =
      showUpdateAvailableDialog(h.window.get(), QStringLiteral("0.2.15 (34)"), install, link, bare);
  EXPECT_EQ(plain->findChild<QWidget*>(QStringLiteral("update-version")), nullptr);
  EXPECT_EQ(plain->button(QStringLiteral("update-whats-new")), nullptr);
  EXPECT_EQ(plain->button(QStringLiteral("update-download")), nullptr);
  EXPECT_EQ(plain->findChild<QWidget*>(QStringLiteral("update-message")), nullptr);
  EXPECT_EQ(plain->button(QStringLiteral("update-later"))->text(), QStringLiteral("Not now"));
  plain->button(QStringLiteral("update-later"))->click();
  settle();

  DesktopUpdateResult full;
  full.state = DesktopUpdateState::available;
  // Manifest and build are optional parts of the result; filling them brings back the version and
  // the two buttons.
  full.manifest.emplace();
  full.manifest->latestVersion = "0.3.0";
  full.manifest->releaseNotesUrl = QUrl(QStringLiteral("https://example.invalid/notes"));
  full.build.emplace();
  full.build->format = "msix";
  full.build->size = "48.2 MB";
  ShellDialog* dialog =
      showUpdateAvailableDialog(h.window.get(), QStringLiteral("0.2.15 (34)"), install, link, full);
  EXPECT_NE(dialog->findChild<QWidget*>(QStringLiteral("update-version")), nullptr);
  dialog->button(QStringLiteral("update-whats-new"))->click();
  EXPECT_EQ(links, (std::vector<QString>{QStringLiteral("https://example.invalid/notes")}));
  EXPECT_FALSE(dialog->answered());  // What's new keeps the dialog open
  dialog->button(QStringLiteral("update-download"))->click();
  settle();
  // The build from the result is what reaches the install callback, and it does so once.
  ASSERT_EQ(installs.size(), 1u);
  EXPECT_EQ(installs.front().format, "msix");
}

TEST_F(Dialogs, TheAdministratorDialogHandsBackItsBox) {
  struct Case {
    bool initially;
    bool toggle;
    bool relaunch;
  };
  for (const Case c :
       {Case{false, true, true}, Case{true, false, true}, Case{true, false, false}}) {
    AdminDialogAnswer answer;
    bool done = false;
    // A coroutine lambda keeps its captures in the lambda object and not in the coroutine's frame.
    // So ask is a named variable that lives until the task has ended.
    auto ask = [&]() -> QCoro::Task<void> {
      answer = co_await askAdminPermission(h.window.get(), std::nullopt, c.initially);
      done = true;
    };
    // A QCoro task begins at the call and runs up to its first wait, so the dialog is already
    // being shown while the test still holds the task. It is finished by runTask after the answer.
    auto task = ask();
    settle();
    auto* dialog = h.find<ShellDialog>(QStringLiteral("admin-dialog"));
    ASSERT_NE(dialog, nullptr);
    auto* box = h.find<KitCheckBox>(QStringLiteral("always-run-as-admin"));
    EXPECT_EQ(box->isChecked(), c.initially);
    if (c.toggle) box->click();
    if (c.relaunch) {
      dialog->button(QStringLiteral("admin-relaunch"))->click();
    } else {
      dialog->dismiss();
    }
    runTask(std::move(task));
    settle();
    ASSERT_TRUE(done);
    EXPECT_EQ(answer.relaunch, c.relaunch);
    EXPECT_EQ(answer.alwaysRunAsAdmin, c.initially != c.toggle);
  }
}

}  // namespace
}  // namespace lanternwick::test
