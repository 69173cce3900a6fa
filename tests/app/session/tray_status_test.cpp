/*
 * Checks the tray from the application's state to the text it shows, and back from its commands to
 * the controller. A snapshot is derived from plain state and localized strings, then turned into
 * the message for the host. The bridge derives it anew when one of its sources notifies, and sends
 * it only if it differs from the last one delivered. Commands travel the other way, from the host
 * side of an in-process messenger through the tray channel. The bridge tests look at the sink
 * right after a notification, so they rely on sending within that same call.
 */
#include "app/l10n/app_localizations_lookup.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/generated/app_localizations_en.h"
#include "app/l10n/language_preference.h"
#include "app/main/tray_command_handler.h"
#include "app/session/app_controller_support.h"
#include "app/session/desktop_status_bridge.h"
#include "app/session/desktop_status_models.h"
#include "app_core_fakes.h"
#include "engine/in_process_messenger.h"
#include "engine/missing_plugin_exception.h"
#include "engine/platform_exception.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace lanternwick::test {
namespace {

// The defaults describe an application that has measured nothing and has no session, so a row
// names only what it changes. Designated initializers have to keep the order of these fields.
struct TrayInputs {
  std::optional<std::string> gameName{};
  bool canOptimize = true;
  bool hasResult = false;
  bool sessionActive = false;
  bool isTesting = false;
  std::optional<double> liveLatencyMs{};
  OptimizationStatus status = OptimizationStatus::unknown;
  QuickStats stats{};
};

// The expected snapshot is filled by position: title, detail, testing, session active, can
// optimize, menu bar text. The three flags in the middle can be swapped without a compile error.
struct TrayCase {
  const char* name;
  TrayInputs in;
  DesktopStatusSnapshot expected;
};

QuickStats stats(double latency, double loss, double download, std::optional<std::string> grade,
                 double upload = 20) {
  QuickStats s;
  s.latencyMs = latency;
  s.packetLossPercent = loss;
  s.bandwidthMbps = download;
  s.uploadMbps = upload;
  s.bufferbloatGrade = std::move(grade);
  return s;
}

// The detail line while there are no figures, even when a session is running or a live latency is
// known.
const std::string kHint = "Run a connection test to establish a baseline";

TEST(TrayStatus, DerivationTable) {
  const std::vector<TrayCase> cases = {
      {"nothing_yet", {}, {"Waiting for first test", kHint, false, false, true, ""}},
      {"latency_80_is_poor",
       {.hasResult = true, .stats = stats(80, 0, 95.5, "A")},
       {"Connection needs attention", "80 ms latency \u00b7 \u219396 \u219120 Mbps \u00b7 bloat A",
        false, false, true, ""}},
      {"loss_1_is_poor",
       {.hasResult = true, .stats = stats(20, 1, 100, "A+")},
       {"Connection needs attention",
        "20 ms latency \u00b7 \u2193100 \u219120 Mbps \u00b7 bloat A+", false, false, true, ""}},
      {"grade_d_is_poor",
       {.hasResult = true, .stats = stats(20, 0, 100, "D")},
       {"Connection needs attention", "20 ms latency \u00b7 \u2193100 \u219120 Mbps \u00b7 bloat D",
        false, false, true, ""}},
      {"just_below_limits",
       {.hasResult = true, .stats = stats(79.9, 0.9, 100, "C")},
       {"Connection healthy", "80 ms latency \u00b7 \u2193100 \u219120 Mbps \u00b7 bloat C", false,
        false, true, ""}},
      {"optimized",
       {.hasResult = true, .status = OptimizationStatus::optimized, .stats = stats(20, 0, 50, "B")},
       {"Connection optimized", "20 ms latency \u00b7 \u219350 \u219120 Mbps \u00b7 bloat B", false,
        false, true, ""}},
      {"measured_without_time_or_download",
       {.stats = stats(12, 0, 0, std::nullopt, 0)},
       {"Connection healthy", "12 ms latency \u00b7 \u21930 \u21910 Mbps \u00b7 bloat \u2014",
        false, false, true, ""}},
      {"testing_wins_and_hides_live_latency",
       {.canOptimize = true,
        .hasResult = true,
        .sessionActive = true,
        .isTesting = true,
        .liveLatencyMs = 23.4,
        .stats = stats(20, 0, 50, "B")},
       {"Testing connection\u2026", "Measuring speed and responsiveness under load", true, true,
        false, ""}},
      {"named_session",
       {.gameName = std::string("  Counter-Strike 2 "),
        .sessionActive = true,
        .liveLatencyMs = 23.5},
       {"Counter-Strike 2 session", kHint, false, true, true, "24 ms"}},
      {"blank_session_name",
       {.gameName = std::string("   "), .canOptimize = false, .sessionActive = true},
       {"Gaming session active", kHint, false, true, false, ""}},
      {"live_latency_zero_is_hidden",
       {.liveLatencyMs = 0.0},
       {"Waiting for first test", kHint, false, false, true, ""}},
  };
  // Fixed English strings keep the expected texts independent of the machine's language.
  const AppLocalizationsEn english;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& in = c.in;
    // Four flags stand side by side in this call, so an exchanged pair compiles and shows only in
    // the table's results.
    const auto snapshot = DesktopStatusSnapshot::fromAppState(
        in.gameName, in.canOptimize, in.hasResult, in.sessionActive, in.isTesting, in.liveLatencyMs,
        in.status, in.stats, english);
    // Compared field by field, so that a failure names the field. The menu is left out, as the
    // rows do not fill it.
    EXPECT_EQ(snapshot.title, c.expected.title);
    EXPECT_EQ(snapshot.detail, c.expected.detail);
    EXPECT_EQ(snapshot.isTesting, c.expected.isTesting);
    EXPECT_EQ(snapshot.isSessionActive, c.expected.isSessionActive);
    EXPECT_EQ(snapshot.canOptimize, c.expected.canOptimize);
    EXPECT_EQ(snapshot.menuBarText, c.expected.menuBarText);
  }
}

TEST(TrayStatus, PlatformMessageCarriesTheTooltip) {
  const DesktopStatusSnapshot s{"Connection healthy", "detail", false, true, true, "12 ms", {}};
  const auto message = s.toPlatformMessage();
  EXPECT_EQ(findString(message, "tooltip"), "Lanternwick \u2014 Connection healthy \u2014 detail");
  EXPECT_EQ(findBool(message, "isSessionActive"), true);
  EXPECT_EQ(findString(message, "menuBarText"), "12 ms");
  // Pins the number of entries, so a key added to the message has to be added here on purpose.
  EXPECT_EQ(message.size(), 7u);
}

// The tray's entries speak the chosen language and name the page as the window names it.
TEST(TrayStatus, TheMenuNamesThePageAsTheWindowDoes) {
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    const auto strings = lookupAppLocalizations({language, "", ""});
    const auto snapshot = DesktopStatusSnapshot::fromAppState(
        std::nullopt, true, false, false, false, std::nullopt, OptimizationStatus::notOptimized,
        QuickStats{}, *strings);
    const auto message = snapshot.toPlatformMessage();
    // Points into message, which has to stay alive while the menu is read.
    const auto* menu = message.at(EncodableValue("menu")).getIf<EncodableMap>();
    ASSERT_NE(menu, nullptr);
    const auto open = findString(*menu, "openWindow");
    ASSERT_TRUE(open.has_value());
    EXPECT_NE(open->find(strings->deskNavHome()), std::string::npos) << *open;
    // The page must not go by this other name in either language.
    EXPECT_EQ(open->find("Dashboard"), std::string::npos);
    EXPECT_EQ(findString(*menu, "exit"), strings->trayMenuExit());
    if (std::string(language) == "de")
      EXPECT_EQ(*open, "Start \u00f6ffnen");
    else
      EXPECT_EQ(*open, "Open Home");
  }
}

// Lets a test announce a change by hand, with no real controller behind it.
class FakeSource final : public ChangeNotifier {
 public:
  void notify() { notifyListeners(); }
};

class RecordingTraySink final : public DesktopStatusSink {
 public:
  std::vector<DesktopStatusSnapshot> sent;
  bool missingPlugin = false;
  QCoro::Task<void> send(DesktopStatusSnapshot snapshot) override {
    // Recorded before the throw, so sent counts attempts, failed ones included. The resend test's
    // count of two depends on that.
    sent.push_back(snapshot);
    if (missingPlugin) throw MissingPluginException("lanternwick/tray", "updateStatus");
    co_return;
  }
};

// The title is captured by reference, so changing it alters the next snapshot but sends nothing
// until a source notifies. A second start() and notifications without a change leave the count at
// one; after the change a notification from either source would do, here the second one.
TEST(TrayStatusBridge, SendsOnlyChangedStatus) {
  FakeSource controller, liveLatency;
  auto sink = std::make_shared<RecordingTraySink>();
  std::string title = "Waiting for first test";
  DesktopStatusBridge bridge(
      {&controller, &liveLatency},
      [&] { return DesktopStatusSnapshot{title, "d", false, false, true, "", {}}; }, sink);
  bridge.start();
  bridge.start();
  ASSERT_EQ(sink->sent.size(), 1u);
  controller.notify();
  liveLatency.notify();
  EXPECT_EQ(sink->sent.size(), 1u);
  title = "Connection healthy";
  liveLatency.notify();
  ASSERT_EQ(sink->sent.size(), 2u);
  EXPECT_EQ(sink->sent.back().title, "Connection healthy");
}

// A new language choice sends the tray's texts again in that language at once, without waiting
// for the application's next change.
TEST(TrayStatusBridge, ALanguageChoiceResendsTheTrayInThatLanguage) {
  TempDir dir;
  LanguagePreference preference(dir.path());
  test::runTask(preference.load());
  // Turns a change of the preference into a source that the bridge can listen to. It is declared
  // before the bridge, which takes its address.
  LanguageChangeNotifier languageChanges(preference);
  FakeSource controller;
  auto sink = std::make_shared<RecordingTraySink>();
  // A fixed English system locale settles the first title, whatever the machine's own language is.
  const std::vector<AppLocale> systemLocales = {AppLocale{"en", "", ""}};
  DesktopStatusBridge bridge(
      {&controller, &languageChanges},
      [&] {
        // Looked up on each call, so every snapshot uses the current choice. Strings fetched once
        // outside would keep the first language.
        const auto strings = appStringsForSystemLocale(preference.locale(), systemLocales);
        return DesktopStatusSnapshot::fromAppState(std::nullopt, true, false, false, false,
                                                   std::nullopt, OptimizationStatus::notOptimized,
                                                   QuickStats{}, *strings);
      },
      sink);
  bridge.start();
  ASSERT_EQ(sink->sent.size(), 1u);
  EXPECT_EQ(sink->sent.back().title, "Waiting for first test");
  for (const char* language : {"de", "ru"}) {
    SCOPED_TRACE(language);
    // Counted per language, so that each choice has to cause exactly one send.
    const std::size_t before = sink->sent.size();
    test::runTask(preference.select(language));
    ASSERT_EQ(sink->sent.size(), before + 1);
    const auto strings = lookupAppLocalizations({language, "", ""});
    EXPECT_EQ(sink->sent.back().title, strings->trayWaitingFirstTest());
    // The check above would also pass if the lookup fell back to English for both sides; this one
    // rules that out.
    EXPECT_NE(sink->sent.back().title, "Waiting for first test");
    const auto message = sink->sent.back().toPlatformMessage();
    const auto* menu = message.at(EncodableValue("menu")).getIf<EncodableMap>();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(findString(*menu, "exit"), strings->trayMenuExit());
  }
}

// The balloon of a finished test in the chosen language and its number form.
TEST(TrayNotifications, AFinishedTestsBalloonSpeaksTheChosenLanguage) {
  // 87.34 is cut to one decimal, 87.3, and takes a comma in German and Russian.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"en", "\u219387.3 Mbps \u00b7 bufferbloat A"},
      {"de", "\u219387,3 Mbps \u00b7 Bufferbloat A"},
      {"ru", "\u219387,3 \u041C\u0431\u0438\u0442/\u0441 \u00b7 bufferbloat A"},
  };
  for (const auto& [language, body] : cases) {
    SCOPED_TRACE(language);
    const auto strings = lookupAppLocalizations({language, "", ""});
    EXPECT_EQ(testCompleteNotificationBody(*strings, 87.34, "A"), body);
  }
}

// A failed send must not count as delivered. The first attempt throws, so lastSent() stays empty
// and the next notification sends the same snapshot again, which makes two. After that success a
// further notification adds nothing.
TEST(TrayStatusBridge, ResendsAfterTheMainProgramHadNoHandler) {
  FakeSource controller;
  auto sink = std::make_shared<RecordingTraySink>();
  sink->missingPlugin = true;
  DesktopStatusBridge bridge(
      {&controller}, [] { return DesktopStatusSnapshot{"t", "d", false, false, true, "", {}}; },
      sink);
  bridge.start();
  EXPECT_FALSE(bridge.lastSent());
  sink->missingPlugin = false;
  controller.notify();
  EXPECT_EQ(sink->sent.size(), 2u);
  EXPECT_TRUE(bridge.lastSent());
  controller.notify();
  EXPECT_EQ(sink->sent.size(), 2u);
}

// The host side of the messenger plays the main program, so each call takes the same way through
// the channel as a real tray command. Only the effect on the controller is checked.
TEST(TrayCommands, EachCommandReachesTheController) {
  TempDir dir;
  ControllerEnvironment env;
  AppController controller(env.make(dir.path()),
                           std::make_unique<TestComponentFactory>(factorySettings(dir.path())));
  ASSERT_TRUE(waitForIdle(controller));
  InProcessMessenger messenger;
  // The caller owns the channel. As a local declared after the controller and the messenger, it is
  // destroyed before both.
  const auto handler = registerTrayChannel(controller, messenger.appSide());
  MethodChannel host(messenger.hostSide(), "lanternwick/tray");

  runTask(host.callMethod("tray.toggleOverlay"));
  EXPECT_TRUE(controller.overlayVisible());
  runTask(host.callMethod("tray.openBoost"));
  EXPECT_TRUE(controller.openBoostRequested());
  runTask(host.callMethod("tray.closeRequested"));
  EXPECT_TRUE(controller.closeRequested());
  // Nothing was started that could be ended, so the call only has to return without an error.
  runTask(host.callMethod("tray.endSession"));
  runTask(host.callMethod("tray.undoAllChanges"));
  EXPECT_TRUE(controller.changesController().undoAllRequested());
  // Without a reachable worker the quick test fails inside the controller; the call still ends.
  runTask(host.callMethod("tray.runQuickTest"));
  EXPECT_TRUE(controller.openHomeRequested());
  EXPECT_TRUE(controller.lastTestError());

  // The handler's refusal has to come back across the channel as a PlatformException whose message
  // names the method. FAIL() covers the case in which the call returns normally.
  try {
    runTask(host.callMethod("tray.reboot"));
    FAIL() << "an unknown method must fail";
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.code(), "ERR_NOT_IMPLEMENTED");
    EXPECT_EQ(e.message(), "Unhandled tray method: tray.reboot");
  }
  // Work that the commands set off has to end before the controller and its folder are destroyed.
  ASSERT_TRUE(waitForIdle(controller));
}

}  // namespace
}  // namespace lanternwick::test
