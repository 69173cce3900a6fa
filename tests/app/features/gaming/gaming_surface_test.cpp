// The Gaming section over a fake view model: its derived values, what it shows without a
// session, after one and during one. With LANTERNWICK_GAMING_SCREENSHOTS naming a folder (and
// LANTERNWICK_SCREENSHOT_FONTS the font files) the section is also written as PNGs, English,
// German and Russian, wide and compact.
#include "app/features/gaming/ui/gaming_surface.h"

#include "app/l10n/app_strings.h"
#include "app/l10n/language_preference.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/font_assets.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/status_line.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "support/cut_texts.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QDir>
#include <QVBoxLayout>

#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// Answers each probe at once with 23 ms and ignores the address, so no network is touched. The
// live test waits for this very number on the screen.
class SteadyEcho final : public EchoProbe {
 public:
  QCoro::Task<EchoResult> probe(std::string) override {
    co_return EchoResult{EchoOutcome::success, 23};
  }
};

// The view model as plain public fields: a test sets a field and the overrides hand it out.
// Neither a field nor a setter notifies anyone, so after a change the test has to call the
// listeners itself before it can expect the surface to follow.
class FakeGamingModel final : public GamingViewModel {
 public:
  FakeGamingModel() : ping(echo, SystemClock::instance(), 20ms, "192.0.2.1") {}
  ListenerId addListener(Listener listener) override {
    // Counting up before use makes the first id 1, so 0 is never handed out.
    listeners.emplace(++nextId, std::move(listener));
    return nextId;
  }
  void removeListener(ListenerId id) override { listeners.erase(id); }
  bool compactLayout() const override { return compact; }
  // One flag drives both the platform and whether game servers can be discovered, so the two
  // answers cannot disagree in a test.
  TargetPlatform platform() const override {
    return windows ? TargetPlatform::windows : TargetPlatform::linux;
  }
  const std::optional<NetworkHealthScore>& healthScore() const override { return score; }
  // Derived from the game, so an active session without a game, or the reverse, cannot be set up
  // by accident.
  bool isGamingSessionActive() const override { return game.has_value(); }
  std::optional<DetectedGame> activeGame() const override { return game; }
  const std::optional<GamingSessionReport>& lastSessionReport() const override { return last; }
  const std::vector<GamingSessionReport>& sessionHistory() const override { return history; }
  DateTime liveSessionStartedAt() const override { return startedAt; }
  std::vector<SessionPingSnapshot> liveBaselineTimeline() const override { return liveTimeline; }
  // Empty even during a session, so a latency seen on the live screen comes from the ping monitor
  // or the baseline timeline.
  std::vector<SessionServerSummary> liveSessionServers() const override { return {}; }
  std::vector<ObservedLocalPort> observedLocalPorts() const override { return ports; }
  bool reduceMotion() const override { return reduce; }
  PingMonitorService& sessionPingMonitor() override { return ping; }
  bool canDiscoverGameServers() const override { return windows; }
  GameEndpointConsent gameServerConsent() const override { return consent; }
  QCoro::Task<void> setGameServerDiscoveryConsent(bool granted) override {
    consent = granted ? GameEndpointConsent::granted : GameEndpointConsent::denied;
    co_return;
  }
  bool gamePortSharingEnabled() const override { return sharing; }
  QCoro::Task<void> setGamePortSharingEnabled(bool enabled) override {
    sharing = enabled;
    co_return;
  }
  bool autoBoost() const override { return boost; }
  // Reports whether the value changed, not the new value: setting true twice gives true and then
  // false.
  QCoro::Task<bool> setAutoBoost(bool on) override {
    const bool changed = boost != on;
    boost = on;
    co_return changed;
  }
  // Stays true even where the platform is not Windows, so a switch that is disabled there is not
  // disabled by this answer.
  bool canApplySystemChanges() const override { return true; }
  bool autoSuspendProcesses() const override { return suspend; }
  void setAutoSuspend(bool value) override { suspend = value; }
  bool autoPowerPlan() const override { return powerPlan; }
  void setAutoPowerPlan(bool value) override { powerPlan = value; }
  const std::vector<SuspendableTarget>& runningBandwidthApps() const override { return apps; }
  QCoro::Task<void> loadRunningBandwidthApps() override { co_return; }
  bool canAnalyzeCrash() const override { return true; }
  bool isAnalyzingCrash() const override { return analyzing; }
  const std::optional<KeptCrashAnalysis>& lastCrashAnalysis() const override { return analysis; }
  std::optional<std::string> crashAnalysisFailure() const override { return crashFailure; }
  std::optional<std::string> crashFailure;
  // Only records the request. The running flag, the answer and the failure are set by the test, so
  // each phase can be held on screen and checked on its own.
  QCoro::Task<void> analyzeCrash(GamingSessionReport report) override {
    analyzed.push_back(std::move(report));
    co_return;
  }

  // Has to stay above the monitor: members are built in the order they are declared, and the
  // monitor's constructor is given this probe. Swapping them would hand over an object that does
  // not exist yet.
  SteadyEcho echo;
  PingMonitorService ping;
  // Tests walk this map while calling its entries, so a listener must not remove itself during the
  // call: that would invalidate the loop's iterator.
  std::map<ListenerId, Listener> listeners;
  ListenerId nextId = 0;
  // The tests lean on these defaults: pausing and Auto-Boost start off, so that a click switches
  // them on, and the platform is Windows unless a test says otherwise.
  bool compact = false, windows = true, sharing = true, suspend = false, powerPlan = true,
       boost = false;
  std::optional<NetworkHealthScore> score;
  std::vector<ObservedLocalPort> ports;
  bool reduce = false;
  std::optional<DetectedGame> game;
  std::optional<GamingSessionReport> last;
  std::vector<GamingSessionReport> history;
  // The live heading is expected to read 1H 12M. The start is fixed when the model is built, which
  // leaves a test just under a minute before the text would turn to 1H 13M.
  DateTime startedAt = DateTime::local(std::chrono::system_clock::now() - 1h - 12min);
  std::vector<SessionPingSnapshot> liveTimeline;
  GameEndpointConsent consent = GameEndpointConsent::granted;
  std::vector<SuspendableTarget> apps;
  bool analyzing = false;
  std::optional<KeptCrashAnalysis> analysis;
  std::vector<GamingSessionReport> analyzed;
};

// An answer that belongs to the given report. The game id and the start time returned with it are
// what tie it to a session, so an answer built from a report with another start must not appear
// beside this one.
KeptCrashAnalysis gamingSampleAnalysis(const GamingSessionReport& report) {
  CrashAnalysisResult result;
  result.timestamp = report.endedAt;
  result.rootCause = "The graphics driver stopped responding 9 seconds before the game closed.";
  result.category = CrashCategory::systemDriver;
  result.confidence = "high";
  result.evidence = {"Display driver nvlddmkm stopped responding (event 4101).",
                     "Ping stayed near 24 ms until the end."};
  // Written without numbers: the screen adds them from the position, and a test looks for "2. Turn
  // off the overlay".
  result.recommendations = {"Install the current graphics driver.",
                            "Turn off the overlay of the capture tool."};
  result.trendNote = "The second driver reset this week.";
  return {report.gameId, report.startedAt, result};
}

// A finished session whose own figures differ on purpose from those of its game server: average 21
// against 24.4 ms and two spikes against one. The text on screen thus shows which source was used.
GamingSessionReport gamingSampleReport() {
  GamingSessionReport report;
  report.gameId = "cs2";
  report.gameName = "CS2";
  const auto start = std::chrono::system_clock::now() - 3h;
  report.startedAt = DateTime::local(start);
  // The extra 30 seconds must vanish: the heading shows 47M.
  report.endedAt = DateTime::local(start + 47min + 30s);
  report.avgLatencyMs = 21;
  report.maxLatencyMs = 88;
  report.avgJitterMs = 3;
  report.latencySpikeCount = 2;
  for (int i = 1; i <= 60; ++i) {
    // Points 20 and 41 reach 18 + 6 + 60 = 84 ms and the others at most 24, so this line has two
    // spikes against twice its average of 21, matching the count above.
    report.pingTimeline.push_back({i * 45, 18.0 + (i % 7) + (i == 20 || i == 41 ? 60 : 0), 1, 0});
  }
  SessionServerSummary server;
  server.address = "155.133.248.34";
  server.port = 27015;
  server.protocol = "udp";
  server.samples = 120;
  server.replies = 114;
  server.averageLatencyMs = 24.4;
  server.packetEvents = 5400;
  // Point 33 reaches 22 + 3 + 70 = 95 ms, the rest stay at or below 26. Twice the average is 48.8,
  // which makes exactly one spike.
  for (int i = 1; i <= 60; ++i)
    server.timeline.push_back({i * 45, 22.0 + (i % 5) + (i == 33 ? 70 : 0), 0, 0});
  // Answers every probe, and faster than the game server, but sits on a web port and so must not
  // be picked as the game server.
  SessionServerSummary web;
  web.address = "23.45.67.89";
  web.port = 443;
  web.protocol = "tcp";
  web.method = "tcpConnect";
  web.samples = 10;
  web.replies = 10;
  web.averageLatencyMs = 12;
  // The web server comes first, so taking the first entry would be wrong. Tests reach the game
  // server as servers[1], which makes this order part of the sample's contract.
  report.servers = {web, server};
  report.stall = SessionStallSummary{StallLocus::ispGateway, 1425, 37, 412};
  report.connectionGrade = "B";
  return report;
}

// One window in one language, with a preference stored in its own temporary folder, so no test
// sees the language another has chosen. Build it, call show() once with the model, then search the
// window by text or by object name.
struct GamingScreen {
  explicit GamingScreen(const std::string& language) {
    preference = std::make_unique<LanguagePreference>(dir.path());
    test::runTask(preference->select(language));
    window = std::make_unique<QWidget>();
    // Has to be in place before show(), since the surface takes its language from the window as it
    // is built.
    new AppLocaleScope(*preference, window.get());
    layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
  }
  GamingSurface* show(FakeGamingModel& model, int width = 1280, int height = 1500) {
    // Made inside the window, so it reads the window's language from its first build.
    auto* surface = new GamingSurface(
        model, [this] { ++watchOpened; }, {}, window.get());
    layout->addWidget(surface);
    window->resize(width, height);
    window->show();
    // Handling one event can post others, for example a layout request after a resize. A fixed
    // number of rounds lets these settle and still ends if something keeps posting.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    return surface;
  }
  // Collects the texts from the whole widget tree. The search does not look at visibility, so a
  // hidden widget's text is included, as is that of a dialog parented below the window.
  QStringList texts() const {
    QStringList all;
    // The kit's widgets carry no meta-object of their own: look at every widget, then cast.
    for (auto* widget : window->findChildren<QWidget*>()) {
      if (auto* text = dynamic_cast<StyledText*>(widget)) all << text->text();
      if (auto* status = dynamic_cast<StatusLine*>(widget)) all << status->shownText();
    }
    return all;
  }
  // True if a single widget's text contains the fragment, with upper and lower case distinguished.
  // A sentence split over two widgets is not found.
  bool shows(const QString& fragment) const {
    for (const auto& text : texts()) {
      if (text.contains(fragment)) return true;
    }
    return false;
  }
  // Declaration order matters: members are destroyed from the bottom up, so the window with its
  // locale scope goes first, then the preference, and the folder last.
  test::TempDir dir;
  std::unique_ptr<LanguagePreference> preference;
  std::unique_ptr<QWidget> window;
  QVBoxLayout* layout;
  int watchOpened = 0;
};

// Durations drop the seconds and gain an hour part from 60 minutes on: 59 min 59 s is "59m", one
// hour "1h 0m", and 59 seconds "0m".
TEST(GamingSurfaceValues, DurationsSpikesAndColours) {
  struct Duration {
    std::chrono::microseconds value;
    const char* text;
  };
  for (const auto& d : std::vector<Duration>{{59min + 59s, "59m"},
                                             {1h, "1h 0m"},
                                             {45min, "45m"},
                                             {59s, "0m"},
                                             {1h + 5min + 59s, "1h 5m"}}) {
    EXPECT_EQ(gamingFormatSessionDuration(d.value), QString::fromLatin1(d.text));
  }
  std::vector<SessionPingSnapshot> points;
  // Points 0 to 9 climb from 30 to 39 ms and the last two are at 10. With an average of 10 ten
  // points exceed the limit of 20, but just six come back, from index 9 down to 4. Latency rises
  // with the index here, so the highest are also the latest.
  for (int i = 0; i < 12; ++i) points.push_back({i, i < 10 ? 30.0 + i : 10.0, 0, 0});
  EXPECT_EQ(gamingSpikeIndices(points, 10), (std::vector<std::size_t>{9, 8, 7, 6, 5, 4}));
  // Twice an average of 0 is 0, which every point would exceed. Without a usable average there are
  // no spikes instead.
  EXPECT_TRUE(gamingSpikeIndices(points, 0).empty());
  EXPECT_TRUE(gamingSpikeIndices(points, 20).empty()) << "exactly twice is no spike";

  struct Colour {
    std::optional<double> ms;
    QRgb colour;
  };
  // The middle colour covers 40 to 80 with both ends included: 39.9 still has the first one, 80.5
  // already the next. A missing ping has a colour of its own.
  for (const auto& c : std::vector<Colour>{{39.9, 0xFF4ADE80},
                                           {40, 0xFFFACC15},
                                           {80, 0xFFFACC15},
                                           {80.5, 0xFFFB923C},
                                           {std::nullopt, 0xFF23232A}}) {
    EXPECT_EQ(gamingLiveColor(c.ms), c.colour);
  }

  // A game server without a timeline brings 0 spikes, whatever the report counted.
  auto report = gamingSampleReport();
  // This is the game server. It still answered and is still picked, so its empty timeline decides,
  // not the count of 7 set next.
  report.servers[1].timeline.clear();
  report.latencySpikeCount = 7;
  EXPECT_EQ(gamingSpikeCount(report), 0);
  // Only web servers answered: the report's own count.
  report.servers.erase(report.servers.begin() + 1);
  EXPECT_EQ(gamingSpikeCount(report), 7);
  // The stored name is used only when the catalogue does not know the id. With the id "cs2" the
  // screen shows the catalogue's Counter-Strike 2, although the report says CS2.
  report.gameId = "not-in-the-catalogue";
  EXPECT_EQ(gamingGameName(report), "CS2");
}

TEST(GamingSurfaceScreen, WithoutAnySession) {
  // Declared before the screen, here and in the tests below: locals are destroyed in reverse
  // order, so the window and its surface are gone before the model they refer to.
  FakeGamingModel model;
  // The fake starts with consent granted. Without a decision the screen has to read as off, the
  // same as if nothing may be collected.
  model.consent = GameEndpointConsent::undecided;
  GamingScreen screen("en");
  screen.show(model);
  EXPECT_TRUE(screen.shows(QStringLiteral("NOT CHECKED YET")));
  EXPECT_TRUE(screen.shows(QStringLiteral("Play a round and I'll tell you what the network did.")));
  EXPECT_TRUE(screen.shows(QStringLiteral("No gaming sessions recorded yet.")));
  EXPECT_TRUE(screen.shows(QStringLiteral("Off. No server addresses are read.")));
  EXPECT_FALSE(screen.window->findChild<QWidget*>(QStringLiteral("gaming-analyze")));
  EXPECT_TRUE(screen.window->findChild<QWidget*>(QStringLiteral("gaming-readiness")));
}

TEST(GamingSurfaceScreen, AfterASessionAndDuringOne) {
  FakeGamingModel model;
  // The report goes into the history and the separate last report stays empty, so everything below
  // is drawn from the history entry.
  model.history = {gamingSampleReport()};
  GamingScreen screen("en");
  auto* surface = screen.show(model);
  EXPECT_TRUE(
      screen.shows(QStringLiteral("NEEDS ATTENTION  \u00B7  COUNTER-STRIKE 2  \u00B7  47M")))
      << screen.texts().join(QStringLiteral(" | ")).toStdString();
  // One spike, from the game server's timeline, and not the two the report counted itself. The
  // average in the next line is likewise the server's 24.4 ms, shown as 24.
  EXPECT_TRUE(screen.shows(QStringLiteral("One spike this session")));
  EXPECT_TRUE(screen.shows(QStringLiteral("Ping to the game server averaged 24 ms")));
  EXPECT_TRUE(screen.shows(QStringLiteral("Your provider's gateway is stalling")));
  EXPECT_TRUE(screen.shows(QStringLiteral("Latency to the game server, 155.133.248.34:27015")));
  EXPECT_TRUE(screen.shows(QStringLiteral("web / CDN")));

  // A game starts: the live column replaces the readiness column and follows the pings.
  model.game = DetectedGame{*findGameDefinition("cs2"), 4242, "cs2"};
  // The monitor delivers pings once someone has acquired it. The same name is given back in
  // release() at the end of the test.
  model.ping.acquire("gaming-session");
  for (const auto& [id, listener] : model.listeners) listener(Changes::all());
  // The fake has no live servers and an empty timeline, so "23 ms" can come only from the probe by
  // way of the monitor. Once it shows, the rebuild has happened and the columns can be checked.
  ASSERT_TRUE(test::waitUntil([&] { return screen.shows(QStringLiteral("23 ms")); }));
  EXPECT_TRUE(screen.window->findChild<QWidget*>(QStringLiteral("gaming-live")));
  EXPECT_FALSE(screen.window->findChild<QWidget*>(QStringLiteral("gaming-readiness")));
  EXPECT_TRUE(screen.shows(QStringLiteral("LIVE \u00B7 COUNTER-STRIKE 2 \u00B7 1H 12M")));
  model.ping.release("gaming-session");
  surface->retire();
}

// The hero's text and its right-hand column stand side by side from 1240 pixels of the hero's
// width and one above the other below it, text first.
TEST(GamingSurfaceScreen, TheHeroStacksBelow1240Pixels) {
  FakeGamingModel model;
  GamingScreen screen("en");
  auto* surface = screen.show(model, 1400);
  // Looked up once and kept over both widths, so a change of layout has to move these widgets and
  // must not build new ones.
  auto* hero = screen.window->findChild<QWidget*>(QStringLiteral("gaming-hero"));
  auto* text = screen.window->findChild<QWidget*>(QStringLiteral("gaming-hero-text"));
  auto* readiness = screen.window->findChild<QWidget*>(QStringLiteral("gaming-readiness"));
  ASSERT_TRUE(hero && text && readiness);
  auto layoutAt = [&](int width) {
    // Resizes the hero itself because the limit applies to its width, not the window's. The height
    // is asked for again each time, as the stacked form needs more of it.
    hero->resize(width, hero->heightForWidth(width));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  };
  layoutAt(1240);
  EXPECT_EQ(readiness->y(), text->y());
  // The column starts at or beyond the first pixel after the text, so the two may touch but not
  // overlap.
  EXPECT_GT(readiness->x(), text->x() + text->width() - 1);
  layoutAt(1239);
  EXPECT_GE(readiness->y(), text->y() + text->height());
  EXPECT_EQ(readiness->x(), text->x());
  surface->retire();
}

// The leading mark of a row (the kit's glyph box has no meta-object of its own to look it up by).
const GlyphBox* markOf(const QWidget* row) {
  // A missing row gives a missing mark, so callers can pass on a lookup that found nothing and
  // assert on the result.
  if (!row) return nullptr;
  // The first glyph box in child order counts as the leading one, so a row that creates another
  // mark before it would be judged by that.
  for (const QWidget* child : row->findChildren<QWidget*>()) {
    if (const auto* mark = dynamic_cast<const GlyphBox*>(child)) return mark;
  }
  return nullptr;
}

// Each program of "Pause while you play" leads with the mark of its kind; one of no known kind
// with the search mark.
TEST(GamingSurfaceScreen, PauseRowsCarryTheirCategoryMarks) {
  FakeGamingModel model;
  const std::vector<std::pair<SuspendCategory, ShellGlyph>> cases{
      {SuspendCategory::cloudSync, ShellGlyph::cloudSync},
      {SuspendCategory::windowsUpdate, ShellGlyph::systemUpdate},
      {SuspendCategory::communication, ShellGlyph::forum},
      {SuspendCategory::gamePlatform, ShellGlyph::gamepad}};
  for (const auto& [category, glyph] : cases) {
    SuspendableTarget target;
    target.name = "App " + std::to_string(static_cast<int>(category));
    target.category = category;
    // One program at a time: the row is looked up by a name all rows share, and with several of
    // them the search could return another program's.
    model.apps = {target};
    GamingScreen screen("en");
    auto* surface = screen.show(model);
    auto* rowWidget = screen.window->findChild<QWidget*>(QStringLiteral("gaming-pause-app"));
    ASSERT_NE(rowWidget, nullptr) << target.name;
    const GlyphBox* mark = markOf(rowWidget);
    ASSERT_NE(mark, nullptr) << target.name;
    EXPECT_EQ(mark->glyph(), glyph) << target.name;
    surface->retire();
  }
  SuspendableTarget other;
  // Not among the four kinds above, so this row takes the fallback mark.
  other.name = "Indexer";
  other.category = SuspendCategory::systemIndex;
  model.apps = {other};
  GamingScreen screen("en");
  auto* surface = screen.show(model);
  const GlyphBox* mark =
      markOf(screen.window->findChild<QWidget*>(QStringLiteral("gaming-pause-app")));
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->glyph(), ShellGlyph::search);
  surface->retire();
}

// The readiness column's footer: with a score, the sentence that says what holds it back.
TEST(GamingSurfaceScreen, ReadinessFooterSaysWhatHoldsTheScoreBack) {
  FakeGamingModel model;
  GamingScreen screen("en");
  auto* surface = screen.show(model);
  // Looked up afresh on each call, since an update may replace the widget and leave an old pointer
  // dangling.
  auto footer = [&] {
    return dynamic_cast<StyledText*>(
        screen.window->findChild<QWidget*>(QStringLiteral("gaming-readiness-footer")));
  };
  ASSERT_NE(footer(), nullptr);
  EXPECT_EQ(footer()->text(), QStringLiteral("Not measured yet."));
  // Latency has 40 against 90 and 95, so the sentence must name latency even though the total of
  // 72 looks fair.
  model.score = NetworkHealthScore{72, HealthScoreBreakdown{40, 90, 95}};
  for (const auto& [id, listener] : model.listeners) listener(Changes::all());
  ASSERT_TRUE(test::waitUntil([&] {
    // The first half covers a moment in which the footer is missing while the column is rebuilt.
    return footer() &&
           footer()->text() ==
               QStringLiteral("Latency is the lowest of the three, and the one to look at first.");
  }));
  surface->retire();
}

// During a session the servers block lists the game's own open ports, says what they are not,
// and offers the port forwarding guide (unavailable in a build that names no web site).
TEST(GamingSurfaceScreen, PortsOpenOnThisPcWithTheirNoteAndTheGuide) {
  FakeGamingModel model;
  // Set before any game runs, so the check below proves that the missing session hides the list
  // and not an empty list of ports.
  model.ports = {{EndpointProtocol::tcp, 27036}, {EndpointProtocol::udp, 27015}};
  GamingScreen screen("en");
  auto* surface = screen.show(model);
  // Without a session nothing is listed.
  EXPECT_FALSE(screen.window->findChild<QWidget*>(QStringLiteral("gaming-observed-ports")));
  model.game = DetectedGame{*findGameDefinition("cs2"), 4242, "cs2"};
  for (const auto& [id, listener] : model.listeners) listener(Changes::all());
  ASSERT_TRUE(test::waitUntil(
      [&] { return screen.window->findChild<QWidget*>(QStringLiteral("gaming-observed-ports")); }));
  EXPECT_TRUE(screen.shows(QStringLiteral("Ports open on this PC: TCP 27036, UDP 27015")));
  EXPECT_TRUE(screen.shows(QStringLiteral("Ports the game has open locally.")));
  auto* guide =
      screen.window->findChild<KitButton*>(QStringLiteral("gaming-port-forwarding-guide"));
  ASSERT_NE(guide, nullptr);
  EXPECT_EQ(guide->text(), QStringLiteral("Port forwarding guide"));
  // Compared with the build's own answer instead of a fixed value, so the test holds with and
  // without a web site.
  EXPECT_EQ(guide->isEnabled(), makerWebPage(QStringLiteral("/tools/port-forwarding")).has_value());
  surface->retire();
}

// Landing on the during-game block glides there (220 ms), or jumps when the user asked for
// less motion; either way the block's top ends a tenth of the view down.
TEST(GamingSurfaceScreen, LandingOnTheDuringGameBlockGlidesUnlessMotionIsReduced) {
  for (const bool reduce : {false, true}) {
    SCOPED_TRACE(reduce ? "reduced motion" : "motion");
    FakeGamingModel model;
    model.reduce = reduce;
    model.history = {gamingSampleReport()};
    GamingScreen screen("en");
    // Only 600 pixels high, so the content overflows. Without a scroll range there would be
    // nothing to glide over, which the assertion below rules out.
    auto* surface = screen.show(model, 1280, 600);
    auto* scroll = screen.window->findChild<QScrollArea*>(QStringLiteral("gaming-body-scroll"));
    ASSERT_NE(scroll, nullptr);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
    surface->showDuringGame(std::nullopt);
    // The animation exists only while the view glides, so its presence has to be noted during the
    // wait; afterwards there is nothing left to see.
    bool glided = false;
    ASSERT_TRUE(test::waitUntil([&] {
      if (scroll->verticalScrollBar()->findChild<QPropertyAnimation*>(
              QStringLiteral("gaming-landing-scroll"))) {
        glided = true;
      }
      // Both halves are needed. Before anything moves there is no animation either, so the
      // position shows that the landing took place and the missing animation that it is over. The
      // animation therefore has to be deleted when it finishes.
      return scroll->verticalScrollBar()->value() > 0 &&
             !scroll->verticalScrollBar()->findChild<QPropertyAnimation*>(
                 QStringLiteral("gaming-landing-scroll"));
    }));
    EXPECT_EQ(glided, !reduce);
    surface->retire();
  }
}

// Walks one session through the phases of an analysis: requested, running, answered for another
// session, answered for this one, failed. The fake does nothing by itself, so each phase is set by
// hand and then announced to the listeners.
TEST(GamingSurfaceScreen, CrashAnalysisOfTheShownSession) {
  FakeGamingModel model;
  const auto report = gamingSampleReport();
  model.history = {report};
  GamingScreen screen("en");
  auto* surface = screen.show(model);
  auto* analyze = dynamic_cast<PrimaryAction*>(
      screen.window->findChild<QWidget*>(QStringLiteral("gaming-analyze")));
  ASSERT_TRUE(analyze);
  ASSERT_TRUE(analyze->button()->isEnabled());
  analyze->button()->click();
  ASSERT_TRUE(test::waitUntil([&] { return model.analyzed.size() == 1; }));
  // The whole report has to arrive, not just its id: the comparison covers every field that
  // equality looks at.
  EXPECT_EQ(model.analyzed[0], report);

  // While it runs the action says so and cannot start another.
  model.analyzing = true;
  for (const auto& [id, listener] : model.listeners) listener(Changes::all());
  ASSERT_TRUE(test::waitUntil([&] {
    auto* busy = dynamic_cast<PrimaryAction*>(
        screen.window->findChild<QWidget*>(QStringLiteral("gaming-analyze")));
    return busy && busy->button()->text().startsWith(QStringLiteral("Analyzing"));
  }));
  // Fetched again because the update may have replaced the widget, in which case the first pointer
  // would no longer be valid.
  analyze = dynamic_cast<PrimaryAction*>(
      screen.window->findChild<QWidget*>(QStringLiteral("gaming-analyze")));
  EXPECT_FALSE(analyze->button()->isEnabled());

  // The answer is shown with the session it explains, not with another.
  model.analyzing = false;
  auto other = report;
  // Same game, one day earlier. Matching by game id alone would wrongly show this answer beside
  // the current session.
  other.startedAt.instant -= std::chrono::hours(24);
  model.analysis = gamingSampleAnalysis(other);
  for (const auto& [id, listener] : model.listeners) listener(Changes::all());
  // Waits for the enabled button first. It proves that the update has been drawn, so the missing
  // analysis below is a result and not just a screen that has yet to change.
  ASSERT_TRUE(test::waitUntil([&] {
    auto* idle = dynamic_cast<PrimaryAction*>(
        screen.window->findChild<QWidget*>(QStringLiteral("gaming-analyze")));
    return idle && idle->button()->isEnabled();
  }));
  EXPECT_FALSE(screen.window->findChild<QWidget*>(QStringLiteral("gaming-crash-analysis")));
  model.analysis = gamingSampleAnalysis(report);
  for (const auto& [id, listener] : model.listeners) listener(Changes::all());
  ASSERT_TRUE(test::waitUntil([&] {
    return screen.window->findChild<QWidget*>(QStringLiteral("gaming-crash-analysis")) != nullptr;
  }));
  EXPECT_TRUE(screen.shows(QStringLiteral("AI CRASH ANALYSIS \u00B7 DRIVER")));
  EXPECT_TRUE(screen.shows(QStringLiteral("Confidence: high")));
  EXPECT_TRUE(screen.shows(QStringLiteral("2. Turn off the overlay")));
  EXPECT_TRUE(screen.shows(QStringLiteral("The second driver reset this week.")));

  // A failed analysis says why under its button.
  model.crashFailure = "Crash analysis failed: the backend did not answer";
  for (const auto& [id, listener] : model.listeners) listener(Changes::all());
  ASSERT_TRUE(
      test::waitUntil([&] { return screen.shows(QStringLiteral("the backend did not answer")); }));
  surface->retire();
}

// Auto-Boost is Boost's own flag: it switches on Windows only, and switching it on (not off)
// hands over to the shell's administrator offer.
TEST(GamingSurfaceScreen, AutoBoostSwitchesBoostsFlag) {
  for (const bool windows : {true, false}) {
    SCOPED_TRACE(windows ? "Windows" : "elsewhere");
    FakeGamingModel model;
    model.windows = windows;
    GamingScreen screen("en");
    auto* surface = screen.show(model);
    int offers = 0;
    surface->setAfterAutoBoostOn([&offers](QWidget*) -> QCoro::Task<void> {
      ++offers;
      co_return;
    });
    // A lookup and not a stored pointer, because the switch may be rebuilt after each
    // notification.
    auto toggle = [&] {
      return screen.window->findChild<ToggleWithConsequence*>(QStringLiteral("gaming-auto-boost"));
    };
    ASSERT_TRUE(toggle());
    EXPECT_FALSE(toggle()->value());
    EXPECT_EQ(toggle()->isEnabled(), windows);
    // The loop leaves early here, so the surface is retired on this path as well; the call at the
    // end would be skipped.
    if (!windows) {
      surface->retire();
      continue;
    }
    toggle()->click();
    // Waits for the offer and not for the flag, since the offer is the last step. By then the flag
    // must already be on, which the next line checks.
    ASSERT_TRUE(test::waitUntil([&] { return offers == 1; }));
    EXPECT_TRUE(model.boost);
    // The fake's setter tells no one, so the switch learns of the new value through this call.
    for (const auto& [id, listener] : model.listeners) listener(Changes::all());
    ASSERT_TRUE(test::waitUntil([&] { return toggle() && toggle()->value(); }));
    toggle()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !model.boost; }));
    // Switching off must not bring up the offer a second time, so the count stays at 1.
    EXPECT_EQ(offers, 1);
    surface->retire();
  }
}

TEST(GamingSurfaceScreen, PausingBackgroundProgramsAsksBeforeTheyCanBeClosedByForce) {
  FakeGamingModel model;
  GamingScreen screen("en");
  auto* surface = screen.show(model);
  auto toggle = [&] {
    return screen.window->findChild<ToggleWithConsequence*>(QStringLiteral("gaming-pause-switch"));
  };
  // Only a visible dialog counts. One that has been answered may still exist as a hidden child,
  // and finding it would look like a second question.
  auto dialog = [&] {
    ShellDialog* found = nullptr;
    for (auto* w :
         screen.window->findChildren<QWidget*>(QStringLiteral("gaming-force-close-dialog"))) {
      if (auto* d = dynamic_cast<ShellDialog*>(w); d && d->isVisible()) found = d;
    }
    return found;
  };
  // After the answer the flow that asked still has to carry on, so events are processed for up to
  // 10 ms in each of five rounds before the caller checks the model.
  const auto answer = [](ShellDialog* d, bool value) {
    d->answer(value);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  };
  ASSERT_TRUE(toggle());
  toggle()->click();
  ASSERT_TRUE(test::waitUntil([&] { return dialog() != nullptr; }));
  // The whole catalogue is named before anything is switched on.
  EXPECT_FALSE(model.suspend);
  // The fake lists no running programs, so these rows must come from the full catalogue: the
  // question covers what could be closed later, not only what runs now.
  for (const auto& target : suspendableTargets()) {
    EXPECT_NE(screen.window->findChild<QWidget*>(QStringLiteral("gaming-force-close-") +
                                                 QString::fromStdString(target.id)),
              nullptr)
        << target.id;
  }
  EXPECT_TRUE(screen.shows(QStringLiteral("Anything unsaved in those programs is lost.")));
  // A refusal changes nothing in the model, and the switch has to return to off although it has
  // been clicked.
  answer(dialog(), false);
  EXPECT_FALSE(model.suspend);
  ASSERT_TRUE(test::waitUntil([&] { return toggle() && !toggle()->value(); }));

  toggle()->click();
  ASSERT_TRUE(test::waitUntil([&] { return dialog() != nullptr; }));
  answer(dialog(), true);
  EXPECT_TRUE(model.suspend);
  for (const auto& [id, listener] : model.listeners) listener(Changes::all());
  ASSERT_TRUE(test::waitUntil([&] { return toggle() && toggle()->value(); }));
  // Switching it off needs no question.
  toggle()->click();
  ASSERT_TRUE(test::waitUntil([&] { return !model.suspend; }));
  // The flag is already off at this point, so a question that held up the change would have been
  // caught by the wait above.
  EXPECT_EQ(dialog(), nullptr);
  surface->retire();
}

// Draws one picture of the surface for a prepared model. The screen lives only inside this
// function, so the caller's model outlasts it and can serve other calls.
void gamingShoot(FakeGamingModel& model, const std::string& language, int width,
                 const QString& path) {
  // The fake does not work out the layout from the window, so the flag is set to match the width:
  // 900 is compact, 1280 and 1600 are not.
  model.compact = width < 1000;
  GamingScreen screen(language);
  auto* surface = screen.show(model, width, 2200);
  // A condition that never holds turns the wait into a plain pause of 300 ms with events running,
  // so the picture shows a settled state.
  test::waitUntil([] { return false; }, 300ms);
  EXPECT_TRUE(screen.window->grab().save(path)) << path.toStdString();
  surface->retire();
}

// A week of sessions of several games, the newest on a line that dropped mid-round: the game
// server stopped answering and the provider's gateway stalled.
std::vector<GamingSessionReport> gamingBusyWeek() {
  std::vector<GamingSessionReport> week;
  // One id is unknown to the catalogue and has a long name, so the list has to use the stored name
  // and cut it to fit. The game of the last entry is the one the cut line below belongs to.
  const char* games[][2] = {
      {"valorant", "Valorant"},
      {"league-of-legends", "League of Legends"},
      {"tarkov", "Escape from Tarkov"},
      {"not-in-the-catalogue", "Warhammer 40,000: Space Marine 2 – Eternal War"},
      {"cs2", "CS2"},
      {"rainbow-six", "Rainbow Six Siege"},
      {"cs2", "CS2"}};
  int i = 0;
  for (const auto& game : games) {
    auto report = gamingSampleReport();
    report.gameId = game[0];
    report.gameName = game[1];
    // Built oldest first: entry 0 started 143 hours ago and entry 6 started 23 hours ago. They lie
    // 20 hours apart and the longest lasts 149 minutes, so no two overlap.
    const auto start = std::chrono::system_clock::now() - std::chrono::hours(20 * (7 - i)) - 3h;
    report.startedAt = DateTime::local(start);
    report.endedAt = DateTime::local(start + std::chrono::minutes(47 + 17 * i));
    report.maxLatencyMs = 60 + 31 * i;
    week.push_back(std::move(report));
    ++i;
  }
  // The newest session is still the last one here. These changes have to come before the reversal,
  // after which the reference would point at the oldest.
  auto& cut = week.back();
  cut.maxLatencyMs = 2000;
  cut.latencySpikeCount = 14;
  // The game server keeps 40 of its 120 replies, a loss of 66.7 % that is shown as 67 %. Its
  // timeline shrinks to 20 points, which also removes the spike at point 33.
  for (auto& server : cut.servers) {
    // Only answered probes make timeline points: the line ends where the answers stopped.
    server.replies = server.samples / 3;
    server.timeline.resize(server.timeline.size() / 3);
  }
  cut.stall = SessionStallSummary{StallLocus::provider, 1425, 612, 2000};
  cut.connectionGrade = "F";
  std::reverse(week.begin(), week.end());  // newest first, as the history keeps them
  return week;
}

// A week of sessions on a line that dropped, in English, German and Russian, wide and compact:
// no text is cut but a long game name in the recent list, and the game server's loss reads as
// that language writes a percentage.
TEST(GamingSurfaceScreen, ABusyWeekOnACutLineFitsInEachLanguageAndWidth) {
  struct Case {
    const char* language;
    const char* loss;  // the game server's row: 24 ms and two thirds of its probes lost
  };
  for (const Case c :
       {Case{"en", "24 ms \u00B7 67% loss"}, Case{"de", "24 ms \u00B7 67\u00A0% Verlust"},
        Case{"ru", "24 \u043C\u0441 \u00B7 \u043F\u043E\u0442\u0435\u0440\u0438 67\u00A0%"}}) {
    for (const int width : {1600, 900}) {
      SCOPED_TRACE(std::string(c.language) + " at " + std::to_string(width));
      FakeGamingModel model;
      model.compact = width < 1000;
      model.score = NetworkHealthScore{41, {38, 52, 30}};
      model.history = gamingBusyWeek();
      // The complete catalogue of programs, so every one of their names has to fit at both widths.
      model.apps = suspendableTargets();
      GamingScreen screen(c.language);
      auto* surface = screen.show(model, width, 2400);
      // Recent sessions keep each game's name on one line, cut when long; nothing else is cut.
      QStringList cut = test::cutTexts(surface);
      auto* recent = surface->findChild<QWidget*>(QStringLiteral("gaming-recent"));
      ASSERT_NE(recent, nullptr);
      // Takes out one entry for each cut name in the list, so the same text cut somewhere else
      // would remain and fail the check below.
      for (const QString& name : test::cutTexts(recent)) cut.removeOne(name);
      EXPECT_EQ(cut, QStringList()) << cut.join(QLatin1Char('|')).toStdString();
      EXPECT_TRUE(screen.shows(QString::fromUtf8(c.loss)))
          << screen.texts().join(QLatin1Char('|')).toStdString();
      surface->retire();
    }
  }
}

// A session without spikes reads as clear only when it also lost (next to) no packets and no
// stall was found at home or at the provider: the status, the headline and the servers block
// never contradict each other.
TEST(GamingSurfaceScreen, LostPacketsAndAStallingLineAreNeverAllClear) {
  // A session with nothing to report: all probes answered, no stall, and every server latency at
  // most 30 ms, under the spike limit of 48.8. The report's own spike count stays at 2, which does
  // not matter while the game server's timeline decides.
  auto calm = [] {
    auto report = gamingSampleReport();
    for (auto& server : report.servers) {
      server.replies = server.samples;
      for (auto& point : server.timeline) point.latencyMs = std::min(point.latencyMs, 30.0);
    }
    report.stall.reset();
    return report;
  };
  struct Case {
    const char* name;
    const char* language;
    std::function<void(GamingSessionReport&)> change;
    const char* status;
    const char* headline;
  };
  // Loss counts as soon as it rounds to a whole percent: 0.5 reads as 1% and needs attention, 0.4
  // stays clear. A stall counts when it lies at home or at the provider; the same figures beyond
  // the provider do not.
  const std::vector<Case> cases{
      {"calm", "en", [](GamingSessionReport&) {}, "ALL CLEAR",
       "Nothing in this session needs your attention."},
      {"the newest of a week on a cut line", "en",
       [](GamingSessionReport& report) { report = gamingBusyWeek().front(); }, "NEEDS ATTENTION",
       "67% of the packets were lost this session"},
      {"two thirds of the game server's probes lost", "en",
       [](GamingSessionReport& report) { report.servers[1].replies = 40; }, "NEEDS ATTENTION",
       "67% of the packets were lost this session"},
      {"the baseline's pings lost, no game server", "de",
       [](GamingSessionReport& report) {
         // With the game server gone only the web server is left, so the report's own figures
         // decide. Its spike count therefore has to be cleared, or the headline could be about
         // spikes and not about the 4 % loss.
         report.servers.erase(report.servers.begin() + 1);
         report.latencySpikeCount = 0;
         report.totalPacketLossPercent = 4;
       },
       "HANDLUNGSBEDARF", "4\u00A0% der Pakete gingen in dieser Sitzung verloren"},
      {"half a percent lost", "en",
       [](GamingSessionReport& report) { report.totalPacketLossPercent = 0.5; }, "NEEDS ATTENTION",
       "1% of the packets were lost this session"},
      {"under half a percent lost", "en",
       [](GamingSessionReport& report) { report.totalPacketLossPercent = 0.4; }, "ALL CLEAR",
       "Nothing in this session needs your attention."},
      {"the own router stalled", "ru",
       [](GamingSessionReport& report) {
         report.stall = SessionStallSummary{StallLocus::ownRouter, 600, 40, 380};
       },
       "\u0422\u0420\u0415\u0411\u0423\u0415\u0422",
       "\u0441\u043E\u0435\u0434\u0438\u043D\u0435\u043D\u0438\u0435 "
       "\u043F\u043E\u0434\u0432\u0438\u0441\u0430\u043B\u043E"},
      {"a stall beyond the provider", "en",
       [](GamingSessionReport& report) {
         report.stall = SessionStallSummary{StallLocus::beyond, 600, 40, 380};
       },
       "ALL CLEAR", "Nothing in this session needs your attention."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGamingModel model;
    // A fresh calm report for each row, so one row's change cannot reach the next.
    auto report = calm();
    c.change(report);
    model.history = {report};
    GamingScreen screen(c.language);
    auto* surface = screen.show(model, 1600);
    auto* status = dynamic_cast<StatusLine*>(
        screen.window->findChild<QWidget*>(QStringLiteral("gaming-status")));
    ASSERT_NE(status, nullptr);
    // Only the beginning is compared, as the game and the length of the session follow in the same
    // line.
    EXPECT_TRUE(status->shownText().startsWith(QString::fromUtf8(c.status)))
        << status->shownText().toStdString();
    EXPECT_TRUE(screen.shows(QString::fromUtf8(c.headline)))
        << screen.texts().join(QLatin1Char('|')).toStdString();
    surface->retire();
  }
}

TEST(GamingSurfaceScreenshots, EnglishGermanAndRussianWideAndCompact) {
  const char* out = std::getenv("LANTERNWICK_GAMING_SCREENSHOTS");
  // Without the variable the test ends here as skipped, before any file is written. Missing fonts,
  // by contrast, do not stop it.
  if (!out) GTEST_SKIP() << "LANTERNWICK_GAMING_SCREENSHOTS names no folder";
  if (const char* fonts = std::getenv("LANTERNWICK_SCREENSHOT_FONTS"))
    registerLanternwickFonts(fonts);
  AppTheme::apply(*qApp);
  QDir().mkpath(QString::fromUtf8(out));
  // Three languages, three widths and five scenes give 45 pictures. Each scene has its own block
  // and model, so no state carries over from one to the next.
  for (const std::string language : {"en", "de", "ru"}) {
    for (const int width : {1600, 1280, 900}) {
      const QString tag =
          QString::fromStdString(language) + QStringLiteral("-") + QString::number(width);
      {
        FakeGamingModel model;
        model.score = NetworkHealthScore{84, {91, 78, 70}};
        model.history = {gamingSampleReport()};
        // Picks two entries by position, so the catalogue needs at least eight.
        model.apps = {suspendableTargets()[0], suspendableTargets()[7]};
        gamingShoot(model, language, width,
                    QString::fromUtf8(out) + QStringLiteral("/gaming-report-") + tag +
                        QStringLiteral(".png"));
      }
      {
        FakeGamingModel model;
        model.score = NetworkHealthScore{41, {38, 52, 30}};
        model.history = gamingBusyWeek();
        model.apps = suspendableTargets();
        gamingShoot(model, language, width,
                    QString::fromUtf8(out) + QStringLiteral("/gaming-busy-cut-") + tag +
                        QStringLiteral(".png"));
      }
      {
        FakeGamingModel model;
        model.score = NetworkHealthScore{84, {91, 78, 70}};
        model.history = {gamingSampleReport()};
        // Built from the very report in the history, so the start times match and the analysis is
        // shown.
        model.analysis = gamingSampleAnalysis(model.history[0]);
        gamingShoot(model, language, width,
                    QString::fromUtf8(out) + QStringLiteral("/gaming-crash-analysis-") + tag +
                        QStringLiteral(".png"));
      }
      {
        FakeGamingModel model;
        model.history = {gamingSampleReport()};
        model.game = DetectedGame{*findGameDefinition("cs2"), 4242, "cs2"};
        model.ports = {{EndpointProtocol::tcp, 27036}, {EndpointProtocol::udp, 27015}};
        // Forty points five seconds apart fill the first 200 seconds of the live chart, with
        // latencies between 20 and 30 ms.
        for (int i = 1; i <= 40; ++i)
          model.liveTimeline.push_back({i * 5, 20.0 + (i % 6) * 2, 1, 0});
        model.ping.acquire("gaming-session");
        // Waits for a first ping before the surface is built, so the picture has a live value to
        // show. The result is not checked: if none arrives in time, the picture is still taken.
        test::waitUntil([&] { return model.ping.latest().has_value(); });
        gamingShoot(model, language, width,
                    QString::fromUtf8(out) + QStringLiteral("/gaming-live-") + tag +
                        QStringLiteral(".png"));
        // Comes after the picture, so the monitor stays acquired for as long as the surface is on
        // screen.
        model.ping.release("gaming-session");
      }
      {
        // The question before background programs can be closed by force.
        FakeGamingModel model;
        // This scene cannot go through the shared helper, because the switch has to be clicked
        // between showing the surface and taking the picture. It therefore sets the compact flag
        // itself.
        model.compact = width < 1000;
        GamingScreen screen(language);
        auto* surface = screen.show(model, width, 1100);
        if (auto* pause = screen.window->findChild<ToggleWithConsequence*>(
                QStringLiteral("gaming-pause-switch"))) {
          pause->click();
        }
        test::waitUntil([] { return false; }, 400ms);
        const QString path = QString::fromUtf8(out) + QStringLiteral("/gaming-force-close-") + tag +
                             QStringLiteral(".png");
        EXPECT_TRUE(screen.window->grab().save(path)) << path.toStdString();
        // Nothing is switched on: the question is dismissed and its flow ends.
        for (auto* w :
             screen.window->findChildren<QWidget*>(QStringLiteral("gaming-force-close-dialog"))) {
          if (auto* dialog = dynamic_cast<ShellDialog*>(w)) dialog->dismiss();
        }
        // Gives the dismissed question time to finish its flow while the surface still exists, and
        // only then is the surface retired.
        test::waitUntil([] { return false; }, 200ms);
        surface->retire();
      }
    }
  }
}

}  // namespace
}  // namespace lanternwick
