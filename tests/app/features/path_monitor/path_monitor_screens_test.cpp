/*
 * Builds the path trace card, the timeline and the history panel from hand-made runs and checks
 * the state, wording, scale and buttons they show. screenRun supplies small runs for the checks
 * against the fixed time kScreenNow, and screenChildren finds the kit's widgets inside a finished
 * panel. The last test works differently: it uses the real time and the longer screenshotRun, and
 * writes pictures to a folder named by an environment variable, being skipped when that is not
 * set. The widgets need the running QApplication that the last test reaches through qApp.
 */
#include "app/features/path_monitor/ui/path_timeline.h"
#include "app/features/path_monitor/ui/path_trace_card.h"
#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations_lookup.h"
#include "app/l10n/generated/app_localizations.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/metric_column.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/tool_card.h"

#include <gtest/gtest.h>

#include <QAbstractButton>

#include <QApplication>
#include <QDir>
#include <QVBoxLayout>

#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/font_assets.h"
#include "app/ui/kit/lanternwick_tokens.h"

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<AppLocalizations> screenEnglish() {
  return lookupAppLocalizations(AppLocale{"en", "", ""});
}

const DateTime kScreenNow{std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + 12h, true};

// Each pair is a hop's address and its answers, with nullopt for a lost probe. Samples lie one
// second apart from the start of the run, and hops are numbered from 1 in the order given. The age
// decides how long before kScreenNow the run began; it is still running until a test sets endedAt.
std::shared_ptr<PathRun> screenRun(
    std::vector<std::pair<std::optional<std::string>, std::vector<std::optional<double>>>> hops,
    std::chrono::seconds age = 600s) {
  auto run = std::make_shared<PathRun>();
  run->id = "path-1";
  run->target = "203.0.113.10";
  run->startedAt = DateTime{kScreenNow.instant - age, true};
  run->probeMethod = "windows-icmpsendecho2";
  int ttl = 1;
  for (auto& [address, values] : hops) {
    HopSeries series{PathHop{ttl++, address}, {}, {}};
    int t = 0;
    for (const auto& v : values) {
      series.samples.push_back(
          HopSample{DateTime{run->startedAt.instant + std::chrono::seconds(t++), true}, v});
    }
    run->hops.push_back(series);
  }
  // The order icmp, tcp, udp matters: tests reach a series by its index, and the card's columns
  // are checked in the same order.
  run->protocols = {ProtocolSeries{"icmp", ProbeTransport::icmp, {}},
                    ProtocolSeries{"443/tcp", ProbeTransport::tcp, {}},
                    ProtocolSeries{"53/udp", ProbeTransport::udp, {}}};
  return run;
}

// Kit widgets carry no meta-object of their own: found by their C++ type.
template <typename T>
QList<T*> screenChildren(QWidget* root, const QString& name = {}) {
  QList<T*> out;
  // The search goes through QWidget, which has a meta-object, and the cast then keeps only those
  // of the wanted type. Without a name, children of each object name are looked at.
  for (auto* child : root->findChildren<QWidget*>(name)) {
    if (auto* typed = dynamic_cast<T*>(child)) out << typed;
  }
  return out;
}

ToolCard* cardOf(QWidget* widget) {
  auto* card = dynamic_cast<ToolCard*>(widget);
  // ASSERT_TRUE needs a function that returns void, so a wrong widget type is reported with
  // EXPECT_TRUE here.
  EXPECT_TRUE(card);
  return card;
}

TEST(PathTraceCard, FollowsTheMonitorThroughItsStates) {
  const auto s = screenEnglish();
  struct Case {
    const char* name;
    std::shared_ptr<PathRun> run;
    bool tracing;
    ToolCardState state;
  };
  auto failed = screenRun({});
  // A failed trace is represented by a single hop with TTL 0 that carries the target's address. It
  // does have a sample, so it is the TTL that separates this error from an ordinary result.
  failed->hops = {HopSeries{PathHop{0, failed->target}, {HopSample{kScreenNow, 12.0}}, {}}};
  // A run with hops but no samples is still a low sample, and a single answer is enough for a
  // result. While tracing is under way, a run without hops shows as running.
  const std::vector<Case> cases{
      {"idle", nullptr, false, ToolCardState::empty},
      {"tracing", screenRun({}), true, ToolCardState::running},
      {"trace failed", failed, false, ToolCardState::error},
      {"no samples yet", screenRun({{"192.168.1.1", {}}}), false, ToolCardState::lowSample},
      {"result", screenRun({{"192.168.1.1", {1.0}}}), false, ToolCardState::result},
  };
  for (const auto& c : cases) {
    // The inputs are built anew for each case because the card takes them over by move.
    PathTraceCardInputs inputs;
    inputs.run = c.run;
    inputs.tracing = c.tracing;
    inputs.now = kScreenNow;
    inputs.trace = [] {};
    // The widget has no parent, so the unique_ptr is its owner and deletes it at the end of the
    // round.
    std::unique_ptr<QWidget> widget(buildPathTraceCard(*s, std::move(inputs)));
    EXPECT_EQ(cardOf(widget.get())->state(), c.state) << c.name;
  }
  EXPECT_EQ(investigateStatusSentence(*s, failed.get(), kScreenNow),
            "The route could not be traced; only the target is being probed.");
  EXPECT_EQ(investigateStatusSentence(*s, nullptr, kScreenNow), s->deskInvestigatePathEmpty());
  // Without the tracing flag, a run that has no hops yet gets the sentence for too few samples,
  // not the one for an idle monitor.
  EXPECT_EQ(investigateStatusSentence(*s, screenRun({}).get(), kScreenNow),
            s->deskInvestigatePathLowSample());
}

// The link to the fix belongs to a delay inside the user's own network: of these cases only the
// rise at hop 1 offers it. A rise further out, a router that is slow only in its own replies and a
// calm path have nothing there to repair.
TEST(PathTraceCard, VerdictFixLinkAndTransports) {
  const auto s = screenEnglish();
  struct Case {
    const char* name;
    std::vector<std::pair<std::optional<std::string>, std::vector<std::optional<double>>>> hops;
    std::string heading;
    bool fixLink;
  };
  // Hop 1 at 35 ms is over the 30 ms limit. In the second case the jump from 2 to 40 ms is at hop
  // 2. In the third, hop 2 jumps to 60 ms but the target answers in 39, so the router is named as
  // merely slow to reply.
  const std::vector<Case> cases{
      {"local rise that reaches the target",
       {{"192.168.1.1", {35.0}}, {"203.0.113.10", {40.0}}},
       "Latency first rises at hop 1.",
       true},
      {"upstream rise",
       {{"192.168.1.1", {2.0}}, {"203.0.113.10", {40.0}}},
       "Latency first rises at hop 2.",
       false},
      {"a slow router",
       {{"192.168.1.1", {2.0}}, {"100.64.0.1", {60.0}}, {"203.0.113.10", {39.0}}},
       "Hop 2 answers slowly, but the target does not.",
       false},
      {"nothing stands out",
       {{"192.168.1.1", {2.0}}, {"203.0.113.10", {4.0}}},
       "No hop stands out.",
       false},
  };
  for (const auto& c : cases) {
    auto run = screenRun(c.hops);
    // Five lost TCP probes are enough to say that this transport gets no answer, while ICMP and
    // UDP stay without samples.
    run->protocols[1].samples.assign(5, HopSample{kScreenNow, std::nullopt});
    PathTraceCardInputs inputs;
    inputs.run = run;
    inputs.now = kScreenNow;
    inputs.trace = [] {};
    // Declared before the widget, so the flag outlives the button whose callback writes to it.
    bool wentToFix = false;
    inputs.goToFix = [&] { wentToFix = true; };
    std::unique_ptr<QWidget> widget(buildPathTraceCard(*s, std::move(inputs)));
    auto* card = cardOf(widget.get());
    ASSERT_EQ(card->state(), ToolCardState::result) << c.name;
    // The card's own finding is not read back; the same function is applied to the same run and
    // moment to obtain the wording.
    const auto verdict = pathVerdictText(*s, pathFindingOf(*run, kScreenNow));
    EXPECT_EQ(verdict.heading, c.heading) << c.name;
    EXPECT_EQ(card->fixLinkButton() != nullptr, c.fixLink) << c.name;
    if (card->fixLinkButton()) {
      card->fixLinkButton()->click();
      EXPECT_TRUE(wentToFix);
    }
    // A transport that sent 5 probes and got no answer shows a dash, not 100 % loss.
    const auto columns = screenChildren<MetricColumn>(widget.get());
    ASSERT_EQ(columns.size(), 3);
    EXPECT_EQ(columns[1]->shownInterpretation(), QStringLiteral("\u2014"));
    // A transport that has not sent anything yet shows an ellipsis, to set waiting apart from
    // getting no answer.
    EXPECT_EQ(columns[0]->shownInterpretation(), QStringLiteral("\u2026"));
  }
  // The body is put together from where the rise is, whether it carries to the target, and the
  // load test. Without measured rises the last part suggests running one.
  const auto local = pathVerdictText(*s, PathFinding{1, true, {}, {}});
  EXPECT_EQ(local.body,
            "That is your own network: Wi-Fi, the router, or the link to it. The delay carries "
            "through to the target, so your traffic feels it. Run a load test while tracing to see "
            "whether the target slows down with it.");
  // With both rises known, the suggestion gives way to the figures, here 40 ms at the hop against
  // 12 ms at the target.
  const auto compared = pathVerdictText(*s, PathFinding{2, false, 40.0, 12.0});
  EXPECT_EQ(compared.body,
            "That router is slow to reply to probes, which does not delay traffic passing through "
            "it. In the same load test, hop 2 rose 40 ms and the target rose 12 ms.");
}

TEST(PathTimeline, ScaleWindowColoursAndHistory) {
  auto calm = screenRun({{"192.168.1.1", {10.0, 20.0}}});
  // The scale leaves 15 % above the peak and treats the peak as at least 50 ms: 50 * 1.15 = 57.5,
  // although the highest answer is 20. This keeps small jitter from filling the chart.
  EXPECT_DOUBLE_EQ(pathChartYMax(*calm), 57.5);
  // Inserted at the front to keep the samples in order of time. The new peak gives 600 * 1.15 =
  // 690.
  calm->hops[0].samples.insert(calm->hops[0].samples.begin(),
                               HopSample{DateTime{kScreenNow.instant - 2h, true}, 600.0});
  EXPECT_DOUBLE_EQ(pathChartYMax(*calm), 690.0);  // older than the window, still the scale
  // The window covers at most the last hour and does not begin before the run: a run of 600 s
  // starts it at its own beginning, one of 3 h starts it an hour before now.
  EXPECT_EQ(pathWindowStart(*screenRun({}, 600s), kScreenNow).instant, kScreenNow.instant - 600s);
  EXPECT_EQ(pathWindowStart(*screenRun({}, 3h), kScreenNow).instant, kScreenNow.instant - 1h);
  // A run that ended two hours ago shows its own last hour, not the empty hour before now.
  auto ended = screenRun({}, 5h);
  ended->endedAt = DateTime{kScreenNow.instant - 2h, true};
  EXPECT_EQ(pathWindowEnd(*ended, kScreenNow).instant, kScreenNow.instant - 2h);
  EXPECT_EQ(pathWindowStart(*ended, kScreenNow).instant, kScreenNow.instant - 3h);
  auto shortEnded = screenRun({}, 3h);
  shortEnded->endedAt = DateTime{kScreenNow.instant - 2h - 30min, true};
  // The run lasted only half an hour, from 3 h to 2.5 h before now. Its start is the limit, not
  // one hour before its end, which would be 3.5 h before now.
  EXPECT_EQ(pathWindowStart(*shortEnded, kScreenNow).instant, kScreenNow.instant - 3h);
  EXPECT_EQ(pathChartHeight(9), 312);
  EXPECT_EQ(pathChartHeight(4), 220);
  // The colours repeat after eight hops, so hop index 8 looks like index 0.
  EXPECT_EQ(pathHopColor(8), pathHopColor(0));
  EXPECT_EQ(pathHopColor(0), QColor(0x22, 0xD3, 0xEE));

  // A run's length in the language shown, never English units in German or Russian.
  struct Duration {
    const char* language;
    std::chrono::seconds length;
    const char* text;
  };
  // Below a minute only seconds are shown, below an hour minutes and seconds, and from an hour on
  // hours and minutes with the seconds dropped. The smaller unit has two digits: 187 s is 3 * 60 +
  // 7, so "3m 07s". Hours are not turned into days, as 25 h shows.
  const Duration durations[] = {{"en", 59s, "59s"},
                                {"en", 60s, "1m 00s"},
                                {"en", 3h + 4min + 5s, "3h 04m"},
                                {"en", 187s, "3m 07s"},
                                {"de", 59s, "59 s"},
                                {"de", 187s, "3 Min. 07 s"},
                                {"de", 3h + 4min, "3 Std. 04 Min."},
                                {"ru", 0s, "0 с"},
                                {"ru", 187s, "3 мин 07 с"},
                                {"ru", 25h, "25 ч 00 мин"}};
  for (const auto& d : durations) {
    const auto strings = lookupAppLocalizations(AppLocale{d.language, "", ""});
    EXPECT_EQ(pathDuration(*strings, d.length), d.text) << d.language << " " << d.length.count();
  }

  const auto s = screenEnglish();
  // With no runs there is no panel at all, so a caller has to check for null before adding it to a
  // layout.
  EXPECT_EQ(buildPathHistoryPanel(*s, {}), nullptr);
  std::vector<std::shared_ptr<const PathRun>> history;
  // All seven runs have the same start and end times, so only their place in the list can decide
  // which ones are shown.
  for (int i = 0; i < 7; ++i) {
    auto run = screenRun({{"192.168.1.1", {35.0}}});
    run->target = "run-" + std::to_string(i);
    run->endedAt = DateTime{run->startedAt.instant + 75s, true};
    history.push_back(run);
  }
  std::unique_ptr<QWidget> panel(buildPathHistoryPanel(*s, history));
  const auto rows = panel->findChildren<QWidget*>(QStringLiteral("investigate-path-history-run"));
  // At most five runs are listed, taken from the end of the list: run-6 is there and run-1 is not.
  // The list therefore has to be passed with the newest run last.
  ASSERT_EQ(rows.size(), 5);
  const auto texts = screenChildren<StyledText>(panel.get());
  QStringList shown;
  for (auto* t : texts) shown << t->text();
  EXPECT_TRUE(shown.contains(QStringLiteral("run-6")));
  EXPECT_FALSE(shown.contains(QStringLiteral("run-1")));
  EXPECT_TRUE(
      shown.contains(QStringLiteral("1m 15s \u00b7 1 hop \u00b7 Latency first rises at hop 1.")));

  // A row that looks like a button opens its run; the hop count is a plural form.
  std::vector<std::shared_ptr<const PathRun>> opened;
  auto twoHops = screenRun({{"192.168.1.1", {35.0}}, {"203.0.113.10", {40.0}}});
  twoHops->target = "two-hops";
  twoHops->endedAt = DateTime{twoHops->startedAt.instant + 75s, true};
  std::unique_ptr<QWidget> openable(buildPathHistoryPanel(
      *s, {twoHops}, [&](std::shared_ptr<const PathRun> run) { opened.push_back(run); }));
  // With a callback the row is found as a QAbstractButton under the same object name.
  auto* row = openable->findChild<QAbstractButton*>(QStringLiteral("investigate-path-history-run"));
  ASSERT_NE(row, nullptr);
  QStringList twoShown;
  for (auto* t : screenChildren<StyledText>(openable.get())) twoShown << t->text();
  // The list's own contains() would need a whole text to match, and "2 hops" is only a part of the
  // row's line, so the texts are joined first.
  EXPECT_TRUE(twoShown.join(QLatin1Char('|')).contains(QStringLiteral("2 hops")))
      << twoShown.join(QLatin1Char('|')).toStdString();
  row->click();
  ASSERT_EQ(opened.size(), 1u);
  // This compares pointers: the callback has to receive the very run that was passed in, not an
  // equal copy.
  EXPECT_EQ(opened.front(), twoHops);

  // The chart paints a hop without an address, a lost-only hop and marks without failing.
  auto marked = screenRun({{std::nullopt, {}},
                           {"192.168.1.1", {std::nullopt, std::nullopt}},
                           {"203.0.113.10", {5.0, std::nullopt, 7.0}}});
  // The load has no end, as while a load test is still going, and the symptom marks a single
  // moment.
  marked->annotations = {
      PathAnnotation{marked->startedAt, "load", std::nullopt},
      PathAnnotation{DateTime{marked->startedAt.instant + 2s, true}, "symptom", {}}};
  std::unique_ptr<QWidget> timeline(buildPathTimeline(*s, marked, false, kScreenNow));
  timeline->resize(1200, 400);
  QImage image(1200, 400, QImage::Format_ARGB32);
  // Rendering into an image makes the widget paint without being shown. No pixels are compared;
  // what counts is that painting gets through.
  timeline->render(&image);
  const auto addresses =
      screenChildren<StyledText>(timeline.get(), QStringLiteral("investigate-path-hop-address"));
  // The silent hops keep their rows, and the one without an address gets a sentence in its place.
  ASSERT_EQ(addresses.size(), 3);
  EXPECT_EQ(addresses[0]->text(), QStringLiteral("Did not answer the trace"));
}

}  // namespace
}  // namespace lanternwick

namespace lanternwick {
namespace {

// A ten-minute run on five hops with one load test that raises the access link, a marked moment
// and a few lost probes: what the screenshots show.
std::shared_ptr<PathRun> screenshotRun(DateTime now) {
  auto run = std::make_shared<PathRun>();
  run->id = "path-1";
  run->target = "1.1.1.1";
  run->startedAt = DateTime{now.instant - 600s, true};
  run->probeMethod = "windows-icmpsendecho2";
  run->routeChanges = 1;
  const std::vector<std::pair<std::optional<std::string>, double>> hops{{"192.168.1.1", 1.2},
                                                                        {"100.70.0.1", 31.5},
                                                                        {std::nullopt, 0},
                                                                        {"198.51.100.17", 33.4},
                                                                        {"1.1.1.1", 34.1}};
  // The load lasts from 240 to 300 s into the run. The loop below uses the same limits, both
  // inclusive, so the raised answers lie exactly under the mark.
  const DateTime loadFrom{run->startedAt.instant + 240s, true};
  const DateTime loadTo{run->startedAt.instant + 300s, true};
  run->annotations = {PathAnnotation{loadFrom, "load", loadTo},
                      PathAnnotation{DateTime{run->startedAt.instant + 450s, true}, "symptom", {}}};
  int ttl = 1;
  for (const auto& [address, base] : hops) {
    HopSeries series{PathHop{ttl, address}, {}, {}};
    // A hop that did not answer the trace gets no samples, so its base value of 0 is not used.
    if (address) {
      for (int t = 0; t < 600; ++t) {
        const DateTime at{run->startedAt.instant + std::chrono::seconds(t), true};
        const bool loaded = t >= 240 && t <= 300;
        // The remainder gives 0 to 1.6 ms of variation that looks irregular but is the same on
        // each call. Hop 2 at 100 s: (3700 + 22) % 17 = 16, so 31.5 + 1.6 = 33.1 ms.
        const double wobble = ((t * 37 + ttl * 11) % 17) / 10.0;
        // Only hop 2 loses probes, one each 97 s beginning with the first, which makes 7 of 600.
        const bool lost = ttl == 2 && t % 97 == 0;
        // Under load 48 ms are added from hop 2 on, while hop 1 stays flat, so the delay appears
        // to begin behind the router. Hop 2 at 250 s has 31.5 + 0.7 + 48 = 80.2 ms.
        series.samples.push_back(HopSample{
            at, lost ? std::nullopt
                     : std::optional<double>(base + wobble + (loaded && ttl >= 2 ? 48.0 : 0))});
      }
    }
    run->hops.push_back(series);
    // Raised only after the samples are made, since they depend on the TTL of their own hop.
    ++ttl;
  }
  // The ICMP series is a copy of the last hop's samples, so this has to come after the hops are
  // filled.
  run->protocols = {ProtocolSeries{"icmp", ProbeTransport::icmp, run->hops[4].samples},
                    ProtocolSeries{"443/tcp", ProbeTransport::tcp, {}},
                    ProtocolSeries{"53/udp", ProbeTransport::udp, {}}};
  // The other two transports follow the target's answers with a constant extra delay, and a lost
  // probe would stay lost in them too.
  for (const auto& s : run->hops[4].samples) {
    run->protocols[1].samples.push_back(
        HopSample{s.at, s.ms ? std::optional<double>(*s.ms + 3.5) : std::nullopt});
    run->protocols[2].samples.push_back(
        HopSample{s.at, s.ms ? std::optional<double>(*s.ms + 1.1) : std::nullopt});
  }
  return run;
}

TEST(PathMonitorScreenshots, EnglishAndGermanWideAndCompact) {
  const char* out = std::getenv("LANTERNWICK_PATH_SCREENSHOTS");
  if (!out) GTEST_SKIP() << "LANTERNWICK_PATH_SCREENSHOTS names no folder";
  // Fonts and theme are set before the first widget is built, so that sizes and wrapping are
  // measured with them. The font folder is optional.
  if (const char* fonts = std::getenv("LANTERNWICK_SCREENSHOT_FONTS"))
    registerLanternwickFonts(fonts);
  AppTheme::apply(*qApp);
  QDir().mkpath(QString::fromUtf8(out));
  const DateTime now = DateTime::utc(std::chrono::system_clock::now());
  for (const std::string language : {"en", "de"}) {
    const auto s = lookupAppLocalizations(AppLocale{language, "", ""});
    for (const int width : {1280, 720}) {
      const bool compact = width < 1000;
      // The runs are made afresh for each picture and end at the same moment, so the pictures
      // differ only in language and width.
      auto run = screenshotRun(now);
      std::vector<std::shared_ptr<const PathRun>> history;
      for (int i = 0; i < 2; ++i) {
        // The two earlier runs began 10 minutes before a point 3 and 4 hours back, and each ends
        // at that point.
        auto earlier = screenshotRun(DateTime{now.instant - std::chrono::hours(3 + i), true});
        earlier->target = i == 0 ? "8.8.8.8" : "192.168.1.1";
        earlier->endedAt = DateTime{earlier->startedAt.instant + 600s, true};
        history.push_back(earlier);
      }
      PathTraceCardInputs inputs;
      inputs.run = run;
      inputs.compact = compact;
      inputs.now = now;
      inputs.trace = [] {};
      inputs.goToFix = [] {};
      QWidget window;
      window.setObjectName(QStringLiteral("screenshot"));
      // The layout hands the widgets added to it to the window, which deletes them when it goes
      // out of scope at the end of each round.
      auto* layout = new QVBoxLayout(&window);
      layout->setContentsMargins(24, 24, 24, 24);
      auto* status =
          styledText(qs(investigateStatusSentence(*s, run.get(), now)), LanternwickType::verdict());
      layout->addWidget(status);
      layout->addSpacing(14);
      layout->addWidget(buildPathTraceCard(*s, std::move(inputs)));
      layout->addSpacing(14);
      layout->addWidget(buildPathHistoryPanel(*s, history));
      layout->addStretch(1);
      window.resize(width, 900);
      // The window is shown and the events are processed so that styles and layout are settled
      // before the height is measured.
      window.show();
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      // The content's height follows its width (wrapped text, rows that stack when narrow).
      const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                     : window.sizeHint().height();
      // The height is at least 600 and otherwise large enough for the whole content, so nothing is
      // cut off in the picture.
      window.resize(width, std::max({600, needed, window.sizeHint().height()}));
      // The new size has to be worked into the layout before the picture is taken.
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      // The English picture at full width becomes path-trace-en-1280.png, so a later run with the
      // same folder replaces it.
      const QString path = QString::fromUtf8(out) + QStringLiteral("/path-trace-") +
                           QString::fromStdString(language) + QStringLiteral("-") +
                           QString::number(width) + QStringLiteral(".png");
      EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
    }
  }
}

}  // namespace
}  // namespace lanternwick
