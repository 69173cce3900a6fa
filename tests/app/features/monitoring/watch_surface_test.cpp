/*
 * Drives the Watch section, its live incident card and the text and chart helpers behind them
 * against a view model made of plain fields. A test fills the fields, builds the widgets, finds
 * them by object name and compares what they show; pressing a button leaves a word in the model's
 * call list. Changed fields reach the screen only after the model notifies, and rebuilding, layout
 * and deferred deletion then need turns of the event loop. The model has to outlive the surface,
 * and widget pointers have to be looked up again after a rebuild.
 */
#include "app/features/monitoring/ui/watch_surface.h"
#include "app/features/monitoring/alert_texts.h"
#include "app/features/monitoring/ui/live_incident_card.h"
#include "app/features/monitoring/ui/watch_week_chart.h"

#include "app/l10n/app_localizations_lookup.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_preference.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/metric_column.h"
#include "app/ui/kit/surfaces/status_line.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_body.h"
#include "app/ui/kit/surfaces/surface_placeholders.h"
#include "app/ui/kit/surfaces/tool_card.h"
#include "support/cut_texts.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// Loading gives an empty history and saving discards what it is handed, so a monitor on this store
// starts without incidents and tests leave nothing behind for each other.
class MemoryWatchLiveStore final : public LiveIncidentStore {
 public:
  QCoro::Task<LiveIncidentHistory> load() override { co_return LiveIncidentHistory{}; }
  QCoro::Task<void> save(std::vector<LiveIncident>, bool) override { co_return; }
};

// The Watch section's view model as plain fields.
class FakeWatchViewModel final : public ChangeNotifier, public WatchViewModel {
 public:
  // These fields are what the getters below return. Writing one tells no listener, so a test that
  // changes a field under a living surface has to call changed() afterwards.
  bool compact = false;
  std::vector<ConnectionTestResult> history;
  bool monitoring = true;
  std::string target = "8.8.8.8";
  bool alerts = true;
  bool metered = false;
  MonitorUsage usage;
  MonitorReach reach;
  std::vector<std::shared_ptr<const Incident>> incidents;
  MemoryWatchLiveStore liveStore;
  // Built from liveStore and therefore declared after it: members are constructed in this order
  // and destroyed in reverse, so the store exists for the monitor's whole life.
  LiveIncidentMonitor live{liveStore};
  bool feed = true;
  std::optional<SymptomMarker> marker;
  bool saved = true;
  bool retestOpened = true;
  std::optional<WeeklyReport> report;
  bool exporting = false;
  std::optional<std::string> lastPath;
  // Actions in the order they were asked for, as short words with their argument. The setters
  // record here and leave the fields alone, so pressing a switch does not by itself change what
  // the getters report.
  std::vector<std::string> calls;

  void changed() { notifyListeners(); }
  // Both bases take part in listening. The qualified call picks the notifier's own function; an
  // unqualified one would dispatch to this override again and recurse without end.
  ListenerId addListener(Listener listener) override {
    return ChangeNotifier::addListener(std::move(listener));
  }
  void removeListener(ListenerId id) override { ChangeNotifier::removeListener(id); }
  bool compactLayout() const override { return compact; }
  const std::vector<ConnectionTestResult>& connectionHistory() const override { return history; }
  bool monitoringEnabled() const override { return monitoring; }
  QCoro::Task<void> setMonitoringEnabled(bool value) override {
    calls.push_back(value ? "monitoring:on" : "monitoring:off");
    co_return;
  }
  const std::string& livePingTarget() const override { return target; }
  QCoro::Task<void> setLivePingTarget(std::string t) override {
    calls.push_back("target:" + t);
    co_return;
  }
  bool notifyConnectionDegraded() const override { return alerts; }
  void setNotifyConnectionDegraded(bool value) override {
    calls.push_back(value ? "alerts:on" : "alerts:off");
  }
  bool monitorPausedForMeteredConnection() const override { return metered; }
  MonitorUsage monitorUsageThisMonth() const override { return usage; }
  MonitorReach monitorReachThisWeek() const override { return reach; }
  std::vector<std::shared_ptr<const Incident>> watchIncidents() const override { return incidents; }
  // Hands out the real monitor, not a fake one, so a test makes live incidents by recording pings
  // into `live` and the section reads them from there.
  LiveIncidentMonitor* liveIncidentMonitor() override { return &live; }
  bool liveIncidentFeedRunning() const override { return feed; }
  const std::optional<SymptomMarker>& symptomMarker() const override { return marker; }
  bool symptomMarkerSaved() const override { return saved; }
  bool symptomRetestOpened() const override { return retestOpened; }
  QCoro::Task<void> markSymptom() override {
    calls.push_back("mark");
    co_return;
  }
  QCoro::Task<void> clearSymptomMarker() override {
    calls.push_back("clear");
    co_return;
  }
  void openSymptomRetest() override { calls.push_back("retest"); }
  std::optional<WeeklyReport> weeklyReport() const override { return report; }
  bool isExportingWeeklyReport() const override { return exporting; }
  const std::optional<std::string>& lastWeeklyReportPath() const override { return lastPath; }
  QCoro::Task<std::optional<std::string>> exportWeeklyReport() override {
    calls.push_back("export");
    co_return std::nullopt;
  }
  // The permission hangs on the history alone. A test grants it by adding one result and withholds
  // it by leaving the history empty, whatever the weekly report holds.
  bool canExportEvidenceReport() const override { return !history.empty(); }
  QCoro::Task<std::optional<std::vector<std::string>>> exportEvidenceReport() override {
    calls.push_back("evidence");
    co_return savedFile;
  }
  std::optional<std::string> lastError() const override { return error; }
  std::optional<std::string> error;
  QCoro::Task<std::optional<std::vector<std::string>>> exportEvidenceCsv() override {
    calls.push_back("evidence-csv");
    changed();  // the real model notifies, and the section rebuilds before the file is written
    // Delivers the pending deleteLater() requests now, so widgets the rebuild has retired that way
    // are gone before the file names are returned. Code waiting for this export therefore cannot
    // count on the button that started it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    co_return savedFile;
  }
  // What both evidence exports return. Left empty it stands for an export that wrote nothing, and
  // `error` then supplies the reason shown to the user.
  std::optional<std::vector<std::string>> savedFile;
  QCoro::Task<void> explainIncident(std::shared_ptr<const Incident> incident) override {
    // The prefix differs from the one for live incidents below, so a test can tell which of the
    // two logs the explained incident came from.
    calls.push_back("explain:" + incident->id);
    co_return;
  }
  QCoro::Task<void> explainLiveIncident(LiveIncident incident) override {
    calls.push_back("explain-live:" + incident.id);
    co_return;
  }
};

// A missing widget and an empty text both give an empty string. Checks for a beginning or an exact
// text therefore fail plainly when the widget is not there, without a null pointer being followed.
QString watchTextOf(QWidget* root, const QString& name) {
  auto* text = root->findChild<StyledText*>(name);
  return text ? text->text() : QString();
}

// The surface over `model` in a German window `width` pixels wide and 900 high, shown and laid
// out. The model must outlive it.
struct GermanWatch {
  GermanWatch(FakeWatchViewModel& model, int width) {
    // The language is chosen before the scope and the surface are built, so the texts are German
    // from the first build and no language change has to be waited for.
    test::runTask(preference.select("de"));
    new AppLocaleScope(preference, &window);
    auto* layout = new QVBoxLayout(&window);
    surface = new WatchSurface(model, &window);
    layout->addWidget(surface);
    window.resize(width, 900);
    window.show();
    // One turn is not enough: showing the window posts layout work, and a surface on screen builds
    // its later rows in further turns, which post events of their own.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // The order of these members matters. The preference needs the directory's path when it is
  // built; on the way out the window goes first with the surface in it, then the preference, and
  // the directory last.
  test::TempDir dir;
  LanguagePreference preference{dir.path()};
  QWidget window;
  WatchSurface* surface = nullptr;
};

TEST(WatchSurface, WeekStatsAndConsequence) {
  const auto now = DateTime::local(std::chrono::system_clock::now());
  auto result = [&](std::chrono::hours ago, double worst) {
    ConnectionTestResult r;
    r.timestamp = DateTime{now.instant - ago, false};
    r.loadedLatencyDownMs = worst;
    return r;
  };
  // The 500 ms result is eight days old and falls out of the week, which leaves three tests. Both
  // 90 ms readings count as over 80, while the one of exactly 80 does not.
  const auto stats = computeWatchWeekStats(
      {result(24h * 8, 500), result(48h, 90), result(24h, 90), result(2h, 80)}, {}, now);
  EXPECT_EQ(stats.tests, 3);
  EXPECT_EQ(stats.over80, 2);
  EXPECT_EQ(*stats.worstLoadedMs, 90);
  EXPECT_EQ(*stats.worstAt, result(48h, 0).timestamp);  // the older of two equal maxima
  const auto strings = lookupAppLocalizations(AppLocale{"en", "", ""});
  FakeWatchViewModel model;
  // With monitoring off the text is this one sentence, even though the metered flag is set: the
  // pause for a metered connection has no place while nothing is scheduled.
  model.monitoring = false;
  model.metered = true;
  EXPECT_EQ(watchMonitoringConsequence(model, *strings),
            QStringLiteral(
                "Watches your connection on a schedule and records what happened when it breaks."));
  model.monitoring = true;
  // With monitoring on, the month's usage and the metered pause take part too. The text is split
  // at its line breaks, so three parts mean exactly two breaks.
  model.usage = {3, 1, 450'000'000};
  EXPECT_EQ(watchMonitoringConsequence(model, *strings).split(QLatin1Char('\n')).size(), 3);
}

// The subtitle names the start in local time to the millisecond, with three more digits when
// the start has microseconds.
TEST(LiveIncidentCard, TheSubtitleGivesTheStartToTheMillisecond) {
  const auto english = lookupAppLocalizations(AppLocale{"en", "", ""});
  const std::chrono::sys_time<std::chrono::microseconds> base{std::chrono::seconds(1741975509)};
  // The expected text is formatted from the same instant in the machine's own time zone, so the
  // test holds wherever it runs. The fraction is appended by hand below.
  const QString seconds =
      QDateTime::fromSecsSinceEpoch(1741975509).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  LiveIncident incident;
  incident.startedAt = DateTime{base + 120ms, false};
  // 120 ms has no microseconds left over, so three digits are shown. Without an end the incident
  // counts as ongoing.
  EXPECT_EQ(LiveIncidentCard::subtitleFor(incident, *english),
            seconds + QStringLiteral(".120 \u00B7 Ongoing"));
  incident.startedAt = DateTime{base + 120456us, false};
  incident.endedAt = DateTime{base + 5s, false};
  // 120456 microseconds do not fit in whole milliseconds, so all six digits appear. The end five
  // seconds after the base turns the state into recovered.
  EXPECT_EQ(LiveIncidentCard::subtitleFor(incident, *english),
            seconds + QStringLiteral(".120456 \u00B7 Recovered"));
}

TEST(LiveIncidentCard, ListsTheNewestTenAndClears) {
  MemoryWatchLiveStore store;
  LiveIncidentMonitor monitor(store);
  DateTime at = DateTime::local(std::chrono::system_clock::now() - 1h);
  // Moves the shared time forward before it records, so pings follow one another by one second
  // unless a step is given. A failed ping is recorded with a latency of 0.
  auto ping = [&](double ms, bool ok, std::chrono::seconds step = 1s) {
    at.instant += step;
    monitor.record({at, ok ? ms : 0, ok, 0, 0}, "ethernet", "k", false, false, "8.8.8.8");
  };
  for (int i = 0; i < 11; ++i) {
    ping(0, false);
    ping(10, true, 16s);  // a gap interrupts it: eleven separate incidents
  }
  // The second argument says that the feed is not running, so the status line asks for monitoring
  // to be enabled. The incidents recorded earlier are listed all the same.
  LiveIncidentCard card(&monitor, false);
  EXPECT_EQ(watchTextOf(&card, QStringLiteral("watch-live-status")),
            QStringLiteral("Enable connection monitoring to record live incidents."));
  EXPECT_EQ(card.findChildren<QWidget*>(QStringLiteral("watch-live-incident")).size(), 10);
  // The monitor keeps its newest incident at the front, and the order of the list on the card
  // relies on that.
  const auto newest = monitor.incidents().front();
  const auto english = lookupAppLocalizations(AppLocale{"en", "", ""});
  EXPECT_EQ(LiveIncidentCard::titleFor(newest, *english), QStringLiteral("Isolated probe failure"));
  EXPECT_TRUE(LiveIncidentCard::subtitleFor(newest, *english)
                  .endsWith(QStringLiteral(" \u00B7 Interrupted")));
  card.findChild<KitButton*>(QStringLiteral("watch-live-clear"))->click();
  // The click only starts the clearing, and the store behind it is asynchronous. The text for an
  // empty log is waited for, since it need not be there when click() returns.
  ASSERT_TRUE(test::waitUntil(
      [&] { return !watchTextOf(&card, QStringLiteral("watch-live-empty")).isEmpty(); }));
}

// Eleven failed pings a minute apart, each its own incident; the clock's microseconds are kept.
void watchRecordFailures(LiveIncidentMonitor& monitor, int count,
                         std::chrono::minutes startAgo = 60min) {
  // Each round takes 17 seconds: a failure after one second, then an answer 16 seconds later. That
  // gap closes the incident as interrupted, so `count` rounds give `count` incidents. A second
  // call with a smaller `startAgo` adds newer ones after the first.
  DateTime at = DateTime::local(std::chrono::system_clock::now() - startAgo);
  at.instant += std::chrono::microseconds(126608);
  for (int i = 0; i < count; ++i) {
    at.instant += 1s;
    monitor.record({at, 0, false, 0, 0}, "ethernet", "k", false, false, "8.8.8.8");
    at.instant += 16s;
    monitor.record({at, 10, true, 0, 0}, "ethernet", "k", false, false, "8.8.8.8");
  }
}

TEST(WatchSurface, ALiveFailureKeepsTheWeekFromReadingAsClean) {
  FakeWatchViewModel model;
  {
    // This surface lives in its own block and is gone before the failure is recorded, so the next
    // one is built from the new state without any notification.
    WatchSurface surface(model);
    EXPECT_TRUE(watchTextOf(&surface, QStringLiteral("watch-headline"))
                    .startsWith(QStringLiteral("Nothing went wrong this week")));
  }
  // A single failure an hour ago is enough. The headline must keep the two sources apart: the
  // scheduled checks stay without a finding while the live log has one incident, in the singular.
  watchRecordFailures(model.live, 1);
  WatchSurface one(model);
  EXPECT_EQ(watchTextOf(&one, QStringLiteral("watch-headline")),
            QStringLiteral("Scheduled checks found nothing, but the live log recorded 1 incident "
                           "this week."));
  // A fresh model rather than two more failures on the first, so the count is exactly two and the
  // plural is tested.
  FakeWatchViewModel busier;
  watchRecordFailures(busier.live, 2);
  WatchSurface two(busier);
  EXPECT_TRUE(watchTextOf(&two, QStringLiteral("watch-headline"))
                  .contains(QStringLiteral("recorded 2 incidents this week")));
}

TEST(WatchSurface, SpeaksGermanAndShowsTheStartToTheMillisecond) {
  FakeWatchViewModel model;  // outlives the window and the surface in it
  model.usage = {1, 0, 2'000'000};
  watchRecordFailures(model.live, 1);
  GermanWatch shown(model, 1280);
  QWidget& window = shown.window;
  auto* monitoring =
      window.findChild<ToggleWithConsequence*>(QStringLiteral("watch-monitoring-switch"));
  ASSERT_NE(monitoring, nullptr);
  EXPECT_EQ(monitoring->text(), QStringLiteral("Dauer\u00FCberwachung"));
  // A screen reader gets the switch's title and its consequence as one text, so the name starts
  // with the title, a full stop and the first word of the explanation.
  EXPECT_TRUE(
      monitoring->accessibleName().startsWith(QStringLiteral("Dauer\u00FCberwachung. Pr\u00FCft")));
  // The usage holds one check, so the noun must be in the singular. The comma is part of the
  // expected text and shows that further figures follow in the same sentence.
  EXPECT_TRUE(monitoring->accessibleName().contains(QStringLiteral("1 geplante Pr\u00FCfung,")))
      << monitoring->accessibleName().toStdString();
  EXPECT_EQ(watchTextOf(&window, QStringLiteral("watch-live-title")),
            QStringLiteral("Live-Vorfallsprotokoll"));
  // The number in the object name is the row's position among the thresholds: row 0 is the latency
  // alert and row 3 the packet loss alert. Reordering the rows breaks these names.
  EXPECT_EQ(watchTextOf(&window, QStringLiteral("watch-alert-name-0")),
            QStringLiteral("Latenz gestiegen"));
  EXPECT_EQ(watchTextOf(&window, QStringLiteral("watch-alert-name-3")),
            QStringLiteral("Paketverlust erkannt"));
  auto* clear = window.findChild<KitButton*>(QStringLiteral("watch-live-clear"));
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->text(), QStringLiteral("Lokalen Live-Verlauf l\u00F6schen"));
  const auto german = lookupAppLocalizations(AppLocale{"de", "", ""});
  // Taken from the monitor itself, so the title and the subtitle are checked as functions of
  // incident and catalogue, apart from the widgets above.
  const auto incident = model.live.incidents().front();
  EXPECT_EQ(LiveIncidentCard::titleFor(incident, *german),
            QStringLiteral("Einzelner Ping-Ausfall"));
  const QString subtitle = LiveIncidentCard::subtitleFor(incident, *german);
  // "2026-12-15 21:17:24.126608 · Unterbrochen": the milliseconds, and the microseconds kept.
  EXPECT_TRUE(
      QRegularExpression(
          QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})? \u00B7 "))
          .match(subtitle)
          .hasMatch())
      << subtitle.toStdString();
  // The answer came 16 seconds after the failure, and such a gap ends an incident as interrupted,
  // not as recovered.
  EXPECT_TRUE(subtitle.endsWith(QStringLiteral("Unterbrochen"))) << subtitle.toStdString();
}

// The live card's texts, the week's counts and the incident and alert texts in German, the
// numbers with the German decimal sign.
TEST(WatchSurface, LiveCardCountsAndAlertTextsSpeakGerman) {
  FakeWatchViewModel model;
  // A result with nothing but a time in the past week still counts as one measurement, which is
  // what the singular in the status line below needs.
  model.history.push_back(ConnectionTestResult{});
  model.history.back().timestamp = DateTime::local(std::chrono::system_clock::now() - 1h);
  auto incident = std::make_shared<Incident>();
  incident->id = "one";
  incident->startedAt = DateTime::local(std::chrono::system_clock::now() - 2h);
  incident->endedAt = DateTime::local(std::chrono::system_clock::now() - 1h);
  // Two kinds in one incident, so the title has to join both names; the order here is the order
  // expected in the title.
  incident->kinds = {MonitorAlertKind::latencyDegraded, MonitorAlertKind::packetLoss};
  model.incidents = {incident};
  watchRecordFailures(model.live, 1);
  GermanWatch shown(model, 1280);
  QWidget& window = shown.window;
  const auto german = lookupAppLocalizations(AppLocale{"de", "", ""});
  EXPECT_EQ(watchTextOf(&window, QStringLiteral("watch-live-status")),
            QString::fromStdString(german->sentraneLiveWatching()));
  EXPECT_TRUE(watchTextOf(&window, QStringLiteral("watch-live-explanation"))
                  .startsWith(QStringLiteral("Einzelne Spitzen")));
  EXPECT_TRUE(watchTextOf(&window, QStringLiteral("watch-live-shown-note"))
                  .startsWith(QStringLiteral("Die letzten 10")));
  auto* activity = window.findChild<ToggleWithConsequence*>(QStringLiteral("watch-live-activity"));
  ASSERT_NE(activity, nullptr);
  EXPECT_EQ(activity->text(), QString::fromStdString(german->sentraneLiveActivityTitle()));
  auto* copy = window.findChild<KitButton*>(QStringLiteral("watch-live-copy"));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->text(), QStringLiteral("Bericht kopieren"));
  // The recorded incident and the live one: "2 Vorfälle · 1 Messwert diese Woche", not
  // "1 Messwerte".
  auto* status = window.findChild<StatusLine*>(QStringLiteral("watch-status"));
  ASSERT_NE(status, nullptr);
  // The line is compared in lower case because the status line shows its text in capitals. One
  // scheduled incident and one live incident make two, beside the single result in the history.
  EXPECT_TRUE(status->shownText().toLower().contains(
      QStringLiteral("2 vorf\u00E4lle \u00B7 1 messwert diese woche")))
      << status->shownText().toStdString();

  // Each kind gives its own name, joined by a middle dot. An incident without kinds would leave an
  // empty title, so it falls back to a general sentence.
  EXPECT_EQ(incidentTitleIn(*incident, *german), "Latenz gestiegen \u00B7 Paketverlust erkannt");
  EXPECT_EQ(incidentTitleIn(Incident{}, *german), "Verbindungsproblem aufgezeichnet.");
  // Packet loss shows its own value alone; the second figure, 0 here, is not mentioned. The
  // decimal comma and the no-break space before the percent sign come from the German catalogue.
  MonitorAlert loss{MonitorAlertKind::packetLoss, MonitorAlertState::degraded, {}, "", 1.6, 0};
  EXPECT_EQ(alertDetailIn(loss, *german), "1,6\u00A0%");
  MonitorAlert slow{
      MonitorAlertKind::throughputDropped, MonitorAlertState::degraded, {}, "", 12.34, 48};
  // Throughput is given to one decimal on both sides: 12.34 becomes 12,3, and a whole 48 is
  // written 48,0.
  EXPECT_EQ(alertDetailIn(slow, *german), "12,3 Mbps, sonst 48,0 Mbps");
  MonitorAlert rise{
      MonitorAlertKind::latencyDegraded, MonitorAlertState::degraded, {}, "", 40.5, 14.5};
  const auto english = lookupAppLocalizations(AppLocale{"en", "", ""});
  // Latencies are rounded to whole milliseconds with halves going up: 40.5 gives 41 and 14.5 gives
  // 15. Rounding halves to the even neighbour would give 40 and 14.
  EXPECT_EQ(alertDetailIn(rise, *english), "41 ms, usually 15 ms");
  EXPECT_EQ(
      english->sentraneLiveAlertBody(liveIncidentTitleIn(model.live.incidents().front(), *english)),
      "Isolated probe failure. Open Sentrane for evidence and next checks.");
  EXPECT_EQ(
      german->sentraneLiveAlertBody(liveIncidentTitleIn(model.live.incidents().front(), *german)),
      "Einzelner Ping-Ausfall. \u00D6ffnen Sie Sentrane f\u00FCr Belege und n\u00E4chste "
      "Pr\u00FCfungen.");
}

// The incident's cause reading on a German Watch screen is German; the analysis behind it
// keeps its English sentence for the AI doctor's evidence.
TEST(WatchSurface, IncidentCauseReadingSpeaksGerman) {
  FakeWatchViewModel model;
  const auto start = DateTime::local(std::chrono::system_clock::now() - 2h);
  // All samples share the same idle and loaded latency, so packet loss is the one figure that
  // differs between the time before the incident and the time during it.
  auto sample = [&start](std::chrono::seconds offset, double loss) {
    ConnectionTestResult r;
    r.timestamp = DateTime{start.instant + offset, false};
    r.idleLatencyMs = 20;
    r.loadedLatencyDownMs = 30;
    r.packetLossPercent = loss;
    return r;
  };
  auto incident = std::make_shared<Incident>();
  incident->id = "lossy";
  incident->startedAt = start;
  incident->endedAt = DateTime{start.instant + 5min, false};
  incident->kinds = {MonitorAlertKind::packetLoss};
  incident->contextBefore = {sample(-60s, 0)};
  // Two samples with 3 % loss inside the five minutes, against one without loss a minute before
  // the start. That is the contrast from which the analysis draws its weak reading.
  incident->samplesDuring = {sample(30s, 3), sample(90s, 3)};
  model.incidents = {incident};
  model.history = {sample(-60s, 0)};
  GermanWatch shown(model, 900);
  QWidget& window = shown.window;
  auto* block = window.findChild<QWidget*>(QStringLiteral("watch-incident"));
  ASSERT_NE(block, nullptr);
  QStringList texts;
  // Collects the text of each styled widget inside the incident block whatever its name, so the
  // check for leftover English covers the whole block and not just the cause line.
  for (auto* widget : block->findChildren<QWidget*>()) {
    if (auto* text = dynamic_cast<StyledText*>(widget)) texts << text->text();
  }
  const QString expected =
      QStringLiteral("Die Belege sprechen schwach f\u00FCr Ihren Internetanbieter.");
  EXPECT_TRUE(texts.contains(expected)) << texts.join(QStringLiteral(" | ")).toStdString();
  for (const auto& text : texts) {
    EXPECT_FALSE(text.contains(QStringLiteral("evidence"))) << text.toStdString();
  }
  // The same incident analysed directly still gives the English sentence, so the translation
  // happens where the text is shown and not inside the analysis.
  EXPECT_EQ(RootCauseAnalyzer().analyze(*incident).summary(),
            "The evidence weakly suggests internet provider.");
}

// Every cause and confidence reads as one sentence in the catalogue's language.
TEST(WatchTexts, CauseReadingAndNetworkChangeInTheCataloguesLanguage) {
  const auto german = lookupAppLocalizations(AppLocale{"de", "", ""});
  const auto english = lookupAppLocalizations(AppLocale{"en", "", ""});
  // One hypothesis per analysis, with its evidence lists left empty. The sentence must therefore
  // come from the cause and the confidence alone.
  const auto analysis = [](RootCause cause, CauseConfidence confidence) {
    RootCauseAnalysis a;
    a.hypotheses.push_back({cause, confidence, {}, {}});
    return a;
  };
  // The verb carries the confidence: high "points to", medium "suggests", low "weakly suggests".
  // An analysis without a hypothesis names no cause at all, which the first row covers.
  const struct {
    RootCauseAnalysis analysis;
    std::string german;
    std::string english;
  } causes[] = {
      {RootCauseAnalysis{}, "Die Belege reichen nicht, um die Ursache zu nennen.",
       "Not enough evidence to say what caused this."},
      {analysis(RootCause::wifi, CauseConfidence::high), "Die Belege deuten auf das WLAN hin.",
       "The evidence points to Wi-Fi."},
      {analysis(RootCause::routerGateway, CauseConfidence::medium),
       "Die Belege sprechen f\u00FCr den Router.", "The evidence suggests the router."},
      {analysis(RootCause::dns, CauseConfidence::high),
       "Die Belege deuten auf die Namensaufl\u00F6sung (DNS) hin.",
       "The evidence points to name lookups (DNS)."},
      {analysis(RootCause::localCongestion, CauseConfidence::medium),
       "Die Belege sprechen f\u00FCr etwas, das Ihre Verbindung auslastet.",
       "The evidence suggests something using your connection."},
      {analysis(RootCause::localDevice, CauseConfidence::low),
       "Die Belege sprechen schwach f\u00FCr diesen Computer.",
       "The evidence weakly suggests this computer."},
  };
  for (const auto& c : causes) {
    EXPECT_EQ(rootCauseSummaryIn(c.analysis, *german), c.german);
    EXPECT_EQ(rootCauseSummaryIn(c.analysis, *english), c.english);
  }
  // "WiFi" and "wifi" are the same kind whatever the case, so that row reports another network of
  // one kind and not a change of connection. A missing end becomes an unknown network, and with
  // both missing no kind is named.
  const struct {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::string german;
    std::string english;
  } notices[] = {
      {"wifi", "ethernet", "Verbindung gewechselt: von WLAN zu Ethernet.",
       "Connection changed from Wi-Fi to Ethernet."},
      {"WiFi", "wifi", "Lanternwick hat ein anderes WLAN-Netz erkannt.",
       "Lanternwick detected a different Wi-Fi network."},
      {"cellular", std::nullopt, "Verbindung gewechselt: von Mobilfunk zu einem unbekannten Netz.",
       "Connection changed from cellular to an unknown network."},
      {std::nullopt, std::nullopt, "Lanternwick hat ein anderes Netzwerk erkannt.",
       "Lanternwick detected a different network."},
  };
  for (const auto& n : notices) {
    const NetworkChangeNotice notice{{}, n.from, n.to};
    EXPECT_EQ(networkChangeSummaryIn(notice, *german), n.german);
    EXPECT_EQ(networkChangeSummaryIn(notice, *english), n.english);
  }
}

// Only the time and the idle latency are set. A test that needs a loaded latency, samples or
// packet loss adds them to the returned value.
ConnectionTestResult watchResultAt(const DateTime& at, double idle) {
  ConnectionTestResult r;
  r.timestamp = at;
  r.idleLatencyMs = idle;
  return r;
}

// Without an end the incident is still open. The id is the same on each call, so tests that need
// to tell incidents apart have to copy the incident and set their own.
std::shared_ptr<const Incident> watchIncidentAt(const DateTime& start,
                                                std::optional<DateTime> end) {
  auto incident = std::make_shared<Incident>();
  incident->id = "incident-test";
  incident->startedAt = start;
  incident->endedAt = end;
  incident->kinds = {MonitorAlertKind::latencyDegraded};
  return incident;
}

TEST(WatchCharts, TimelineBandsAndAxis) {
  // A fixed UTC Monday 00:00 so the weekday labels do not depend on the machine's zone.
  const DateTime monday{std::chrono::sys_days{std::chrono::year{2026} / 12 / 14}, true};
  auto at = [&](std::chrono::hours h) { return DateTime{monday.instant + h, true}; };
  const QLocale english(QStringLiteral("en"));
  const QLocale german(QStringLiteral("de"));
  // Bands are fractions of the time between the first and the last test, so 0 is the first test
  // and 1 the last. An end beyond 1 is allowed here.
  struct Case {
    const char* name;
    std::vector<ConnectionTestResult> results;
    std::vector<std::shared_ptr<const Incident>> incidents;
    const QLocale* locale;
    std::vector<std::pair<double, double>> bands;
    std::vector<std::string> labels;
  };
  // In the first case the tests span 72 hours: an incident from hour 18 to 36 becomes 0.25 to 0.5.
  // The axis has four marks a third of the span apart, so 30 hours give marks at hours 0, 10, 20
  // and 30, the last already on Tuesday.
  const std::vector<Case> cases = {
      {"closed and open incidents over three days",
       {watchResultAt(at(0h), 10), watchResultAt(at(24h), 30), watchResultAt(at(72h), 20)},
       {watchIncidentAt(at(18h), at(36h)), watchIncidentAt(at(54h), std::nullopt)},
       &english,
       {{0.25, 0.5}, {0.75, 96.0 / 72.0}},  // the open one runs to now (unclamped)
       {"MON", "TUE", "WED", "THU"}},
      {"German weekday names",
       {watchResultAt(at(0h), 10), watchResultAt(at(72h), 20)},
       {},
       &german,
       {},
       {"MO.", "DI.", "MI.", "DO."}},
      {"six hours: the marks are times",
       {watchResultAt(at(0h), 10), watchResultAt(at(6h), 20)},
       {},
       &german,
       {},
       {"00:00", "02:00", "04:00", "06:00"}},
      {"two days: weekday and time",
       {watchResultAt(at(0h), 10), watchResultAt(at(30h), 20)},
       {},
       &german,
       {},
       {"MO. 00:00", "MO. 10:00", "MO. 20:00", "DI. 06:00"}},
      {"two tests at one moment: bands collapse to 0",
       {watchResultAt(at(5h), 10), watchResultAt(at(5h), 12)},
       {watchIncidentAt(at(1h), at(9h))},
       nullptr,
       {{0, 0}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The current time is fixed at hour 96, a day after the latest test in the table. The open
    // incident from hour 54 runs to it, hence its end of 96/72.
    const auto data = watchTimelineData(c.results, c.incidents, at(96h), c.locale);
    // One value per test and in the same order, taken from the idle latency; this also holds when
    // two tests share one moment.
    ASSERT_EQ(data.values.size(), c.results.size());
    EXPECT_EQ(data.values.front(), c.results.front().idleLatencyMs);
    ASSERT_EQ(data.bands.size(), c.bands.size());
    for (std::size_t i = 0; i < c.bands.size(); ++i) {
      EXPECT_DOUBLE_EQ(data.bands[i].start, c.bands[i].first);
      EXPECT_DOUBLE_EQ(data.bands[i].end, c.bands[i].second);
    }
    std::vector<std::string> labels;
    for (const auto& label : data.axisLabels) labels.push_back(label.toStdString());
    EXPECT_EQ(labels, c.labels);
  }
}

TEST(WatchCharts, ReportStatsOverThePeriod) {
  // Local noon, so that tests minutes apart never straddle midnight.
  const auto noon = QDateTime(QDate(2026, 12, 10), QTime(12, 0)).toMSecsSinceEpoch();
  const DateTime end{
      std::chrono::sys_time<std::chrono::microseconds>(std::chrono::milliseconds(noon)), false};
  WeeklyReport report;
  report.periodStart = DateTime{end.instant - std::chrono::hours(24 * 7), false};
  report.periodEnd = end;
  report.tests = 2;
  // `n` sets how many idle and how many loaded samples a result has, so the expected total is
  // twice the sum over the counted results. The 50 combined samples would show at once if they
  // were added.
  auto result = [&](std::chrono::minutes ago, double idle, double loaded, std::size_t n) {
    auto r = watchResultAt(DateTime{end.instant - ago, false}, idle);
    r.loadedLatencyDownMs = loaded;
    r.idleSamplesMs.assign(n, idle);
    r.loadedDownSamplesMs.assign(n, loaded);
    r.loadedCombinedSamplesMs.assign(50, loaded);  // not counted
    return r;
  };
  const std::vector<ConnectionTestResult> history = {
      result(std::chrono::hours(24 * 8), 10, 500, 9),  // before the period
      result(2min, 10, 70, 3), result(1min, 10, 110, 2)};
  const std::vector<std::shared_ptr<const Incident>> incidents = {
      watchIncidentAt(DateTime{end.instant - std::chrono::hours(24 * 8), false}, std::nullopt),
      watchIncidentAt(DateTime{end.instant - 30min, false}, DateTime{end.instant - 5min, false})};
  // Two results lie in the period, with 3 + 3 and 2 + 2 samples: ten. The week from noon to noon
  // touches eight calendar days and both tests are on the last, which leaves seven without one.
  const auto stats = computeWatchReportStats(history, incidents, report, end);
  EXPECT_EQ(stats.results.size(), 2u);
  EXPECT_EQ(stats.samples, 10);
  EXPECT_EQ(stats.gapDays, 7);           // both tests on one of the eight calendar days walked
  // The closed incident ran from 30 to 5 minutes before the end: 25 minutes.
  EXPECT_EQ(stats.degradedMinutes, 25);  // the open incident from before the period is left out
  ASSERT_EQ(stats.incidents.size(), 1u);
  // The rises are 70 - 10 and 110 - 10. With an even number of values the median is the mean of
  // the middle two, here 80.
  EXPECT_DOUBLE_EQ(*stats.medianRiseMs, (60.0 + 100.0) / 2);
}

// The section's monitor goes by its name on the section and elsewhere: whatever the body under
// the headline says, it first says what Sentrane is, in every language.
TEST(WatchSurface, TheBodyIntroducesSentraneInEachLanguage) {
  const auto now = DateTime::local(std::chrono::system_clock::now());
  struct Language {
    const char* code;
    const char* introduction;
  };
  const Language languages[] = {
      {"en", "Sentrane is Lanternwick's scheduled monitor. "},
      {"de", "Sentrane ist die geplante \u00DCberwachung von Lanternwick. "},
      {"ru",
       "Sentrane \u2014 \u043F\u043B\u0430\u043D\u043E\u0432\u044B\u0439 "
       "\u043C\u043E\u043D\u0438\u0442\u043E\u0440 Lanternwick. "},
  };
  struct State {
    const char* name;
    bool monitoring;
    int tests;
    int incidents;
  };
  // The states are chosen so that the body's wording differs: monitoring off, a first check, a
  // week without findings and a week with an incident. The introduction has to survive in all of
  // them.
  const State states[] = {{"not watching", false, 0, 0},
                          {"one check so far", true, 1, 0},
                          {"clean week", true, 3, 0},
                          {"incidents", true, 3, 1}};
  for (const auto& language : languages) {
    test::TempDir dir;
    LanguagePreference preference(dir.path());
    test::runTask(preference.select(language.code));
    for (const auto& state : states) {
      SCOPED_TRACE(std::string(language.code) + ": " + state.name);
      FakeWatchViewModel model;
      model.monitoring = state.monitoring;
      // One, eight and fifteen hours ago, so that up to three tests all lie within the current
      // week.
      for (int i = 0; i < state.tests; ++i) {
        model.history.push_back(
            watchResultAt(DateTime{now.instant - std::chrono::hours(7 * i + 1), false}, 15));
      }
      for (int i = 0; i < state.incidents; ++i) {
        model.incidents.push_back(watchIncidentAt(DateTime{now.instant - 300min, false},
                                                  DateTime{now.instant - 280min, false}));
      }
      QWidget window;
      new AppLocaleScope(preference, &window);
      auto* layout = new QVBoxLayout(&window);
      auto* surface = new WatchSurface(model, &window);
      layout->addWidget(surface);
      // Read straight after construction: the window is never shown here, and no event has to be
      // processed before the body's text is there.
      const QString body = watchTextOf(surface, QStringLiteral("watch-body"));
      EXPECT_TRUE(body.startsWith(QString::fromUtf8(language.introduction))) << body.toStdString();
      // The text must be longer than the introduction, so a body that says nothing beyond it would
      // fail.
      EXPECT_GT(body.size(), QString::fromUtf8(language.introduction).size());
    }
  }
}

// What the report holds and where earlier ones are, said to the user in each language: nothing
// about the program's build.
TEST(WatchSurface, TheReportNotesSpeakToTheUserInEachLanguage) {
  const auto now = DateTime::local(std::chrono::system_clock::now());
  struct Language {
    const char* code;
    const char* contents;
    const char* earlier;
    const char* build;
  };
  // For each language the two notes that must appear word for word, then the start of a phrase
  // about the program's build that must not appear in any text.
  const Language languages[] = {
      {"en", "Every report covers these six lines for the last seven days.",
       "Only the latest export is listed here; earlier reports stay wherever you saved them.",
       "This build"},
      {"de", "Jeder Bericht enthält diese sechs Angaben für die letzten sieben Tage.",
       "Hier steht nur der neueste Export; frühere Berichte bleiben dort, wo Sie sie "
       "gespeichert haben.",
       "Diese Version"},
      {"ru", "Каждый отчёт содержит эти шесть пунктов за последние семь дней.",
       "Здесь указан только последний экспорт; более ранние отчёты остаются там, куда вы их "
       "сохранили.",
       "Эта версия"},
  };
  for (const auto& language : languages) {
    SCOPED_TRACE(language.code);
    test::TempDir dir;
    LanguagePreference preference(dir.path());
    test::runTask(preference.select(language.code));
    FakeWatchViewModel model;
    for (int i = 0; i < 3; ++i) {
      model.history.push_back(
          watchResultAt(DateTime{now.instant - std::chrono::hours(7 * i + 1), false}, 15));
    }
    // The note about earlier reports belongs to the latest export, so a path is set. No weekly
    // report is given: neither note depends on one.
    model.lastPath = "/home/me/report.html";
    QWidget window;
    new AppLocaleScope(preference, &window);
    auto* layout = new QVBoxLayout(&window);
    auto* surface = new WatchSurface(model, &window);
    layout->addWidget(surface);
    QStringList texts;
    // Texts are gathered from the whole surface and compared as complete strings, so a note with
    // anything added to it would not match.
    for (auto* widget : surface->findChildren<QWidget*>()) {
      if (auto* text = dynamic_cast<StyledText*>(widget)) texts << text->text();
    }
    EXPECT_TRUE(texts.contains(QString::fromUtf8(language.contents)))
        << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(texts.contains(QString::fromUtf8(language.earlier)))
        << texts.join(QLatin1Char('|')).toStdString();
    for (const QString& text : texts) {
      EXPECT_FALSE(text.contains(QString::fromUtf8(language.build))) << text.toStdString();
    }
  }
}

TEST(WatchSurface, HeroChartRangeAndWeekChart) {
  const auto now = DateTime::local(std::chrono::system_clock::now());
  // Each time is counted back from the one `now` taken above, so the distances between tests and
  // incidents are exact however long the test runs.
  auto ago = [&](std::chrono::minutes m) { return DateTime{now.instant - m, false}; };
  FakeWatchViewModel model;
  {
    struct Case {
      const char* name;
      bool monitoring;
      int incidents;
      const char* status;
      const char* headlineStart;
    };
    const Case cases[] = {
        {"not watching", false, 0, "Not watching", "Sentrane isn't watching"},
        {"clean week", true, 0, "Watching", "Nothing went wrong this week"},
        {"one incident", true, 1, "Needs attention", "20 minutes went wrong this week, and"},
        {"three incidents", true, 3, "Needs attention",
         "60 minutes went wrong this week, across 3"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      model.monitoring = c.monitoring;
      model.incidents.clear();
      // Each incident lasts 20 minutes: 300 to 280 minutes ago, then 240 to 220 and 180 to 160.
      // They do not overlap, so one gives 20 minutes in the headline and three give 60.
      for (int i = 0; i < c.incidents; ++i) {
        model.incidents.push_back(watchIncidentAt(ago(std::chrono::minutes(300 - 60 * i)),
                                                  ago(std::chrono::minutes(280 - 60 * i))));
      }
      WatchSurface surface(model);
      auto* status = surface.findChild<StatusLine*>(QStringLiteral("watch-status"));
      ASSERT_NE(status, nullptr);
      // The expected word is raised to capitals because that is how the status line shows its
      // text.
      EXPECT_TRUE(status->shownText().startsWith(QString::fromUtf8(c.status).toUpper()))
          << status->shownText().toStdString();
      EXPECT_TRUE(watchTextOf(&surface, QStringLiteral("watch-headline"))
                      .startsWith(QString::fromUtf8(c.headlineStart)))
          << watchTextOf(&surface, QStringLiteral("watch-headline")).toStdString();
      EXPECT_EQ(surface.findChild<MetricColumn*>(QStringLiteral("watch-worst-minute"))
                    ->shownInterpretation(),
                QStringLiteral("Not measured yet."));  // no test this week
      // The detail keeps the two most recent incidents.
      EXPECT_EQ(surface.findChildren<QWidget*>(QStringLiteral("watch-incident")).size(),
                std::min(c.incidents, 2));
    }
  }
  // From here the model has one open incident and two tests, three days and one hour old. Only the
  // newer test gets a loaded latency, so 95 ms is both the worst reading and the only one above
  // 80.
  model.incidents = {watchIncidentAt(ago(300min), std::nullopt)};
  model.history = {watchResultAt(ago(std::chrono::minutes(3 * 24 * 60)), 12),
                   watchResultAt(ago(60min), 18)};
  model.history[1].loadedLatencyDownMs = 95;
  auto surface = std::make_unique<WatchSurface>(model);
  auto* worst = surface->findChild<MetricColumn*>(QStringLiteral("watch-worst-minute"));
  EXPECT_EQ(worst->data().value, QStringLiteral("95"));
  EXPECT_TRUE(worst->shownInterpretation().endsWith(
      QStringLiteral(". The only reading this week above 80 ms.")))
      << worst->shownInterpretation().toStdString();
  // Looked up anew on each use, since a change of range or a notification may put another widget
  // in its place, even one of another type under the same name.
  auto chart = [&] { return surface->findChild<QWidget*>(QStringLiteral("watch-latency-chart")); };
  ASSERT_NE(dynamic_cast<TimelineChart*>(chart()), nullptr);  // two tests this week
  // The incident has no end yet, but it still has to be drawn as a band on the chart.
  EXPECT_EQ(dynamic_cast<TimelineChart*>(chart())->data().bands.size(), 1u);
  EXPECT_NE(dynamic_cast<DashedPlaceholder*>(
                surface->findChild<QWidget*>(QStringLiteral("watch-week-chart"))),
            nullptr);  // no weekly report yet
  auto rise = [&] {
    return surface->findChild<MetricColumn*>(QStringLiteral("watch-report-rise"));
  };
  EXPECT_FALSE(rise()->data().value.has_value());  // no report: an em dash
  // The pills come in the order of their ranges, and the second is selected at the start. That is
  // why the two tests of the past week are charted first.
  const auto pills = surface->findChildren<WatchRangePill*>(QStringLiteral("watch-range-pill"));
  ASSERT_EQ(pills.size(), 3);
  EXPECT_EQ(pills[0]->text(), QStringLiteral("24H"));
  EXPECT_TRUE(pills[1]->selected());
  // Of the two tests only the one from an hour ago lies within the last day, and a line needs two
  // points.
  pills[0]->click();  // one test in the last day: the placeholder
  EXPECT_TRUE(pills[0]->selected());
  EXPECT_FALSE(pills[1]->selected());
  EXPECT_NE(dynamic_cast<DashedPlaceholder*>(chart()), nullptr);
  EXPECT_EQ(surface->chartRange(), WatchRange::day);
  // A notification rebuilds the section; the range stays and the report's chart appears.
  WeeklyReport report;
  report.periodStart = DateTime{now.instant - std::chrono::hours(24 * 7), false};
  report.periodEnd = now;
  report.tests = 2;
  model.report = report;
  model.changed();
  // The rebuild after the notification is not immediate, so the new chart is waited for. The cast
  // is part of the condition because the placeholder bears the same name.
  ASSERT_TRUE(test::waitUntil([&] {
    return dynamic_cast<TimelineChart*>(
               surface->findChild<QWidget*>(QStringLiteral("watch-week-chart"))) != nullptr;
  }));
  // Still the placeholder: the rebuild kept the range of one day. Had it gone back to the week,
  // the two tests would be charted again.
  EXPECT_NE(dynamic_cast<DashedPlaceholder*>(chart()), nullptr);
  EXPECT_TRUE(rise()->data().value.has_value());
  // The pills are searched for again, because the pointers held from before the rebuild may belong
  // to deleted widgets.
  EXPECT_TRUE(
      surface->findChildren<WatchRangePill*>(QStringLiteral("watch-range-pill"))[0]->selected());
  // The surface goes first; later notifications reach nothing.
  surface.reset();
  // The destroyed surface must have taken its listener with it. One left behind would now be
  // called for an object that no longer exists.
  model.changed();
  QCoreApplication::processEvents();
}

// The reports hero without a report says that a weekly median needs three tests; one test
// already makes a (preliminary) report, marked with "*" and its note.
TEST(WatchSurface, ReportsHeroWithoutAReportAndWithOneTest) {
  const auto now = DateTime::local(std::chrono::system_clock::now());
  auto shown = [](const QWidget& root) {
    QStringList all;
    for (auto* w : root.findChildren<QWidget*>()) {
      if (auto* t = dynamic_cast<StyledText*>(w)) all << t->text();
    }
    return all;
  };
  {
    // An empty model has no report, so the hero explains what is still needed and must not speak
    // of figures that are not there.
    FakeWatchViewModel model;
    WatchSurface surface(model);
    const auto texts = shown(surface);
    EXPECT_TRUE(texts.contains(
        QStringLiteral("Run a few more tests this week and a report will build itself.")));
    EXPECT_TRUE(texts.contains(QStringLiteral(
        "At least three tests this week are needed before a weekly median means anything.")));
    EXPECT_FALSE(texts.contains(QStringLiteral(
        "Every figure below links back to the tests and incidents it was built from.")));
  }
  {
    FakeWatchViewModel model;
    model.history.push_back(
        watchResultAt(DateTime{now.instant - std::chrono::hours(1), false}, 15));
    // The report is made by the real function from a single test and not filled in by hand, so
    // this also checks that one test is enough to get a report.
    model.report = weeklyReportFrom(model.history, {}, {}, now);
    ASSERT_TRUE(model.report);
    WatchSurface surface(model);
    const auto texts = shown(surface);
    // The asterisk at the end of the headline is what marks the report as preliminary; the text is
    // compared whole, so losing the mark fails the test.
    EXPECT_TRUE(texts.contains(
        QStringLiteral("A week of evidence, in the language a support desk can't argue with.*")));
    EXPECT_TRUE(texts.contains(QStringLiteral(
        "Every figure below links back to the tests and incidents it was built from.")));
    EXPECT_FALSE(texts.contains(QStringLiteral(
        "At least three tests this week are needed before a weekly median means anything.")));
  }
}

// The reports hero's raw export is the evidence report of the whole history: it follows the view
// model's permission alone (a weekly report is not needed) and calls the export with no period.
TEST(WatchSurface, ReportsHeroRawExportFollowsTheEvidencePermission) {
  const auto now = DateTime::local(std::chrono::system_clock::now());
  struct Case {
    const char* name;
    int tests;
    bool weeklyReport;
    bool enabled;
  };
  // The middle row separates the two conditions: a test without a weekly report must already
  // enable the button. Tying the button to the report would pass the other rows and fail this one.
  const Case cases[] = {
      {"no test at all", 0, false, false},
      {"one test, no weekly report", 1, false, true},
      {"a weekly report", 3, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWatchViewModel model;
    for (int i = 0; i < c.tests; ++i) {
      model.history.push_back(
          watchResultAt(DateTime{now.instant - std::chrono::hours(1 + i), false}, 15));
    }
    if (c.weeklyReport) {
      WeeklyReport report;
      report.periodStart = DateTime{now.instant - std::chrono::hours(24 * 7), false};
      report.periodEnd = now;
      report.tests = c.tests;
      model.report = report;
    }
    WatchSurface surface(model);
    auto* csv = surface.findChild<KitButton*>(QStringLiteral("watch-export-csv"));
    ASSERT_NE(csv, nullptr);
    EXPECT_EQ(csv->text(), QStringLiteral("Export raw CSV"));
    // The button has to carry an icon besides its text, in the disabled state too.
    EXPECT_FALSE(csv->icon().isNull());
    EXPECT_EQ(csv->isEnabled(), c.enabled);
    csv->click();
    // An enabled button must lead to exactly one CSV export, a disabled one to none, although both
    // are pressed in the same way.
    EXPECT_TRUE(test::waitUntil([&] {
      return std::count(model.calls.begin(), model.calls.end(), "evidence-csv") ==
             (c.enabled ? 1 : 0);
    }));
    // The CSV button writes the CSV alone.
    EXPECT_EQ(std::count(model.calls.begin(), model.calls.end(), "evidence"), 0);
    // Pressing it never starts the weekly export.
    EXPECT_EQ(std::count(model.calls.begin(), model.calls.end(), "export"), 0);
  }
}

// The surface in a window of the given height, shown and laid out.
struct ShownWatch {
  explicit ShownWatch(FakeWatchViewModel& model, int height = 500) {
    auto* layout = new QVBoxLayout(&window);
    // Without margins the surface gets the full 1280 pixels, and the low default height makes sure
    // there is something to scroll.
    layout->setContentsMargins(0, 0, 0, 0);
    surface = new WatchSurface(model, &window);
    layout->addWidget(surface);
    window.resize(1280, height);
    window.show();
    settle();
  }
  // Rebuilding, layout and the rows built in later turns each post new events, so one turn would
  // leave work undone. Tests call this after each change to the model.
  static void settle() {
    for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
  }
  // Searched for on each call, and null when there is no body by that name.
  QScrollBar* bar() const {
    auto* body = window.findChild<SurfaceBody*>(QStringLiteral("watch-body-scroll"));
    return body ? body->verticalScrollBar() : nullptr;
  }
  QWidget window;
  WatchSurface* surface = nullptr;
};

TEST(WatchSurface, ANotificationKeepsTheScrollPositionAndTheOpenReport) {
  FakeWatchViewModel model;
  watchRecordFailures(model.live, 3);
  ShownWatch shown(model);
  // A scroll bar cuts a value to its maximum. Waiting until the page reaches beyond 600 makes sure
  // the position set below really is 600 and not a smaller one.
  ASSERT_TRUE(test::waitUntil([&] { return shown.bar()->maximum() > 600; }));
  auto tiles = shown.window.findChildren<QWidget*>(QStringLiteral("watch-live-incident"));
  ASSERT_EQ(tiles.size(), 3);
  // The user opens the second incident's report and scrolls down to read it.
  tiles[1]->findChild<InlineRowAction*>()->click();
  ShownWatch::settle();
  ASSERT_TRUE(tiles[1]->findChild<QWidget*>(QStringLiteral("watch-live-report"))->isVisible());
  shown.bar()->setValue(600);
  // Kept only to compare addresses after the notification. The card may be deleted by then, so
  // this pointer must not be followed.
  const QWidget* card = shown.window.findChild<QWidget*>(QStringLiteral("watch-live-incidents"));

  // The controller notifies with a new test and the feed stopped: the rows showing them are
  // built anew, the card with the open report among them.
  model.history.push_back(
      watchResultAt(DateTime::local(std::chrono::system_clock::now() - 5min), 14));
  model.feed = false;
  model.changed();
  ShownWatch::settle();
  // First proves that the card really was replaced; otherwise the kept position and the open
  // report would show nothing about a rebuild.
  ASSERT_NE(shown.window.findChild<QWidget*>(QStringLiteral("watch-live-incidents")), card);
  EXPECT_EQ(shown.bar()->value(), 600);
  // The earlier tiles went with the old card, so the list is fetched again before it is used.
  tiles = shown.window.findChildren<QWidget*>(QStringLiteral("watch-live-incident"));
  ASSERT_EQ(tiles.size(), 3);
  // Visibility is asked relative to the tile, which tells whether the report itself is hidden,
  // regardless of whether the widgets around it are on screen.
  EXPECT_FALSE(
      tiles[0]->findChild<QWidget*>(QStringLiteral("watch-live-report"))->isVisibleTo(tiles[0]));
  EXPECT_TRUE(
      tiles[1]->findChild<QWidget*>(QStringLiteral("watch-live-report"))->isVisibleTo(tiles[1]));

  // A new live incident rebuilds the card: the open report follows its incident down the list.
  const QString opened = tiles[1]->findChild<QLabel*>(QStringLiteral("watch-live-report"))->text();
  // The first three incidents began about an hour ago, this one half an hour ago. It is the newest
  // and goes to the top, which moves the opened incident from second to third place.
  watchRecordFailures(model.live, 1, 30min);
  ShownWatch::settle();
  tiles = shown.window.findChildren<QWidget*>(QStringLiteral("watch-live-incident"));
  ASSERT_EQ(tiles.size(), 4);
  int open = 0;
  // The open report is recognised by its text and not by its position, since the position has just
  // changed. Counting makes sure that no second tile was opened.
  for (QWidget* tile : tiles) {
    auto* report = tile->findChild<QLabel*>(QStringLiteral("watch-live-report"));
    if (report->isVisibleTo(tile)) {
      ++open;
      EXPECT_EQ(report->text(), opened);
    }
  }
  EXPECT_EQ(open, 1);
  EXPECT_EQ(shown.bar()->value(), 600);
}

TEST(WatchSurface, ANotificationRebuildsOnlyTheRowsWhoseFiguresChanged) {
  FakeWatchViewModel model;
  model.history = {watchResultAt(DateTime::local(std::chrono::system_clock::now() - 60min), 12)};
  ShownWatch shown(model);
  auto* body = shown.window.findChild<SurfaceBody*>(QStringLiteral("watch-body-scroll"));
  ASSERT_NE(body, nullptr);
  // Takes the widget of each row. An unchanged pointer means the row was kept, a different one
  // that it was built again.
  auto rowsNow = [body] {
    std::vector<QWidget*> rows;
    for (const auto& row : body->rows()) rows.push_back(row.child);
    return rows;
  };
  const auto before = rowsNow();
  ASSERT_EQ(before.size(), 9u);
  // Marking a moment changes the marked-moments card alone.
  model.marker = SymptomMarker{DateTime::local(std::chrono::system_clock::now()), {}};
  model.changed();
  ShownWatch::settle();
  ASSERT_EQ(shown.window.findChild<SurfaceBody*>(QStringLiteral("watch-body-scroll")), body);
  const auto after = rowsNow();
  // Stops before the last row: all the others must be the same widgets as before, and the index
  // names the one that was rebuilt without need.
  for (std::size_t i = 0; i + 1 < after.size(); ++i) EXPECT_EQ(after[i], before[i]) << i;
  EXPECT_NE(after.back(), before.back());
  EXPECT_EQ(dynamic_cast<ToolCard*>(after.back())->state(), ToolCardState::result);
  // A switch turned elsewhere shows at once.
  model.monitoring = false;
  model.changed();
  ShownWatch::settle();
  EXPECT_TRUE(watchTextOf(&shown.window, QStringLiteral("watch-headline"))
                  .startsWith(QStringLiteral("Sentrane isn't watching")));
  EXPECT_FALSE(
      shown.window.findChild<ToggleWithConsequence*>(QStringLiteral("watch-monitoring-switch"))
          ->value());
}

// The rows of a body by their names, and how many of them are stand-ins still.
std::vector<QString> watchRowNames(const SurfaceBody* body) {
  std::vector<QString> names;
  for (const auto& row : body->rows()) names.push_back(row.child->objectName());
  return names;
}

// Opened in a window on screen, the section shows its first rows at once and builds the others
// on the next turns; it ends as the section built whole, and a notification meanwhile is shown.
TEST(WatchSurface, OpenedOnScreenItBuildsItsRowsInTurnsAndEndsAsBuiltWhole) {
  FakeWatchViewModel model;
  model.history = {watchResultAt(DateTime::local(std::chrono::system_clock::now() - 60min), 12)};
  WatchSurface whole(model);
  const auto* wholeBody = whole.findChild<SurfaceBody*>(QStringLiteral("watch-body-scroll"));
  ASSERT_NE(wholeBody, nullptr);
  const auto expected = watchRowNames(wholeBody);
  ASSERT_EQ(std::count(expected.begin(), expected.end(), QStringLiteral("watch-row-pending")), 0);

  for (const bool notifyMeanwhile : {false, true}) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(1280, 720);
    // The window is shown before the surface is created in it; being on screen is what makes the
    // surface build in turns.
    window.show();
    auto* surface = new WatchSurface(model, &window);
    layout->addWidget(surface);
    auto* body = window.findChild<SurfaceBody*>(QStringLiteral("watch-body-scroll"));
    ASSERT_NE(body, nullptr);
    auto first = watchRowNames(body);
    ASSERT_EQ(first.size(), expected.size());
    EXPECT_EQ(first[0], expected[0]);
    EXPECT_EQ(first[1], expected[1]);
    EXPECT_EQ(first.back(), QStringLiteral("watch-row-pending"));
    if (notifyMeanwhile) {
      model.marker = SymptomMarker{DateTime::local(std::chrono::system_clock::now()), {}};
      model.changed();
    }
    ASSERT_TRUE(test::waitUntil([&] {
      const auto names = watchRowNames(body);
      return std::count(names.begin(), names.end(), QStringLiteral("watch-row-pending")) == 0;
    }));
    EXPECT_EQ(window.findChild<SurfaceBody*>(QStringLiteral("watch-body-scroll")), body);
    EXPECT_EQ(watchRowNames(body), expected) << notifyMeanwhile;
    const auto* marked = dynamic_cast<ToolCard*>(body->rows().back().child);
    ASSERT_NE(marked, nullptr);
    // The card shows a result exactly in the pass that set a marker, and stays empty in the other.
    EXPECT_EQ(marked->state() == ToolCardState::result, notifyMeanwhile);
    model.marker.reset();
  }
}

TEST(WatchSurface, ThresholdRowsCarryTheirIcons) {
  FakeWatchViewModel model;
  WatchSurface surface(model);
  auto* thresholds = surface.findChild<QWidget*>(QStringLiteral("watch-thresholds"));
  ASSERT_NE(thresholds, nullptr);
  QList<QImage> seen;
  // The five rows are addressed by the number in their name, so a row left out or named
  // differently fails here.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    auto* icon = thresholds->findChild<QLabel*>(QStringLiteral("watch-alert-icon-%1").arg(i));
    ASSERT_NE(icon, nullptr);
    const QImage image = icon->pixmap().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(icon->size(), QSize(14, 14));
    // Drawn (not blank) and not the same drawing as another kind's.
    bool inked = false;
    // Both loops end at the first pixel that is not fully transparent; a single one proves that
    // something was drawn.
    for (int y = 0; y < image.height() && !inked; ++y)
      for (int x = 0; x < image.width() && !inked; ++x) inked = qAlpha(image.pixel(x, y)) > 0;
    EXPECT_TRUE(inked);
    // Images are compared by their content, so two kinds sharing one drawing would be found even
    // when they hold separate pixmaps.
    EXPECT_FALSE(seen.contains(image));
    seen.push_back(image);
  }
}

TEST(WatchSurface, MarkedMomentsCard) {
  const auto now = DateTime::local(std::chrono::system_clock::now());
  FakeWatchViewModel model;
  auto card = [](QWidget& root) {
    return root.findChild<ToolCard*>(QStringLiteral("watch-marked-moments"));
  };
  {
    WatchSurface surface(model);
    ASSERT_NE(card(surface), nullptr);
    EXPECT_EQ(card(surface)->state(), ToolCardState::empty);
    ASSERT_NE(card(surface)->actionButton(), nullptr);
    EXPECT_EQ(card(surface)->actionButton()->text(), QStringLiteral("Mark lag"));
    // The empty card's own button marks the moment. The fake records the call but sets no marker,
    // so the states with a marker are prepared by hand below.
    card(surface)->actionButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !model.calls.empty(); }));
    EXPECT_EQ(model.calls.back(), "mark");
  }
  struct Case {
    const char* name;
    bool saved;
    bool opened;
    bool measurements;
  };
  const Case cases[] = {{"saved, with measurements", true, true, true},
                        {"temporary, nothing measured, the browser failed", false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SymptomMarker marker;
    marker.at = DateTime{now.instant - 2min, false};
    if (c.measurements) {
      // The first measurement has no upload rise and must show a dash in its place, not 0. The
      // figures get one decimal: 12.34 becomes 12.3, 3.0 stays 3.0 and 40.06 becomes 40.1.
      marker.preceding = {
          Json{{"at", formatIso8601(DateTime{now.instant - 5min, true})}, {"downRise", 12.34}},
          Json{{"at", formatIso8601(DateTime{now.instant - 4min, true})},
               {"downRise", 3.0},
               {"upRise", 40.06}}};
    }
    model.marker = marker;
    model.saved = c.saved;
    model.retestOpened = c.opened;
    // Cleared per case, so the comparison at the end sees just the two presses made in this round.
    model.calls.clear();
    WatchSurface surface(model);
    ASSERT_EQ(card(surface)->state(), ToolCardState::result);
    EXPECT_EQ(watchTextOf(card(surface), QStringLiteral("watch-marker-saved")),
              c.saved ? QStringLiteral("Saved locally for up to 24 hours.")
                      : QStringLiteral("Not saved to storage; keep this view open."));
    QStringList texts;
    for (auto* widget : card(surface)->findChildren<QWidget*>()) {
      if (auto* text = dynamic_cast<StyledText*>(widget)) texts << text->text();
    }
    const QString all = texts.join(QLatin1Char('\n'));
    if (c.measurements) {
      EXPECT_TRUE(all.contains(QStringLiteral("\u2193 12.3 ms \u00B7 \u2191 \u2014 ms")))
          << all.toStdString();
      EXPECT_TRUE(all.contains(QStringLiteral("\u2193 3.0 ms \u00B7 \u2191 40.1 ms")))
          << all.toStdString();
    } else {
      EXPECT_TRUE(
          all.contains(QStringLiteral("No recent captured measurements match this marker.")))
          << all.toStdString();
    }
    // The note about the browser must be there exactly when opening failed. Comparing two truth
    // values checks its presence and its absence in one line.
    EXPECT_EQ(
        card(surface)->findChild<QWidget*>(QStringLiteral("watch-marker-open-failed")) != nullptr,
        !c.opened);
    // Retest and clear are offered in both states.
    KitButton* retest = nullptr;
    KitButton* clear = nullptr;
    // The buttons are told apart by their text. If one is missing or worded differently its
    // pointer stays null and the checks below stop the test before it is pressed.
    for (auto* widget : card(surface)->findChildren<QWidget*>()) {
      auto* button = dynamic_cast<KitButton*>(widget);
      if (button == nullptr) continue;
      if (button->text() == QStringLiteral("Run a load-test retest")) retest = button;
      if (button->text() == QStringLiteral("Clear")) clear = button;
    }
    ASSERT_NE(retest, nullptr);
    ASSERT_NE(clear, nullptr);
    retest->click();
    clear->click();
    ASSERT_TRUE(test::waitUntil([&] { return model.calls.size() >= 2; }));
    // Compared as a whole and in order, so a press that led to a second action would be noticed
    // too.
    EXPECT_EQ(model.calls, (std::vector<std::string>{"retest", "clear"}));
  }
}

TEST(WatchSurface, AnExportThatWroteNothingSaysWhy) {
  const auto now = DateTime::local(std::chrono::system_clock::now());
  FakeWatchViewModel model;
  // One result is needed for the export button to be enabled; without it the press would start
  // nothing.
  model.history.push_back(watchResultAt(DateTime{now.instant - std::chrono::hours(1), false}, 15));
  // The fake returns no file names by default, so this message is the only thing the section can
  // tell the user about the export.
  model.error = "The report could not be saved: No space left on device";
  WatchSurface surface(model);
  auto* csv = surface.findChild<KitButton*>(QStringLiteral("watch-export-csv"));
  ASSERT_NE(csv, nullptr);
  csv->click();
  QWidget* bar = nullptr;
  EXPECT_TRUE(test::waitUntil(
      [&] { return (bar = surface.findChild<QWidget*>(QStringLiteral("snack-bar"))) != nullptr; }));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->accessibleName(),
            QStringLiteral("The report could not be saved: No space left on device"));
}

// Every save says where the file went, with a way to its folder; also when the section rebuilt
// while the file was written.
TEST(WatchSurface, ASaveSaysWhereTheFileWent) {
  FakeWatchViewModel model;
  model.history.push_back(
      watchResultAt(DateTime::local(std::chrono::system_clock::now() - 1h), 15));
  model.savedFile = std::vector<std::string>{"/home/ana/Downloads/lanternwick-report.csv"};
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* surface = new WatchSurface(model, &window);
  layout->addWidget(surface);
  window.resize(1280, 900);
  window.show();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  auto* csv = window.findChild<KitButton*>(QStringLiteral("watch-export-csv"));
  ASSERT_NE(csv, nullptr);
  csv->click();
  QWidget* bar = nullptr;
  // The fake notifies in the middle of this export and rows are rebuilt before the names come
  // back. The bar has to appear all the same, so it is searched for from the window down.
  ASSERT_TRUE(test::waitUntil([&] {
    bar = window.findChild<QWidget*>(QStringLiteral("snack-bar"));
    return bar != nullptr;
  }));
  // A single file is given with its full path; several files are worded differently, as the next
  // test shows.
  EXPECT_EQ(bar->accessibleName(),
            QStringLiteral("Saved to /home/ana/Downloads/lanternwick-report.csv"));
  auto* open = bar->findChild<KitButton*>(QStringLiteral("snack-bar-action"));
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->text(), QStringLiteral("Open folder"));
  // Whether a widget is visible depends on its window being on screen, which is why this test
  // shows one.
  EXPECT_TRUE(open->isVisible());
}

// The evidence report is three files: the bar names each of them and their folder, in the
// window's language, and opens that folder.
TEST(WatchSurface, TheEvidenceSaveNamesEveryFileWrittenInTheWindowsLanguage) {
  FakeWatchViewModel model;
  model.history.push_back(
      watchResultAt(DateTime::local(std::chrono::system_clock::now() - 1h), 15));
  // All three files are in one folder, so the message can list the bare names and give the folder
  // once at the end.
  model.savedFile = std::vector<std::string>{"/home/ana/Downloads/lanternwick-report.html",
                                             "/home/ana/Downloads/lanternwick-report.md",
                                             "/home/ana/Downloads/lanternwick-report.csv"};
  GermanWatch shown(model, 1280);
  QWidget& window = shown.window;
  auto* evidence = window.findChild<KitButton*>(QStringLiteral("watch-export-evidence"));
  ASSERT_NE(evidence, nullptr);
  evidence->click();
  QWidget* bar = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    bar = window.findChild<QWidget*>(QStringLiteral("snack-bar"));
    return bar != nullptr;
  }));
  EXPECT_EQ(bar->accessibleName(),
            QStringLiteral("lanternwick-report.html, lanternwick-report.md, lanternwick-report.csv "
                           "gespeichert in /home/ana/Downloads"));
  auto* open = bar->findChild<KitButton*>(QStringLiteral("snack-bar-action"));
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->text(), QStringLiteral("Ordner \u00F6ffnen"));
}

// Forty minutes after the install: one scheduled check found nothing, the live log holds three
// incidents. Nothing on the section reads as a clean, long-watched week.
TEST(WatchSurface, LiveIncidentsBesideOneCheckAreNeitherAllClearNorAWeekOfChecks) {
  const auto now = DateTime::local(std::chrono::system_clock::now());
  // The status line is a type of its own, so the helper for styled texts does not fit. As there, a
  // missing line gives an empty text.
  auto statusOf = [](QWidget& root, const QString& name) {
    auto* line = root.findChild<StatusLine*>(name);
    return line ? line->shownText() : QString();
  };
  {
    // One check and nothing else: no "every six hours a check ran" yet.
    FakeWatchViewModel model;
    // A check 40 minutes old is all there is. The body may describe the schedule and say that
    // nothing was found so far, but not speak of a week of checks.
    model.history.push_back(watchResultAt(DateTime{now.instant - 40min, false}, 15));
    WatchSurface surface(model);
    EXPECT_TRUE(
        statusOf(surface, QStringLiteral("watch-status")).startsWith(QStringLiteral("WATCHING")))
        << statusOf(surface, QStringLiteral("watch-status")).toStdString();
    EXPECT_EQ(watchTextOf(&surface, QStringLiteral("watch-body")),
              QStringLiteral(
                  "Sentrane is Lanternwick's scheduled monitor. A real check runs every 6 "
                  "hours and leaves a record. So far none has found a problem worth keeping."));
    auto* explain = surface.findChild<PrimaryAction*>(QStringLiteral("watch-explain"));
    ASSERT_NE(explain, nullptr);
    // Nothing has been recorded in either log, so there is no incident to explain.
    EXPECT_FALSE(explain->button()->isEnabled());
  }
  FakeWatchViewModel model;
  model.history.push_back(watchResultAt(DateTime{now.instant - 40min, false}, 15));
  model.report = weeklyReportFrom(model.history, {}, {}, now);
  ASSERT_TRUE(model.report);
  // Three failures within a minute, starting half an hour ago. They exist in the live log alone;
  // the scheduled side keeps its one check without a finding.
  watchRecordFailures(model.live, 3, 30min);
  WatchSurface surface(model);
  const QString status = statusOf(surface, QStringLiteral("watch-status"));
  EXPECT_TRUE(status.startsWith(QStringLiteral("NEEDS ATTENTION"))) << status.toStdString();
  // With no scheduled incident, the count in the status can only come from the live log. The
  // reports hero further down must give the same status and the same number.
  EXPECT_TRUE(status.contains(QStringLiteral("3 INCIDENTS"))) << status.toStdString();
  EXPECT_TRUE(
      watchTextOf(&surface, QStringLiteral("watch-body"))
          .startsWith(QStringLiteral(
              "Sentrane is Lanternwick's scheduled monitor. Every 6 hours, a real check runs")));
  EXPECT_EQ(
      watchTextOf(&surface, QStringLiteral("watch-no-incidents")),
      QStringLiteral(
          "The scheduled checks recorded nothing this week; the live log holds 3 incidents."));
  const QString reports = statusOf(surface, QStringLiteral("watch-reports-status"));
  EXPECT_TRUE(reports.startsWith(QStringLiteral("NEEDS ATTENTION"))) << reports.toStdString();
  EXPECT_TRUE(reports.contains(QStringLiteral("3 INCIDENTS"))) << reports.toStdString();
  // "Explain the latest incident" explains the newest one of the live log.
  auto* explain = surface.findChild<PrimaryAction*>(QStringLiteral("watch-explain"));
  ASSERT_NE(explain, nullptr);
  ASSERT_TRUE(explain->button()->isEnabled());
  explain->button()->click();
  ASSERT_TRUE(test::waitUntil([&] { return !model.calls.empty(); }));
  // With no scheduled incident to choose, the action has to take the live one at the front of the
  // log, which is the newest; the prefix confirms the way it was explained.
  EXPECT_EQ(model.calls.back(), "explain-live:" + model.live.incidents().front().id);
}

// Reachable says what the week's finished scheduled checks found from the first one on, in the
// screen's language; before any has finished it says so instead of a figure.
TEST(WatchSurface, ReachableCountsTheWeeksChecksOnceOneHasFinished) {
  struct Case {
    const char* language;
    MonitorReach reach;
    std::optional<QString> value;
    QString text;
    bool bad;
  };
  // The two numbers are the checks finished and the checks answered. The share is rounded down:
  // 199 of 200 is 99.5 % and shows 99, 2 of 3 shows 66. So 100 % cannot appear while a check went
  // unanswered. With no check there is no share to compute, hence no value.
  const Case cases[] = {
      {"en",
       {0, 0},
       std::nullopt,
       QStringLiteral("No scheduled check has finished this week yet."),
       false},
      {"en",
       {1, 1},
       QStringLiteral("100%"),
       QStringLiteral("Scheduled checks this week that got an answer: 1 of 1."),
       false},
      {"en",
       {200, 199},
       QStringLiteral("99%"),
       QStringLiteral("Scheduled checks this week that got an answer: 199 of 200."),
       true},
      {"de",
       {3, 2},
       QStringLiteral("66\u00A0%"),
       QStringLiteral("Geplante Prüfungen dieser Woche, die eine Antwort bekamen: 2 von 3."),
       true},
      {"ru",
       {1, 0},
       QStringLiteral("0\u00A0%"),
       QStringLiteral("Плановые проверки за эту неделю, получившие ответ: 0 из 1."),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.reach.answered) + "/" +
                 std::to_string(c.reach.checks));
    test::TempDir dir;
    LanguagePreference language(dir.path());
    test::runTask(language.select(c.language));
    FakeWatchViewModel model;  // outlives the window and the surface in it
    model.reach = c.reach;
    QWidget window;
    new AppLocaleScope(language, &window);
    auto* layout = new QVBoxLayout(&window);
    auto* surface = new WatchSurface(model, &window);
    layout->addWidget(surface);
    auto* reachable = surface->findChild<MetricColumn*>(QStringLiteral("watch-reachable"));
    ASSERT_NE(reachable, nullptr);
    EXPECT_EQ(reachable->data().value, c.value);
    EXPECT_EQ(reachable->shownInterpretation(), c.text)
        << reachable->shownInterpretation().toStdString();
    // The figure gets a colour of its own only when a check went without an answer; no checks at
    // all is not treated as bad.
    EXPECT_EQ(reachable->data().color.has_value(), c.bad);
  }
  // A check that ends without an answer adds no result; the hero follows the count all the same.
  FakeWatchViewModel model;
  model.reach = {1, 1};
  WatchSurface surface(model);
  // The figures of the hero's Reachable columns, the retired one's too until it is deleted.
  auto shown = [&] {
    // A retired column can still be among the children until it is deleted, so this returns a list
    // and the wait below asks whether the new figure is in it, not whether it is the only one.
    QStringList values;
    for (auto* column : surface.findChildren<MetricColumn*>(QStringLiteral("watch-reachable"))) {
      values << column->data().value.value_or(QString());
    }
    return values;
  };
  EXPECT_EQ(shown(), QStringList{QStringLiteral("100%")});
  // A second check finished without an answer and the history is untouched. One of two makes 50 %,
  // which has to appear although no new result came with it.
  model.reach = {2, 1};
  model.changed();
  EXPECT_TRUE(test::waitUntil([&] { return shown().contains(QStringLiteral("50%")); }))
      << shown().join(QLatin1Char(' ')).toStdString();
}

// The incidents of a week on a line that failed, in English, German and Russian, wide and
// compact and beside the AI panel: no incident text is cut (the title names every kind, the
// triplet labels are as wide as the language needs), and the hero's two actions stay within
// the hero, on two lines when one is too narrow.
TEST(WatchSurface, IncidentTextsAndHeroActionsFitInEachLanguageAndWidth) {
  const auto now = DateTime::local(std::chrono::system_clock::now());
  for (const std::string language : {"en", "de", "ru"}) {
    for (const int width : {1600, 900, 560}) {
      SCOPED_TRACE(language + " at " + std::to_string(width));
      test::TempDir dir;
      LanguagePreference preference(dir.path());
      test::runTask(preference.select(language));
      FakeWatchViewModel model;  // outlives the window and the surface in it
      // The narrower two widths use the compact arrangement, the widest one the normal one.
      model.compact = width < 1000;
      model.reach = {28, 27};
      for (int i = 0; i < 2; ++i) {
        // The helper returns an incident that cannot be changed, so a copy is made and completed.
        // The two lie 30 and 10 hours back and last 47 minutes each.
        auto incident = std::make_shared<Incident>(*watchIncidentAt(
            DateTime{now.instant - std::chrono::hours(30 - 20 * i), false},
            DateTime{now.instant - std::chrono::hours(30 - 20 * i) + 47min, false}));
        incident->id = "incident-" + std::to_string(i);
        // Three kinds make the title as long as it gets in these tests, which is where a narrow
        // column would cut it first.
        incident->kinds = {MonitorAlertKind::latencyDegraded, MonitorAlertKind::packetLoss,
                           MonitorAlertKind::connectionUnreachable};
        // The sample during the incident and the one before it fill the incident's figures, so
        // their labels and values are laid out at full length too.
        ConnectionTestResult during = watchResultAt(*incident->endedAt, 30);
        during.packetLossPercent = 1.6;
        during.loadedLatencyUpMs = 212;
        incident->samplesDuring.push_back(during);
        incident->contextBefore.push_back(watchResultAt(incident->startedAt, 18));
        model.incidents.push_back(std::move(incident));
      }
      QWidget window;
      new AppLocaleScope(preference, &window);
      auto* layout = new QVBoxLayout(&window);
      layout->setContentsMargins(0, 0, 0, 0);
      auto* surface = new WatchSurface(model, &window);
      layout->addWidget(surface);
      // Tall enough to lay out the section without scrolling, so that the width alone limits the
      // texts.
      window.resize(width, 4000);
      window.show();
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      const auto incidents = surface->findChildren<QWidget*>(QStringLiteral("watch-incident"));
      ASSERT_EQ(incidents.size(), 2);
      for (QWidget* incident : incidents) {
        // The list names the texts that were cut, so a failure shows them; an empty list is the
        // pass.
        EXPECT_EQ(test::cutTexts(incident), QStringList()) << incident->width();
      }
      auto* hero = surface->findChild<QWidget*>(QStringLiteral("watch-hero"));
      ASSERT_NE(hero, nullptr);
      for (const char* name : {"watch-explain", "watch-export-evidence"}) {
        auto* action = surface->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr);
        // The button's corner is converted into the hero's coordinates, since its own position
        // counts from its direct parent. The two checks belong together: staying inside the hero
        // would be easy for a button squeezed below the width it asks for.
        const QRect shown(action->mapTo(hero, QPoint(0, 0)), action->size());
        EXPECT_TRUE(hero->rect().contains(shown)) << name;
        EXPECT_GE(action->width(), action->sizeHint().width()) << name;
      }
    }
  }
}

// An opened report makes the list taller, up to 300 pixels, instead of showing through the
// closed list's height.
TEST(LiveIncidentCard, AnOpenedReportGrowsTheListUpTo300Pixels) {
  MemoryWatchLiveStore store;
  LiveIncidentMonitor monitor(store);
  watchRecordFailures(monitor, 2);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* card = new LiveIncidentCard(&monitor, true);
  layout->addWidget(card);
  // The stretch takes the spare height of the tall window. Without it the layout could give that
  // height to the card, and the list's growth would not show.
  layout->addStretch(1);
  window.resize(900, 1400);
  window.show();
  auto settleCard = [] {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  };
  settleCard();
  auto* list = window.findChild<QScrollArea*>(QStringLiteral("watch-live-list"));
  ASSERT_NE(list, nullptr);
  const int closed = list->height();
  auto tiles = window.findChildren<QWidget*>(QStringLiteral("watch-live-incident"));
  ASSERT_EQ(tiles.size(), 2);
  // While closed the list must be at least as high as both tiles together, so that neither starts
  // out hidden.
  EXPECT_GE(closed, tiles[0]->height() + tiles[1]->height());
  auto* header = tiles[0]->findChild<InlineRowAction*>();
  ASSERT_NE(header, nullptr);
  header->click();
  ASSERT_TRUE(test::waitUntil([&] {
    // The new height comes through several rounds of layout, so events are processed inside the
    // condition before it is read again.
    settleCard();
    return list->height() > closed + 100;
  })) << closed
      << " -> " << list->height();
  EXPECT_LE(list->height(), 300);
  // The height is that of the content at the list's present width, capped at 300. Where the
  // content gives no height for a width the function returns a value below one, and the size hint
  // is used instead.
  EXPECT_EQ(list->height(),
            std::min(300, list->widget()->heightForWidth(list->viewport()->width()) > 0
                              ? list->widget()->heightForWidth(list->viewport()->width())
                              : list->widget()->sizeHint().height()));
}

// A busy week in each language and width: the page ends below its last row, with the page's
// padding and room for the floating button, and never on a blank stretch. The rows' own
// minimum heights are those of their narrowest arrangement; the page is as tall as its rows at
// the width shown.
TEST(WatchSurface, ThePageEndsBelowItsLastRowInEachLanguageAndWidth) {
  const auto now = DateTime::local(std::chrono::system_clock::now());
  for (const std::string language : {"en", "de", "ru"}) {
    for (const int width : {1600, 1280, 900}) {
      SCOPED_TRACE(language + " at " + std::to_string(width));
      test::TempDir dir;
      LanguagePreference preference(dir.path());
      test::runTask(preference.select(language));
      FakeWatchViewModel model;  // outlives the window and the surface in it
      // Only 900 is below the limit, so this test sees the compact arrangement once per language
      // and the normal one twice.
      model.compact = width < 1000;
      model.reach = {28, 27};
      for (int i = 0; i < 2; ++i) {
        auto incident = std::make_shared<Incident>(*watchIncidentAt(
            DateTime{now.instant - std::chrono::hours(30 - 20 * i), false},
            DateTime{now.instant - std::chrono::hours(30 - 20 * i) + 47min, false}));
        incident->id = "incident-" + std::to_string(i);
        incident->kinds = {MonitorAlertKind::latencyDegraded, MonitorAlertKind::packetLoss};
        incident->samplesDuring.push_back(watchResultAt(*incident->endedAt, 30));
        model.incidents.push_back(std::move(incident));
      }
      // Twelve tests twelve hours apart reach back 132 hours, so all of them lie within the week
      // and fill the charts and the report.
      for (int i = 0; i < 12; ++i) {
        model.history.push_back(
            watchResultAt(DateTime{now.instant - std::chrono::hours(12 * i), false}, 15 + i));
      }
      model.report = weeklyReportFrom(model.history, {}, {}, now);
      watchRecordFailures(model.live, 3, 30min);
      QWidget window;
      new AppLocaleScope(preference, &window);
      auto* layout = new QVBoxLayout(&window);
      layout->setContentsMargins(0, 0, 0, 0);
      auto* surface = new WatchSurface(model, &window);
      layout->addWidget(surface);
      window.resize(width, 720);
      window.show();
      for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
      auto* body = surface->findChild<SurfaceBody*>();
      ASSERT_NE(body, nullptr);
      QWidget* content = body->widget();
      QWidget* last = body->rows().back().child;
      ASSERT_TRUE(last->isVisible());
      // A rectangle's bottom() is its last pixel line, one less than top plus height, hence the 1.
      // The content's lower margin holds the page's padding and the room for the floating button.
      const int end = last->geometry().bottom() + 1 + content->layout()->contentsMargins().bottom();
      // A page shorter than the view is stretched to fill it, so the viewport's height is the
      // lower bound. Beyond that, one extra pixel below the last row and its margin fails the
      // test.
      EXPECT_EQ(content->height(), std::max(end, body->viewport()->height()))
          << "last row ends at " << last->geometry().bottom();
    }
  }
}

// The opened report and its copy are in the window's language: its words, its decimal sign and
// unit, the tile's form of a moment, and no unit after a figure that is missing.
TEST(LiveIncidentCard, TheReportAndItsCopySpeakTheWindowLanguage) {
  struct Case {
    const char* language;
    QString latency;      // no usual latency yet, no peak
    QString figures;      // a usual latency of 12 ms and a peak of 48.5 ms
    QString ended;        // stopped by switching monitoring off
    QStringList english;  // words that must not show in this language
  };
  // Pieces of the English report from its figures, headings, timeline and advice. The English case
  // has an empty list instead, since these words belong there.
  const QStringList englishWords{QStringLiteral("Usual latency"),
                                 QStringLiteral("Target:"),
                                 QStringLiteral("Samples:"),
                                 QStringLiteral("Timeline"),
                                 QStringLiteral("Next checks"),
                                 QStringLiteral("not established"),
                                 QStringLiteral("Monitoring stopped"),
                                 QStringLiteral("Probe did not respond"),
                                 QStringLiteral("Isolated probe failure"),
                                 QStringLiteral("Observation, not"),
                                 QStringLiteral("If the gateway")};
  const std::vector<Case> cases{
      {"en",
       QStringLiteral("Usual latency: not established; peak: not measured\n"),
       QStringLiteral("Usual latency: 12.0 ms; peak: 48.5 ms\n"),
       QStringLiteral("(Monitoring stopped)\n"),
       {}},
      {"de", QStringLiteral("\u00DCbliche Latenz: noch nicht ermittelt; Spitze: nicht gemessen\n"),
       QStringLiteral("\u00DCbliche Latenz: 12,0 ms; Spitze: 48,5 ms\n"),
       QStringLiteral("(\u00DCberwachung beendet)\n"), englishWords},
      {"ru",
       QStringLiteral("\u041E\u0431\u044B\u0447\u043D\u0430\u044F \u0437\u0430\u0434\u0435\u0440"
                      "\u0436\u043A\u0430: \u0435\u0449\u0451 \u043D\u0435 \u043E\u043F\u0440"
                      "\u0435\u0434\u0435\u043B\u0435\u043D\u0430; \u043F\u0438\u043A: \u043D"
                      "\u0435 \u0438\u0437\u043C\u0435\u0440\u0435\u043D\n"),
       QStringLiteral("\u041E\u0431\u044B\u0447\u043D\u0430\u044F \u0437\u0430\u0434\u0435\u0440"
                      "\u0436\u043A\u0430: 12,0 \u043C\u0441; \u043F\u0438\u043A: 48,5 \u043C"
                      "\u0441\n"),
       QStringLiteral("(\u041D\u0430\u0431\u043B\u044E\u0434\u0435\u043D\u0438\u0435 \u043E"
                      "\u0441\u0442\u0430\u043D\u043E\u0432\u043B\u0435\u043D\u043E)\n"),
       englishWords + QStringList{QStringLiteral(" ms")}},
  };
  // A date and an hour joined by "T", the form used in stored data. The report has to write
  // moments as the tile does.
  const QRegularExpression isoMoment(QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    MemoryWatchLiveStore store;
    LiveIncidentMonitor monitor(store);
    DateTime at = DateTime::local(std::chrono::system_clock::now() - 1h);
    at.instant += std::chrono::microseconds(233127);
    // A single failed ping: no earlier pings to give a usual latency and no answered one to give a
    // peak. The report must use words for both and leave out the unit.
    monitor.record({at, 0, false, 0, 0}, "wifi", "k", false, false, "8.8.8.8");
    // The reason is stored as an English phrase. The report has to translate it, which is why that
    // phrase is also among the words that must not show.
    monitor.interrupt("Monitoring stopped");

    test::TempDir dir;
    LanguagePreference preference{dir.path()};
    test::runTask(preference.select(c.language));
    QWidget window;
    new AppLocaleScope(preference, &window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new LiveIncidentCard(&monitor, true, &window));
    window.resize(900, 900);
    window.show();
    QCoreApplication::processEvents();
    auto* tile = window.findChild<QWidget*>(QStringLiteral("watch-live-incident"));
    ASSERT_NE(tile, nullptr);
    // Opens the tile, as the report is hidden until its header is pressed.
    tile->findChild<InlineRowAction*>()->click();
    auto* label = tile->findChild<QLabel*>(QStringLiteral("watch-live-report"));
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(label->isVisible());
    const QString report = label->text();
    EXPECT_TRUE(report.contains(c.latency)) << report.toStdString();
    EXPECT_TRUE(report.contains(c.ended)) << report.toStdString();
    EXPECT_FALSE(isoMoment.match(report).hasMatch()) << report.toStdString();
    // The first line names the start as the tile's subtitle does.
    const auto strings = lookupAppLocalizations(AppLocale{c.language, "", ""});
    // The part before the middle dot is the start without the state. The report's first line must
    // end with the same characters, so that both can be matched by eye.
    const QString subtitle = LiveIncidentCard::subtitleFor(monitor.incidents().front(), *strings);
    EXPECT_TRUE(report.section(QLatin1Char('\n'), 0, 0)
                    .endsWith(subtitle.section(QStringLiteral(" \u00B7 "), 0, 0)))
        << report.toStdString();
    for (const QString& word : c.english) {
      EXPECT_FALSE(report.contains(word)) << word.toStdString() << " in\n" << report.toStdString();
    }
    tile->findChild<KitButton*>(QStringLiteral("watch-live-copy"))->click();
    // Copying must give the text on the screen and not a second, English version made for the
    // clipboard.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), report);

    // A copy with both figures filled in, passed straight to the function that writes the report.
    // It covers the numbers the recorded failure lacks, with one decimal: 12 is written 12.0, or
    // 12,0 with a decimal comma.
    LiveIncident measured = monitor.incidents().front();
    measured.baselineMs = 12.0;
    measured.peakMs = 48.5;
    EXPECT_TRUE(
        QString::fromStdString(liveIncidentReportIn(measured, *strings)).contains(c.figures))
        << liveIncidentReportIn(measured, *strings);
  }
}

}  // namespace
}  // namespace lanternwick
