/*
 * Covers the background connection monitor: judging a result against a baseline, deciding when a
 * check is due, recording attempts, raising alerts, storing the state and detecting metered
 * connections. The service gets its test, metered query, byte counter, store and clock from
 * outside, so MonitorRig can script them and move time by hand. A check runs the test, judges the
 * result, tells the listeners and leaves an attempt record in the store. Alerts and saves may
 * complete after the check returns, so tests wait for them before looking. The last test uses the
 * actual connection test against a loopback worker.
 */
#include "app/features/monitoring/connection_monitor_service.h"
#include "app/features/monitoring/metered_connection_reader.h"

#include "app/features/connection_test/connection_test_service.h"
#include "support/loopback_worker_fixture.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// The increase is added to the idle value in both directions: idle 15 with increase 10 gives 25
// under load. Upload stays at 10, and the fingerprint decides which network's baseline the result
// belongs to.
ConnectionTestResult monitorResult(double idle, double increase, double download, double loss,
                                   bool byteLimited = false, std::string fingerprint = "net-a") {
  ConnectionTestResult r;
  r.timestamp = DateTime::local(std::chrono::system_clock::now());
  r.idleLatencyMs = idle;
  r.idleBaselineMs = idle;
  r.loadedLatencyDownMs = idle + increase;
  r.loadedLatencyUpMs = idle + increase;
  r.downloadMbps = download;
  r.uploadMbps = 10;
  r.packetLossPercent = loss;
  r.byteLimited = byteLimited;
  r.context.networkFingerprint = fingerprint;
  return r;
}

// Keeps the state in memory and completes without suspending. The state is public, so a test can
// read the records exactly as the service saved them.
class MemoryMonitorStore final : public MonitorStateStore {
 public:
  MonitorState state;
  int saves = 0;
  QCoro::Task<MonitorState> load() override { co_return state; }
  QCoro::Task<void> save(MonitorState s) override {
    ++saves;
    state = std::move(s);
    co_return;
  }
};

// The service comes last because it works on the store and clock above it. Its callbacks capture
// this, so a rig must stay where it was built and not be copied or moved.
struct MonitorRig {
  ManualClock clock{std::chrono::system_clock::now()};
  MemoryMonitorStore store;
  // Each check that runs takes one entry from the front, so a test must queue an entry for every
  // check it expects to run.
  std::deque<std::optional<ConnectionTestResult>> script;  // none: the test fails
  bool metered = false;
  int meteredQueries = 0;
  ConnectionMonitorService service{[this]() -> QCoro::Task<ConnectionTestResult> {
                                     auto next = script.front();
                                     script.pop_front();
                                     // The message has 400 characters, more than a record keeps,
                                     // so that the shortening can be seen.
                                     if (!next) throw std::runtime_error(std::string(400, 'x'));
                                     co_return *next;
                                   },
                                   [this]() -> QCoro::Task<bool> {
                                     ++meteredQueries;
                                     co_return metered;
                                   },
                                   [] { return std::int64_t{1234}; }, store, clock};
};

// One table: each row starts from the baseline (idle 15, rise 10 (grade A), 100 Mbps, no loss)
// with the kinds in `activeBefore` raised, evaluates one result and expects exactly these alerts.
TEST(ConnectionMonitorEvaluation, RaisesAndClearsEachKindWithItsMessage) {
  const ConnectionBaseline base{15, 10, 100, 0};
  // activeBefore matters because the same result can mean different things: a raised value is news
  // only when its kind was not active, and a normal one only when it was.
  struct Row {
    const char* name;
    ConnectionTestResult result;
    std::vector<MonitorAlertKind> activeBefore;
    std::vector<std::string> expected;  // "<kind>/<state>: <message>"
  };
  using K = MonitorAlertKind;
  // Latency must be more than double the usual value and also well above it: 30 is exactly twice
  // 15, 31 is only 16 above, 41 passes both. Loss turns at 2.0. A byte-limited result with a low
  // speed decides nothing, so an active alert stays, while a normal speed still clears it. A NaN
  // latency counts as not raised. 40.25 lies exactly between two printed values and is rounded to
  // the even digit, 40.2.
  const std::vector<Row> rows = {
      {"all normal", monitorResult(15, 10, 100, 0), {}, {}},
      {"latency raised",
       monitorResult(41, 10, 100, 0),
       {},
       {"latencyDegraded/degraded: Ping is 41ms, up from a usual 15ms."}},
      {"latency 30 vs 15 is not more than double", monitorResult(30, 10, 100, 0), {}, {}},
      {"latency 31 vs 15 is under 20 above", monitorResult(31, 10, 100, 0), {}, {}},
      {"latency raised twice is one alert",
       monitorResult(41, 10, 100, 0),
       {K::latencyDegraded},
       {}},
      {"latency cleared",
       monitorResult(15, 10, 100, 0),
       {K::latencyDegraded},
       {"latencyDegraded/recovered: Latency increased is back to normal."}},
      {"bufferbloat raised",
       monitorResult(15, 80, 100, 0),
       {},
       {"bufferbloatRegressed/degraded: Lag under load worsened to grade C from A."}},
      {"bufferbloat cleared",
       monitorResult(15, 10, 100, 0),
       {K::bufferbloatRegressed},
       {"bufferbloatRegressed/recovered: Lag under load increased is back to normal."}},
      {"throughput raised",
       monitorResult(15, 10, 40.25, 0),
       {},
       {"throughputDropped/degraded: Download is 40.2 Mbps, down from a usual 100.0 Mbps."}},
      {"byte-limited drop neither raises", monitorResult(15, 10, 40, 0, true), {}, {}},
      {"byte-limited drop neither clears",
       monitorResult(15, 10, 40, 0, true),
       {K::throughputDropped},
       {}},
      {"byte-limited without drop clears",
       monitorResult(15, 10, 90, 0, true),
       {K::throughputDropped},
       {"throughputDropped/recovered: Speed dropped is back to normal."}},
      {"packet loss raised",
       monitorResult(15, 10, 100, 2.0),
       {},
       {"packetLoss/degraded: 2.0% of packets are being lost. Calls and games will stutter."}},
      {"packet loss cleared",
       monitorResult(15, 10, 100, 1.9),
       {K::packetLoss},
       {"packetLoss/recovered: Packet loss detected is back to normal."}},
      {"NaN clears",
       monitorResult(std::nan(""), 10, 100, 0),
       {K::latencyDegraded},
       {"latencyDegraded/recovered: Latency increased is back to normal."}},
      {"several at once keep the table order",
       monitorResult(41, 80, 40, 5),
       {},
       {"latencyDegraded/degraded: Ping is 41ms, up from a usual 15ms.",
        "bufferbloatRegressed/degraded: Lag under load worsened to grade C from A.",
        "throughputDropped/degraded: Download is 40.0 Mbps, down from a usual 100.0 Mbps.",
        "packetLoss/degraded: 5.0% of packets are being lost. Calls and games will stutter."}},
  };
  for (const auto& row : rows) {
    MonitorRig rig;
    // Raise the kinds that are active before the row through a bad result.
    for (const auto kind : row.activeBefore) {
      ConnectionTestResult bad = monitorResult(15, 10, 100, 0);
      // Each of these values is far past its limit, so the setup does not depend on where the
      // limit lies: 60 is four times the usual 15.
      if (kind == K::latencyDegraded) bad.idleLatencyMs = 60;
      // Both directions are raised, so the rise is 185 whichever of them the grade is taken from.
      if (kind == K::bufferbloatRegressed) bad.loadedLatencyDownMs = bad.loadedLatencyUpMs = 200;
      if (kind == K::throughputDropped) bad.downloadMbps = 1;
      if (kind == K::packetLoss) bad.packetLossPercent = 9;
      rig.service.evaluate(bad, base);
    }
    // Makes sure the setup raised the kinds it should. Otherwise a row that expects no alert could
    // pass for the wrong reason.
    ASSERT_EQ(rig.service.activeAlertKinds().size(), row.activeBefore.size()) << row.name;
    std::vector<std::string> got;
    // The row's result goes to the same service as the setup, because the active kinds are
    // remembered there between calls.
    for (const auto& alert : rig.service.evaluate(row.result, base)) {
      got.push_back(monitorAlertKindName(alert.kind) + "/" + monitorAlertStateName(alert.state) +
                    ": " + alert.message);
    }
    EXPECT_EQ(got, row.expected) << row.name;
  }
  // An empty baseline has no rise under load, which is the best grade.
  EXPECT_EQ(ConnectionBaseline{}.bufferbloatGrade(), BufferbloatGrade::aPlus);
}

TEST(ConnectionMonitorModels, MediansBaselinesAndSchedule) {
  // With an even number of values the median is the mean of the middle two; with none it is 0
  // instead of an error.
  EXPECT_DOUBLE_EQ(medianOrZero({1, 3}), 2);
  EXPECT_DOUBLE_EQ(medianOrZero({}), 0);
  EXPECT_DOUBLE_EQ(percentileOf({7}), 7);
  EXPECT_DOUBLE_EQ(percentileOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), 11);
  std::vector<ConnectionTestResult> four(4, monitorResult(10, 5, 50, 0));
  // Four results are too few for a baseline. The fifth, from another network, does not help
  // "net-a", but without a fingerprint all five count and are enough.
  EXPECT_FALSE(ConnectionBaseline::from(four, "net-a"));
  four.push_back(monitorResult(10, 5, 50, 0, false, "net-b"));
  EXPECT_FALSE(ConnectionBaseline::from(four, "net-a"));
  EXPECT_TRUE(ConnectionBaseline::from(four, std::nullopt));
  std::vector<ConnectionTestResult> many(5, monitorResult(100, 5, 4.9, 0));
  for (int i = 0; i < 30; ++i) many.push_back(monitorResult(10, 5, 4.9, 0));
  // Five results at 100 and thirty at 10 give a median of 10, where a mean of all of them would be
  // about 23. A few bad results therefore do not shift what counts as usual.
  EXPECT_DOUBLE_EQ(ConnectionBaseline::from(many, "net-a")->idleLatencyMs, 10);
  MonitorRig rig;
  EXPECT_TRUE(
      rig.service.evaluate(monitorResult(10, 5, 0.1, 0), *ConnectionBaseline::from(many, "net-a"))
          .empty());  // a baseline of 4.9 Mbps never raises a drop
  const MonitorSchedule schedule;
  const auto now = DateTime::local(std::chrono::system_clock::now());
  // Without an earlier run the first check is due at once.
  EXPECT_TRUE(schedule.isDue(now, std::nullopt));
  // A last run in the future has to count as due, or the monitor would stand still until the clock
  // caught up with it.
  EXPECT_TRUE(schedule.isDue(now, DateTime{now.instant + 1h, false}));  // clock set back
  EXPECT_FALSE(schedule.isDue(now, DateTime{now.instant - 5h, false}));
  // The limit is inclusive: exactly six hours is due, five is not.
  EXPECT_TRUE(schedule.isDue(now, DateTime{now.instant - 6h, false}));
}

TEST(ConnectionMonitorService, UnreachableIsRaisedOnceAndClearedAfterTheNextChecksOwnAlerts) {
  MonitorRig rig;
  std::vector<MonitorAlert> alerts;
  std::vector<ConnectionTestResult> checks;
  rig.service.addAlertListener([&](const MonitorAlert& a) { alerts.push_back(a); });
  rig.service.addCheckListener([&](const ConnectionTestResult& r) { checks.push_back(r); });
  // Five good checks come first, the number a baseline needs, so the loss in the eighth check has
  // something to be compared with.
  for (int i = 0; i < 5; ++i) rig.script.push_back(monitorResult(15, 10, 100, 0));
  // Two failures in a row must raise one alert between them, not two.
  rig.script.push_back(std::nullopt);
  rig.script.push_back(std::nullopt);
  // The connection is back but loses 3% of its packets. This one check must report the loss first
  // and the end of the unreachable state second.
  rig.script.push_back(monitorResult(15, 10, 100, 3));
  for (int i = 0; i < 8; ++i) {
    test::runTask(rig.service.runCheck());
    rig.clock.advance(6h);
  }
  // Alerts can reach the listener after runCheck has returned, so the test waits for all three
  // before it looks at them.
  ASSERT_TRUE(test::waitUntil([&] { return alerts.size() == 3; }));
  // Check listeners hear only of checks with a result: eight runs less two failures.
  EXPECT_EQ(checks.size(), 6u);
  EXPECT_EQ(alerts[0].message, ConnectionMonitorService::kUnreachableMessage);
  EXPECT_EQ(alerts[1].kind, MonitorAlertKind::packetLoss);
  EXPECT_EQ(alerts[2].kind, MonitorAlertKind::connectionUnreachable);
  EXPECT_EQ(alerts[2].state, MonitorAlertState::recovered);
  // Waits for outstanding work, so that the store holds the final records.
  test::runTask(rig.service.settled());
  // Index 5 is the sixth attempt and the first that failed, after the five good ones.
  const auto& failed = rig.store.state.attempts[5];
  EXPECT_EQ(failed.outcome, MonitorCheckOutcome::failed);
  // Of the 400 characters in the error 300 are kept, which limits how far one failure can swell
  // the state.
  EXPECT_EQ(failed.error->size(), 300u);
  // The bytes of a failed check are recorded too, since it can use up data before it fails.
  EXPECT_EQ(failed.bytes, 1234);
}

TEST(ConnectionMonitorService, SuspensionsAndTheMeteredHold) {
  MonitorRig rig;
  // Resuming without an earlier suspension must leave the count at 0. A negative count would
  // cancel out the next suspension.
  rig.service.resumeAfterMeasurement();
  EXPECT_EQ(rig.service.suspensions(), 0);
  rig.service.suspendForMeasurement();
  // While suspended, runCheck gives no result, does not touch the empty script and leaves no
  // record.
  EXPECT_FALSE(test::runTask(rig.service.runCheck()));
  EXPECT_TRUE(rig.service.attempts().empty());
  rig.service.resumeAfterMeasurement();

  rig.metered = true;
  EXPECT_FALSE(test::runTask(rig.service.tick()));
  EXPECT_FALSE(test::runTask(rig.service.tick()));
  EXPECT_EQ(rig.meteredQueries, 1);  // held for 30 minutes without asking again
  // 31 minutes passes the 30 minute hold, so the next tick asks about the connection again.
  rig.clock.advance(31min);
  EXPECT_FALSE(test::runTask(rig.service.tick()));
  EXPECT_EQ(rig.meteredQueries, 2);
  EXPECT_EQ(rig.service.attempts().size(), 1u);  // one record for the whole stretch
  EXPECT_TRUE(rig.service.pausedForMeteredConnection());
  rig.metered = false;
  rig.clock.advance(31min);
  // The script stayed empty until now, which also shows that no test ran while the connection was
  // metered.
  rig.script.push_back(monitorResult(15, 10, 100, 0));
  EXPECT_TRUE(test::runTask(rig.service.tick()));
  EXPECT_FALSE(rig.service.pausedForMeteredConnection());
  // The skipped check is in the attempts but not in the usage, so the month counts one.
  EXPECT_EQ(rig.service.usageThisMonth().checks, 1);
}

// Reach counts the week's checks that came to an end and those of them that got an answer: the
// first check already counts; an interrupted, metered-skipped or older check does not.
TEST(ConnectionMonitorService, ReachCountsTheWeeksFinishedChecksFromTheFirstOne) {
  MonitorRig rig;
  // MonitorReach holds the finished checks first and the answered ones second.
  EXPECT_EQ(rig.service.reachThisWeek(), (MonitorReach{0, 0}));
  rig.script.push_back(monitorResult(15, 10, 100, 0));
  ASSERT_TRUE(test::runTask(rig.service.runCheck()));
  EXPECT_EQ(rig.service.reachThisWeek(), (MonitorReach{1, 1}));
  rig.clock.advance(6h);
  rig.script.push_back(std::nullopt);
  EXPECT_FALSE(test::runTask(rig.service.runCheck()));
  // The failed check finished without an answer, so only the first number grows.
  EXPECT_EQ(rig.service.reachThisWeek(), (MonitorReach{2, 1}));

  // The records are dated from the rig's clock, which has been moved ahead, and the same moment is
  // given to forWeek as the end of the week.
  const DateTime now = DateTime::local(rig.clock.now());
  auto record = [&](std::chrono::hours ago, MonitorCheckOutcome outcome) {
    MonitorCheckRecord r;
    r.startedAt = DateTime{now.instant - ago, false};
    r.outcome = outcome;
    return r;
  };
  using O = MonitorCheckOutcome;
  const std::vector<MonitorCheckRecord> records = {
      record(24h * 8, O::succeeded),  // last week
      record(24h * 7, O::failed),     // exactly a week ago: not after the cutoff
      record(30h, O::interrupted),   record(20h, O::skippedMetered), record(12h, O::running),
      record(6h, O::failed),         record(1h, O::succeeded)};
  // Two records count: the failure 6 hours ago and the success 1 hour ago, and only the latter was
  // answered. The others are too old, interrupted, skipped or still running.
  EXPECT_EQ(MonitorReach::forWeek(records, now), (MonitorReach{2, 1}));
}

TEST(FileMonitorStateStore, RunningReadsAsInterruptedAndABadRecordIsDroppedAlone) {
  test::TempDir dir;
  std::ofstream(dir.file("monitor_state.json"))
      << R"({"lastRunAt":"2026-03-02T10:00:00.000","attempts":[)"
      << R"({"startedAt":"2026-03-02T09:00:00.000","outcome":"succeeded","bytes":12.7,"byteLimited":true},)"
      << R"({"startedAt":"2026-03-02T09:30:00.000","outcome":"strange"},)"
      << R"({"startedAt":"nope","outcome":"failed"},)"
      << R"({"startedAt":"2026-03-02T09:40:00.000","bytes":"many"},)"
      << R"({"startedAt":"2026-03-02T10:00:00.000","outcome":"running"}]})";
  FileMonitorStateStore store(dir.path());
  ManualClock clock(std::chrono::system_clock::now());
  // This service only loads its history; the callbacks are there because the constructor needs
  // them.
  ConnectionMonitorService service(
      []() -> QCoro::Task<ConnectionTestResult> { co_return ConnectionTestResult{}; },
      []() -> QCoro::Task<bool> { co_return false; }, [] { return std::int64_t{0}; }, store, clock);
  test::runTask(service.loadHistory());
  // Five records are in the file and three remain, so an unreadable one is dropped without taking
  // its neighbours along.
  ASSERT_EQ(service.attempts().size(), 3u);
  // The byte count 12.7 loses its fraction.
  EXPECT_EQ(service.attempts()[0].bytes, 12);
  EXPECT_TRUE(service.attempts()[0].byteLimited);
  EXPECT_EQ(service.attempts()[1].outcome, MonitorCheckOutcome::interrupted);
  // A check stored as running cannot still be running after a restart, so it is read as
  // interrupted.
  EXPECT_EQ(service.attempts()[2].outcome, MonitorCheckOutcome::interrupted);
  // Rewritten at once.
  const auto reread =
      FileMonitorStateStore::decode(*readJsonObjectFileTolerant(dir.file("monitor_state.json")));
  ASSERT_EQ(reread.attempts.size(), 3u);
  EXPECT_EQ(reread.attempts[2].outcome, MonitorCheckOutcome::interrupted);
  // No end time is made up, because nobody knows when the check stopped.
  EXPECT_FALSE(reread.attempts[2].endedAt.has_value());

  MonitorState many;
  // One record more than the limit of 500.
  for (int i = 0; i < 501; ++i) {
    MonitorCheckRecord r;
    r.startedAt = DateTime::local(std::chrono::system_clock::now() + std::chrono::seconds(i));
    r.outcome = MonitorCheckOutcome::succeeded;
    many.attempts.push_back(r);
  }
  const auto capped =
      FileMonitorStateStore::decode(*parseJsonTolerant(FileMonitorStateStore::encode(many)));
  ASSERT_EQ(capped.attempts.size(), 500u);
  // The front is now the second record, so it is the oldest that is dropped and not the newest.
  EXPECT_EQ(capped.attempts.front().startedAt, many.attempts[1].startedAt);
}

TEST(MeteredConnectionReader, ReadsTheConnectionCost) {
  struct Case {
    const char* output;
    bool metered;
  };
  // Fixed and Variable count as metered in any letter case. With Unrestricted, a True in the first
  // or the last of the three flags is enough. Spaces and line ends around the fields are ignored,
  // and output with too few fields reads as not metered.
  for (const Case c :
       {Case{"Fixed|False|False|False", true}, Case{"FIXED|False|False|False", true},
        Case{"Variable|False|False|False", true}, Case{"Unrestricted|True|False|False", true},
        Case{"Unrestricted|False|False|False", false}, Case{"none", false},
        Case{"Unrestricted|False", false},
        Case{" Unrestricted | False | False | True \r\n", true}}) {
    EXPECT_EQ(MeteredConnectionReader::parse(c.output), c.metered) << c.output;
  }
  // Recorded on an English and a German Windows (the script prints names and booleans the same
  // way in every language).
  auto recorded = [](const char* name) {
    return *readFileCapped(std::filesystem::path(WINDOWS_FIXTURES) / name);
  };
  EXPECT_TRUE(MeteredConnectionReader::parse(recorded("metered_cost_fixed_en.txt")));
  EXPECT_FALSE(MeteredConnectionReader::parse(recorded("metered_cost_unrestricted_de.txt")));
  test::ScriptedCommandRunner runner;
  runner.then(test::ScriptedStep::answer(0, recorded("metered_cost_fixed_en.txt")));
  // The output alone would mean metered, but the command ended with code 1, so it must not be
  // believed. Like the time-out after it, this reads as not metered, so a query that fails does
  // not hold back the checks.
  runner.then(test::ScriptedStep::answer(1, "Fixed|False|False|False"));
  runner.then(test::ScriptedStep::timedOut());
  MeteredConnectionReader reader(runner);
  EXPECT_TRUE(test::runTask(reader.isMetered()));
  EXPECT_FALSE(test::runTask(reader.isMetered()));
  EXPECT_FALSE(test::runTask(reader.isMetered()));
  EXPECT_EQ(runner.calls[0].executable, "powershell.exe");
  EXPECT_EQ(runner.calls[0].arguments[4], "-Command");
  EXPECT_EQ(runner.calls[0].timeout, 10s);
}

// The monitor's own test against a loopback worker, on a manual clock: a first check runs at
// once, the next only six hours later; a stopped worker gives a failed record and the alert.
class ConnectionMonitorWithRealTest : public test::LoopbackWorkerFixture {};

TEST_F(ConnectionMonitorWithRealTest, ChecksOnScheduleWithItsOwnByteCounters) {
  ManualClock clock(std::chrono::system_clock::now());
  ConnectionTestServiceOptions options;
  options.workerBaseUrl = workerBaseUrl();
  options.processorCount = 0;
  options.clock = &clock;
  options.contextReadLimit = 200ms;
  // The monitor's own service: a user test on another service never shares its counters.
  ConnectionTestService tests(options);
  // The test service, the store and the clock are declared before the monitor, which works on them
  // and so has to be destroyed first.
  MemoryMonitorStore store;
  ConnectionMonitorService monitor(
      [&tests]() -> QCoro::Task<ConnectionTestResult> {
        ConnectionTestConfig config = ConnectionTestConfig::forScheduledMonitor();
        // Phases long enough for a loaded machine: an upload counts once the worker has answered
        // a chunk, or once bytes flowed to the last quarter of the phase, and at 600 ms a machine
        // with every core busy sometimes managed neither (the check failed as unmeasured).
        config.downloadDuration = config.uploadDuration = 2s;
        config.combinedDuration = 2s;
        config.warmup = 100ms;
        auto run = tests.run(config);
        co_return co_await std::move(run);
      },
      []() -> QCoro::Task<bool> { co_return false; }, [&tests] { return tests.lastRunBytes(); },
      store, clock);
  std::vector<MonitorAlert> alerts;
  monitor.addAlertListener([&](const MonitorAlert& a) { alerts.push_back(a); });
  // The download, upload and combined phases take 2 seconds each, so a check needs at least six;
  // 60 seconds leave room for a slow machine.
  const auto first = test::runTask(monitor.tick(), 60s);
  ASSERT_TRUE(first.has_value()) << monitor.attempts().back().error.value_or("no error");
  EXPECT_GT(first->downloadMbps, 0);
  EXPECT_EQ(monitor.attempts().back().outcome, MonitorCheckOutcome::succeeded);
  // The byte counter callback and the result must agree, since both describe the same run.
  EXPECT_EQ(monitor.attempts().back().bytes, first->bytesTransferred);
  // Five hours is less than the interval, so the tick neither runs a test nor adds a record.
  clock.advance(5h);
  EXPECT_FALSE(test::runTask(monitor.tick()));
  EXPECT_EQ(monitor.attempts().size(), 1u);
  // Together with the five hours before, this makes exactly six, and the next check is due.
  clock.advance(1h);
  // The worker has to stop before the tick, so that the due check really runs and finds nothing to
  // connect to.
  worker().stop();
  EXPECT_FALSE(test::runTask(monitor.tick(), 60s));
  ASSERT_EQ(monitor.attempts().size(), 2u);
  EXPECT_EQ(monitor.attempts().back().outcome, MonitorCheckOutcome::failed);
  EXPECT_TRUE(monitor.attempts().back().error.has_value());
  // The alert may arrive after the tick has ended, so it is waited for.
  ASSERT_TRUE(test::waitUntil([&] { return alerts.size() == 1; }));
  EXPECT_EQ(alerts[0].kind, MonitorAlertKind::connectionUnreachable);
}

}  // namespace
}  // namespace lanternwick
