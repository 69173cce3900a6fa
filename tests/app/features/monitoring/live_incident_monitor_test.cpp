/*
 * Feeds synthetic pings to LiveIncidentMonitor and checks when an incident opens, rises in level,
 * alerts, closes or is reopened. LiveRig supplies the time of each ping and gathers the alerts, so
 * minutes of monitoring run without waiting. Latency spikes count only once enough healthy pings
 * have set a usual latency, which is why a test calls baseline() before it feeds slow ones. The
 * later tests cover restoring saved incidents, the live incident file with its size limit and
 * damaged entries, and the notifications of LiveLatency.
 */
#include "app/features/monitoring/live_incident_monitor.h"

#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

class MemoryLiveIncidentStore final : public LiveIncidentStore {
 public:
  LiveIncidentHistory stored;
  int saves = 0;
  bool fail = false;
  QCoro::Task<LiveIncidentHistory> load() override { co_return stored; }
  QCoro::Task<void> save(std::vector<LiveIncident> incidents, bool includeActivity) override {
    // The attempt is counted before it can fail, and a failing save leaves the stored history as
    // it was. The throw happens inside the coroutine, so it reaches whoever awaits the task and
    // not the caller of save().
    ++saves;
    if (fail) throw std::runtime_error("disk full");
    stored = {std::move(incidents), includeActivity};
    co_return;
  }
};

// Feeds points one second apart from a fixed start.
struct LiveRig {
  MemoryLiveIncidentStore store;
  // The monitor works on the store above, so the store has to be declared first: it is then built
  // earlier and destroyed later.
  LiveIncidentMonitor monitor{store};
  // Ping times come from this value and not from the wall clock. Starting an hour back lets a test
  // step several minutes ahead and still stay in the past.
  DateTime now = DateTime::local(std::chrono::system_clock::now() - 1h);
  std::vector<LiveIncident> alerts;
  std::string networkKey = "ethernet:true:1";
  std::string target = "8.8.8.8";
  bool notify = true;

  LiveRig() {
    monitor.addAlertListener([this](const LiveIncident& i) { alerts.push_back(i); });
  }
  // Time moves before the point is recorded, so step is the distance from the previous ping. An
  // unanswered ping is recorded with 0 ms whatever ms says. The false passed to record marks the
  // ping as ordinary, not taken during one of the program's own measurements.
  void ping(double ms, bool ok = true, std::chrono::milliseconds step = 1s) {
    now.instant += step;
    monitor.record({now, ok ? ms : 0, ok, 0, 0}, "ethernet", networkKey, notify, false, target);
  }
  // Twenty healthy pings are enough for a usual latency; ten are not, as the test of pings before
  // a baseline shows.
  void baseline(double ms = 12, int n = 20) {
    for (int i = 0; i < n; ++i) ping(ms);
  }
  const LiveIncident* open() const { return monitor.openIncident(); }
};

TEST(LiveIncidentMonitor, ThresholdFollowsTheUsualLatency) {
  struct Case {
    double usual;
    double threshold;
  };
  // The cases fit the larger of 50 ms and twice the usual latency: 12 doubles to 24, so 50 holds,
  // while 30 gives 60 and 40 gives 80.
  for (const Case c : {Case{12, 50}, Case{40, 80}, Case{30, 60}}) {
    LiveRig rig;
    rig.baseline(c.usual);
    ASSERT_TRUE(rig.monitor.threshold().has_value());
    EXPECT_DOUBLE_EQ(*rig.monitor.threshold(), c.threshold) << c.usual;
  }
}

TEST(LiveIncidentMonitor, BeforeABaselineOnlyUnansweredPingsOpenIncidents) {
  LiveRig rig;
  rig.baseline(12, 10);
  // After only ten pings there is nothing to compare 400 ms with, so it opens nothing. An
  // unanswered ping needs no comparison, and its incident has no baselineMs.
  rig.ping(400);
  EXPECT_EQ(rig.open(), nullptr);
  rig.ping(0, false);
  ASSERT_NE(rig.open(), nullptr);
  EXPECT_EQ(rig.open()->label(), "Isolated probe failure");
  EXPECT_FALSE(rig.open()->baselineMs.has_value());
}

TEST(LiveIncidentMonitor, LevelsRiseFromIsolatedToSustainedAndRecoveryNeedsThirtySeconds) {
  LiveRig rig;
  rig.baseline();
  rig.ping(200);
  ASSERT_NE(rig.open(), nullptr);
  EXPECT_EQ(rig.open()->level, "isolated");
  EXPECT_EQ(*rig.open()->baselineMs, 12);
  rig.ping(12);
  rig.ping(200);
  EXPECT_EQ(rig.open()->level, "isolated");
  rig.ping(200);  // third spike within 30 s
  EXPECT_EQ(rig.open()->level, "repeated");
  ASSERT_EQ(rig.alerts.size(), 1u);
  EXPECT_EQ(rig.alerts[0].label(), "Repeated latency spikes");
  // Counting seconds from the rig's start, spikes fall at 21, 23 and 24, and these ten at 25 to
  // 34. The healthy ping at 22 broke the first streak, so the one that turns sustained runs from
  // 23 and reaches 11 seconds.
  for (int i = 0; i < 10; ++i) rig.ping(200);  // the streak passes 10 s
  EXPECT_EQ(rig.open()->level, "sustained");
  EXPECT_EQ(rig.alerts.size(), 1u);  // one alert per incident
  EXPECT_DOUBLE_EQ(*rig.open()->peakMs, 200);
  for (int i = 0; i < 30; ++i) rig.ping(12);  // 29 s after the first healthy one
  ASSERT_NE(rig.open(), nullptr);
  rig.ping(12);  // 30 s after it
  EXPECT_EQ(rig.open(), nullptr);
  const auto closed = rig.monitor.incidents().front();
  EXPECT_TRUE(closed.endedAt.has_value());
  EXPECT_FALSE(closed.interruption.has_value());
  EXPECT_EQ(closed.events.back()["message"], "Recovered after 30 seconds of healthy probes");
  // One spike, then two after the healthy ping, then ten more make 13; healthy pings during
  // recovery are not counted.
  EXPECT_EQ(closed.badSamples, 13);
}

TEST(LiveIncidentMonitor, FiveUnansweredInARowAreUnresponsive) {
  LiveRig rig;
  rig.baseline();
  // Five failures one second apart span only four seconds, so the level comes from their number
  // and not from the ten-second rule for sustained.
  for (int i = 0; i < 4; ++i) rig.ping(0, false);
  EXPECT_NE(rig.open()->level, "unresponsive");
  rig.ping(0, false);
  EXPECT_EQ(rig.open()->level, "unresponsive");
  EXPECT_EQ(rig.open()->failedProbes, 5);
}

TEST(LiveIncidentMonitor, TroubleWithinFiveMinutesReopensOnTheSamePathOnly) {
  struct Case {
    std::chrono::minutes gap;
    bool otherPath;
    bool reopens;
  };
  for (const Case c :
       {Case{4min, false, true}, Case{6min, false, false}, Case{4min, true, false}}) {
    LiveRig rig;
    rig.baseline();
    rig.ping(200);
    // The first healthy ping starts the recovery and thirty more complete its 30 seconds, so the
    // incident is closed before the gap begins.
    for (int i = 0; i < 31; ++i) rig.ping(12);
    ASSERT_EQ(rig.open(), nullptr);
    // Keep continuity: pings every 10 s through the gap.
    const auto steps = c.gap / 10s;
    // Steps of 10 s stay under the 16 s that would count as an interruption; 4 minutes take 24
    // pings and 6 minutes take 36.
    for (int i = 0; i < steps; ++i) rig.ping(12, true, 10s);
    if (c.otherPath) rig.target = "1.1.1.1";
    // A new target needs its own usual latency before 200 ms counts as a spike. Even with these 20
    // seconds the spike comes 292 seconds after the last bad ping, still inside five minutes, so
    // the second incident is due to the path and not the time.
    if (c.otherPath) rig.baseline();
    rig.ping(200);
    ASSERT_NE(rig.open(), nullptr);
    EXPECT_EQ(rig.monitor.incidents().size(), c.reopens ? 1u : 2u) << c.gap.count();
  }
}

TEST(LiveIncidentMonitor, AGapOfSixteenSecondsInterruptsAndNeedsAFreshBaseline) {
  LiveRig rig;
  rig.baseline();
  rig.ping(200);
  // The ping itself is healthy; the 16 seconds before it are what end the incident and discard the
  // usual latency, so the 400 ms that follows opens nothing.
  rig.ping(12, true, 16s);
  EXPECT_EQ(rig.open(), nullptr);
  const auto ended = rig.monitor.incidents().front();
  EXPECT_EQ(ended.interruption, "Probe target, network path, or sampling continuity changed");
  rig.ping(400);
  EXPECT_EQ(rig.open(), nullptr);  // no baseline yet
  EXPECT_FALSE(rig.monitor.threshold().has_value());
}

TEST(LiveIncidentMonitor, OwnMeasurementsInterruptWithTheirReason) {
  LiveRig rig;
  rig.baseline();
  rig.ping(200);
  rig.now.instant += 1s;
  // Recorded directly because ping() passes false for the second flag, which here says that the
  // program's own measurement was running.
  rig.monitor.record({rig.now, 12, true, 0, 0}, "ethernet", rig.networkKey, true, true, "8.8.8.8");
  EXPECT_EQ(rig.monitor.incidents().front().interruption,
            "Lanternwick was running a deliberate diagnostic");
}

TEST(LiveIncidentMonitor, AlertsAreSpacedTenMinutesApart) {
  LiveRig rig;
  rig.baseline();
  for (int i = 0; i < 3; ++i) rig.ping(200);
  ASSERT_EQ(rig.alerts.size(), 1u);
  rig.monitor.interrupt("Live ping target changed");
  rig.baseline();
  // These spikes reach the alerting level about 23 seconds after the first alert, far inside ten
  // minutes, so the incident is opened but carries no notifiedAt.
  for (int i = 0; i < 3; ++i) rig.ping(200);
  EXPECT_EQ(rig.alerts.size(), 1u);
  EXPECT_FALSE(rig.open()->notifiedAt.has_value());
}

// Without a usual latency the report says so, with no unit after the words.
TEST(LiveIncidentMonitor, DescribeWithoutAUsualLatencyNamesNoUnit) {
  LiveRig rig;
  rig.ping(0, false);
  ASSERT_NE(rig.open(), nullptr);
  const std::string text = rig.open()->describe();
  EXPECT_NE(text.find("Usual latency: not established; peak: not measured\n"), std::string::npos)
      << text;
}

TEST(LiveIncidentMonitor, DescribeWritesTheReport) {
  LiveRig rig;
  rig.baseline();
  rig.ping(0, false);
  const std::string text = rig.open()->describe();
  EXPECT_NE(text.find("Isolated probe failure \xE2\x80\x94 "), std::string::npos);
  EXPECT_NE(text.find("Usual latency: 12.0 ms; peak: not measured\n"), std::string::npos);
  EXPECT_NE(text.find("Still being observed."), std::string::npos);
  EXPECT_NE(text.find("App/socket context was not captured."), std::string::npos);
  EXPECT_NE(text.find("- Check another destination"), std::string::npos);
  EXPECT_EQ(text.back(), '.');
}

TEST(LiveIncidentMonitor, RestoreEndsOpenIncidentsAsInterruptedAndKeepsTheAlertSpacing) {
  LiveRig rig;
  LiveIncident old;
  old.id = "live-1-1";
  old.target = "8.8.8.8";
  old.networkKey = "k";
  old.startedAt = DateTime::local(std::chrono::system_clock::now() - 2h);
  old.lastBadAt = DateTime::local(std::chrono::system_clock::now() - 2h + 5s);
  old.notifiedAt = DateTime::local(std::chrono::system_clock::now() - 5min);
  // The copy keeps a last bad ping of two hours ago, so it is the start eight days back that makes
  // restore drop it.
  LiveIncident ancient = old;
  ancient.id = "live-0-1";
  ancient.startedAt = DateTime::local(std::chrono::system_clock::now() - 24h * 8);
  rig.store.stored = {{ancient, old}, true};
  test::runTask(rig.monitor.restore());
  test::runTask(rig.monitor.restore());  // once only
  ASSERT_EQ(rig.monitor.incidents().size(), 1u);
  EXPECT_EQ(rig.monitor.incidents()[0].interruption, "Monitoring was interrupted");
  // The end is the last bad ping and not the time of the restore, so the hours the program was not
  // running do not count as trouble.
  EXPECT_EQ(rig.monitor.incidents()[0].endedAt, old.lastBadAt);
  EXPECT_TRUE(rig.monitor.includeActivity());
  // An alert was requested 5 minutes ago: a new incident now gets none.
  rig.now = DateTime::local(std::chrono::system_clock::now());
  rig.baseline();
  for (int i = 0; i < 3; ++i) rig.ping(200);
  EXPECT_TRUE(rig.alerts.empty());
}

TEST(FileLiveIncidentStore, RoundTripsAndSkipsADamagedIncidentAlone) {
  test::TempDir dir;
  FileLiveIncidentStore store(dir.path());
  LiveIncident incident;
  incident.id = "live-5-1";
  incident.target = "1.1.1.1";
  incident.networkKey = "wifi:true:3";
  incident.connectionKind = "wifi";
  incident.startedAt = DateTime::local(std::chrono::system_clock::now());
  incident.level = "sustained";
  incident.peakMs = 240.5;
  incident.log(incident.startedAt, "Latency spike observed");
  test::runTask(store.save({incident}, true));
  auto text = *readFileCapped(dir.file("live-incidents.json"));
  auto top = *parseJsonTolerant(text);
  // One entry has a number for its id and the other an unreadable start. They stand before and
  // after the good one, so a reader that gave up at the first bad entry would lose it.
  top["incidents"].insert(top["incidents"].begin(), Json{{"id", 5}});
  top["incidents"].push_back(Json{{"id", "x"}, {"startedAt", "not a time"}});
  std::ofstream(dir.file("live-incidents.json")) << top.dump();
  const auto loaded = test::runTask(store.load());
  ASSERT_EQ(loaded.incidents.size(), 1u);
  EXPECT_TRUE(loaded.includeActivity);
  EXPECT_EQ(loaded.incidents[0].id, "live-5-1");
  EXPECT_EQ(loaded.incidents[0].level, "sustained");
  EXPECT_EQ(*loaded.incidents[0].peakMs, 240.5);
  EXPECT_EQ(loaded.incidents[0].events.size(), 1u);
}

TEST(FileLiveIncidentStore, DropsOldestToStayUnderTheLimitAndFailsForOneHugeIncident) {
  LiveIncident big;
  big.id = "live-1-1";
  big.target = "8.8.8.8";
  big.networkKey = "k";
  big.activity.push_back(Json{{"note", std::string(300000, 'x')}});
  LiveIncident small = big;
  small.id = "live-2-2";
  small.activity.clear();
  // Two notes of 300,000 characters exceed the limit together but one fits, so dropping the first
  // incident is enough and the newest stays last. A single note of 600,000 leaves nothing older to
  // drop, and encode throws.
  const auto text = FileLiveIncidentStore::encode({big, big, small}, false);
  const auto decoded = FileLiveIncidentStore::decode(*parseJsonTolerant(text));
  ASSERT_EQ(decoded.incidents.size(), 2u);
  EXPECT_EQ(decoded.incidents[1].id, "live-2-2");
  LiveIncident huge = big;
  huge.activity[0]["note"] = std::string(600000, 'x');
  EXPECT_THROW(FileLiveIncidentStore::encode({huge}, false), std::runtime_error);

  MemoryLiveIncidentStore failing;
  failing.fail = true;
  LiveIncidentMonitor monitor(failing);
  // clear() saves in the background, so the result is waited for. A later save that succeeds takes
  // the failed mark away again.
  monitor.clear();
  ASSERT_TRUE(test::waitUntil([&] { return monitor.saveFailed(); }));
  failing.fail = false;
  monitor.clear();
  ASSERT_TRUE(test::waitUntil([&] { return !monitor.saveFailed(); }));
}

// The tray's live latency changes with about every ping: it tells only when the value changes,
// and says it is the live ping, so screens that do not show it can skip the notification.
TEST(LiveLatency, NotifiesOnlyAChangedValueAsLivePing) {
  LiveLatency latency;
  std::vector<Changes> heard;
  latency.addListener([&](Changes changes) { heard.push_back(changes); });
  // The first 12 differs from the initial empty value and is told; the repeated 12 and the second
  // empty value are not. That leaves 12, 13.5, empty and 9, four notifications.
  const std::optional<double> values[] = {12.0, 12.0, 13.5, std::nullopt, std::nullopt, 9.0};
  for (const auto& value : values) latency.setValueMs(value);
  ASSERT_EQ(heard.size(), 4u);
  for (const Changes& changes : heard) {
    EXPECT_TRUE(changes.has(Change::livePing));
    EXPECT_TRUE(changes.onlyWithin(Change::livePing));
  }
  EXPECT_EQ(latency.valueMs(), 9.0);
}

}  // namespace
}  // namespace lanternwick
