/*
 * Drives PathMonitorController over a real PathMonitorService whose probe, store and clock are
 * replaced by small doubles, and records what leaves the controller: telemetry events,
 * notifications and uploads. ControllerBed wires these together, and a test moves time and probing
 * forward through cycle(). The remaining tests call the free functions that prepare an upload
 * summary, the worst loss and the evidence texts directly, on hand-built runs. Time passes only
 * when the clock is advanced, so the one-minute upload limit can be tested to the second.
 */
#include "app/features/path_monitor/path_monitor_controller.h"

#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// Every TTL reaches the target at once.
class ControllerEcho final : public NativeHopProbe {
 public:
  std::string backendName() const override { return "echo"; }
  QCoro::Task<bool> available() override { co_return true; }
  // An echo reply from the target already at TTL 1 leaves a route of a single hop, which is why
  // the stopped event below reports one hop.
  QCoro::Task<HopReply> probe(std::string to, std::chrono::milliseconds, int) override {
    co_return HopReply{HopReplyKind::echoReply, to, 3.0, {}, {}, {}};
  }
};

// Nothing is loaded and each save reports success, so no run carries over from one test to
// another.
class ControllerNoStore final : public PathRunStore {
 public:
  QCoro::Task<std::vector<PathRun>> load() override { co_return std::vector<PathRun>{}; }
  QCoro::Task<bool> save(SharedPathRuns) override { co_return true; }
};

struct ControllerBed {
  // The clock and the monitor are handed over as raw pointers, so they are declared before the
  // controller and destroyed after it.
  ManualClock clock{std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + 10h};
  std::unique_ptr<PathMonitorService> monitor;
  std::unique_ptr<PathMonitorController> controller;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<Json> uploads;
  bool sharing = true;
  int notifications = 0;

  ControllerBed() {
    PathMonitorService::Dependencies deps;
    deps.nativeProbe = std::make_shared<ControllerEcho>();
    deps.store = std::make_shared<ControllerNoStore>();
    deps.clock = &clock;
    // Timings of hours keep scheduled work from coming due during a test, leaving cycle() to run
    // the probes.
    deps.timings = PathMonitorTimings{1h, 2h, 3h};
    monitor = std::make_unique<PathMonitorService>(std::move(deps));
    PathMonitorController::Dependencies group;
    group.monitor = monitor.get();
    group.clock = &clock;
    // The callbacks capture this, so a bed has to stay at the address where it was constructed.
    group.sendEvent = [this](std::string name, Json properties) {
      events.emplace_back(std::move(name), std::move(properties));
    };
    group.notify = [this] { ++notifications; };
    group.sharingAllowed = [this] { return sharing; };
    // The summary is stored rather than the run, so the tests see the very form that would be
    // sent.
    group.upload = [this](PathRun run) -> QCoro::Task<void> {
      uploads.push_back(pathRunUploadSummary(run));
      co_return;
    };
    controller = std::make_unique<PathMonitorController>(std::move(group));
  }
  // The clock moves first so that the cycle works with the later time; the event loop then
  // delivers what the cycle queued.
  void cycle(std::chrono::seconds after) {
    clock.advance(after);
    test::runTask(monitor->runProbeCycle());
    QCoreApplication::processEvents();
  }
};

TEST(PathMonitorController, StartsOnTheTrimmedTargetAndTellsTelemetry) {
  ControllerBed bed;
  // A target of blanks only is dropped silently, with no run, event or notification.
  test::runTask(bed.controller->startPathMonitor("   "));
  EXPECT_FALSE(bed.monitor->active());
  EXPECT_TRUE(bed.events.empty());
  EXPECT_EQ(bed.notifications, 0);

  test::runTask(bed.controller->stopPathMonitor());
  EXPECT_TRUE(bed.events.empty());  // no run: no event, still a notification
  EXPECT_EQ(bed.notifications, 1);

  test::runTask(bed.controller->startPathMonitor(" 1.1.1.1 "));
  ASSERT_TRUE(bed.monitor->active());
  EXPECT_EQ(bed.monitor->active()->target, "1.1.1.1");
  ASSERT_EQ(bed.events.size(), 1u);
  EXPECT_EQ(bed.events[0].first, "path_monitor.started");
  // The started event has no properties, so the target does not reach telemetry.
  EXPECT_EQ(bed.events[0].second, Json::object());

  bed.cycle(1s);
  // Together with the cycle's second this makes 59.9 s, which is reported as 59: the duration is
  // cut to whole seconds, not rounded.
  bed.clock.advance(std::chrono::milliseconds(58900));
  test::runTask(bed.controller->stopPathMonitor());
  ASSERT_EQ(bed.events.size(), 2u);
  EXPECT_EQ(bed.events[1].first, "path_monitor.stopped");
  EXPECT_EQ(bed.events[1].second, (Json{{"hops", 1},
                                        {"durationSeconds", 59},
                                        {"routeChanges", 0},
                                        {"firstRiseTtl", nullptr},
                                        {"worstLossPercent", 0}}));
}

TEST(PathMonitorController, ReportsARunAtMostOnceAMinuteAndAtItsEndWhileSharing) {
  ControllerBed bed;
  test::runTask(bed.controller->startPathMonitor("1.1.1.1"));
  // The upload follows through the event loop, so its arrival is waited for rather than expected
  // at once.
  ASSERT_TRUE(test::waitUntil([&] { return bed.uploads.size() == 1; }));
  // These two cycles reach 30 and 59 s after the first upload, one second short of the limit.
  bed.cycle(30s);
  bed.cycle(29s);
  EXPECT_EQ(bed.uploads.size(), 1u);
  bed.cycle(1s);  // a minute after the first
  ASSERT_TRUE(test::waitUntil([&] { return bed.uploads.size() == 2; }));
  test::runTask(bed.controller->stopPathMonitor());  // the stopped run goes at once
  ASSERT_TRUE(test::waitUntil([&] { return bed.uploads.size() == 3; }));
  EXPECT_FALSE(bed.uploads[2]["endedAt"].is_null());
  bed.clock.advance(10s);
  test::runTask(bed.controller->startPathMonitor("1.1.1.1"));  // within the minute: nothing
  QCoreApplication::processEvents();
  EXPECT_EQ(bed.uploads.size(), 3u);

  // Without the user's sharing nothing leaves; the minute still counts.
  bed.sharing = false;
  // The last upload was 10 s before the restart, so 61 more seconds put this cycle past the limit,
  // and only the sharing answer holds it back.
  bed.cycle(61s);
  test::runTask(bed.controller->stopPathMonitor());
  QCoreApplication::processEvents();
  EXPECT_EQ(bed.uploads.size(), 3u);
  EXPECT_EQ(bed.controller->lastPathRunUploadAt(), DateTime::utc(bed.clock.now()));
}

// Private, shared carrier, link-local and loopback addresses become null, while public ones stay.
// The hop itself remains with its counts, so the route keeps its length and its loss figures.
TEST(PathMonitorController, SummariesCarryNoPrivateHopAddress) {
  PathRun run;
  run.id = "path-1";
  run.target = "192.168.1.1";
  run.startedAt = DateTime::utc(std::chrono::sys_days{std::chrono::year{2026} / 12 / 14});
  const std::vector<std::pair<std::string, bool>> addresses{
      {"192.168.1.1", false}, {"10.20.0.1", false}, {"172.16.5.1", false},  {"100.64.0.1", false},
      {"169.254.1.1", false}, {"127.0.0.1", false}, {"198.51.100.1", true}, {"1.1.1.1", true}};
  int ttl = 1;
  for (const auto& [address, kept] : addresses) {
    HopSeries series{PathHop{ttl++, address}, {}, {}};
    // One answered and one lost probe for each hop give 2 sent, 1 answered and a worst loss of 50
    // %.
    series.samples = {HopSample{run.startedAt, 10.0}, HopSample{run.startedAt, std::nullopt}};
    run.hops.push_back(series);
  }
  const Json summary = pathRunUploadSummary(run);
  EXPECT_TRUE(summary["target"].is_null());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const auto& hop = summary["hops"][i];
    if (addresses[i].second) {
      EXPECT_EQ(hop["address"], addresses[i].first);
    } else {
      EXPECT_TRUE(hop["address"].is_null()) << addresses[i].first;
    }
    EXPECT_EQ(hop["sent"], 2);
    EXPECT_EQ(hop["answered"], 1);
  }
  EXPECT_EQ(summary["worstLossPercent"], 50.0);
  // Searching the whole text also catches the address in a field not checked above.
  EXPECT_EQ(summary.dump().find("192.168."), std::string::npos);
}

TEST(PathMonitorController, WorstLossAndEvidenceWindows) {
  PathRun run;
  const DateTime t0 = DateTime::utc(std::chrono::sys_days{std::chrono::year{2026} / 12 / 14});
  auto hop = [&](std::optional<std::string> address, int sent, int answered) {
    HopSeries series{PathHop{1, std::move(address)}, {}, {}};
    for (int i = 0; i < sent; ++i) {
      series.samples.push_back(
          HopSample{t0, i < answered ? std::optional<double>(5.0) : std::nullopt});
    }
    return series;
  };
  // The losses are 10 % and 25 %, then 100 % at a hop without an address and a hop with nothing
  // sent. The last two do not count, so the worst is 25.
  run.hops = {hop("198.51.100.1", 10, 9), hop("198.51.100.2", 4, 3), hop(std::nullopt, 4, 0),
              hop("198.51.100.3", 0, 0)};
  EXPECT_EQ(pathRunWorstLossPercent(run), 25.0);
  // Now one hop has samples but no address and the other an address but no samples. Nothing can be
  // judged, and the result is empty rather than zero.
  run.hops.resize(2);
  run.hops[0].hop.address.reset();
  run.hops[1].samples.clear();
  EXPECT_FALSE(pathRunWorstLossPercent(run));

  const DateTime now{t0.instant + 1h, true};
  const std::vector<PathEvidenceSource> sources{
      {DateTime{now.instant - 31min, true}, {"old"}},
      {DateTime{now.instant - 30min, true}, {"exactly half an hour"}},
      {std::nullopt, {"never ran"}},
      {DateTime{now.instant - 29min, true}, {"recent 1", "recent 2"}},
  };
  // Evidence must be less than 30 minutes old; exactly half an hour is already too old. All lines
  // of a recent source are kept, in their order.
  EXPECT_EQ(pathEvidenceForAi(sources, now), (std::vector<std::string>{"recent 1", "recent 2"}));
}

}  // namespace
}  // namespace lanternwick
