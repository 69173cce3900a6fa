/*
 * Tests the queue locator, the upload lag check and the controller group that runs the locator,
 * mostly against simulated parts. A simulated path answers hop probes at once with fixed round
 * trips, and a simulated load writes its direction into that path, so probes sent while the load
 * runs come back slower by a known rise. The locator gets both through its constructor, and its
 * findings are compared with the rises put in. The lag check takes its answers from a script
 * instead, while the real worker load is run against a loopback worker. Work that must overlap
 * relies on QCoro tasks starting as soon as they are called, before anyone awaits them.
 */
#include "app/features/diagnostics/queue_locator.h"
#include "app/features/diagnostics/queue_locator_controller.h"
#include "app/features/diagnostics/upload_lag_check.h"

#include "support/loopback_worker_fixture.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <deque>

namespace lanternwick {
namespace {

// A path of routers in front of a target, timed as the load of the moment makes them.
struct SimulatedRouter {
  std::string address;  // empty: silent
  double idleMs = 1;
  double downloadRiseMs = 0;
  double uploadRiseMs = 0;
  // Whether a probe sent to the router's own address gets a reply. A router with this off can
  // still be timed through the time-exceeded replies to probes aimed at the target.
  bool answersEcho = false;
};

// Answers without suspending, so the round trips are figures in the reply and no time passes.
// Except where failWith is set, probing the target needs a non-empty router list and a ttl of at
// least 1, because the list is indexed by ttl - 1.
class SimulatedPath final : public NativeHopProbe {
 public:
  std::vector<SimulatedRouter> routers;  // TTL 1 up; the last one is the target
  std::string target = "198.51.100.9";
  bool availableAnswer = true;
  // When set, it fails probes to any address before the routers are looked at, so those tests see
  // the error and no hop.
  std::optional<std::string> failWith;
  std::optional<QueueLoadDirection> load;  // set by the simulated load while it runs
  // Counts failed and silent probes too, so zero means the locator did not probe at all.
  int probes = 0;

  std::string backendName() const override { return "simulated"; }
  QCoro::Task<bool> available() override { co_return availableAnswer; }
  QCoro::Task<HopReply> probe(std::string to, std::chrono::milliseconds, int ttl) override {
    ++probes;
    if (failWith) co_return HopReply::failed(*failWith);
    if (to == target) {
      const std::size_t index = static_cast<std::size_t>(ttl - 1);
      // A TTL at or past the last entry reaches the target. With 8 routers, ttl 8 gives index 7,
      // and 7 + 1 >= 8 answers as the target; ttl 7 gives index 6 and a time-exceeded reply from
      // the router before it.
      if (index + 1 >= routers.size()) co_return reply(routers.back(), HopReplyKind::echoReply);
      const auto& router = routers[index];
      if (router.address.empty()) co_return HopReply::timeout();
      co_return reply(router, HopReplyKind::timeExceeded);
    }
    // Probes sent straight to a router ignore the TTL and get an echo reply if it answers echo. An
    // unknown address or a router that does not answer echo times out.
    for (const auto& router : routers) {
      if (router.address == to && router.answersEcho) {
        co_return reply(router, HopReplyKind::echoReply);
      }
    }
    co_return HopReply::timeout();
  }

 private:
  HopReply reply(const SimulatedRouter& router, HopReplyKind kind) const {
    // The rise is added to the idle time for the direction now loaded. A router with 3 ms idle and
    // rises of 40 and 30 answers in 43 ms under download and 33 ms under upload.
    double rtt = router.idleMs;
    if (load == QueueLoadDirection::download) rtt += router.downloadRiseMs;
    if (load == QueueLoadDirection::upload) rtt += router.uploadRiseMs;
    return HopReply{kind, router.address, rtt, {}, {}, {}};
  }
};

// Marks the path loaded while it runs and keeps the order of starts and stops.
class SimulatedLoad final : public QueueLoad {
 public:
  explicit SimulatedLoad(SimulatedPath& path) : path_(path) {}
  std::vector<std::string> events;
  // Off: the far end cannot be reached, so nothing loads the path.
  bool reachable = true;

  // Holds the path loaded until the stop signal fires. The answer comes only after that, so a
  // caller learns that the far end was out of reach when the time for loaded probes is already
  // over.
  QCoro::Task<bool> run(QueueLoadDirection direction, AsyncSignal<> stop) override {
    const std::string name(queueLoadDirectionName(direction));
    events.push_back("start " + name);
    if (reachable) path_.load = direction;
    co_await stop.wait();
    path_.load.reset();
    events.push_back("stop " + name);
    co_return reachable;
  }

 private:
  // Borrowed: the path has to outlive the load, which writes to it both when it starts and when it
  // stops.
  SimulatedPath& path_;
};

// Shortens the waits to keep the tests quick. The numbers of rounds stay at their defaults, and
// the sample counts checked below (8 idle, 12 loaded) depend on those defaults.
QueueLocator::Settings quickLocatorSettings() {
  QueueLocator::Settings settings;
  settings.roundInterval = std::chrono::milliseconds(1);
  settings.loadWarmup = std::chrono::milliseconds(1);
  settings.directionPause = std::chrono::milliseconds(1);
  settings.probeTimeout = std::chrono::milliseconds(10);
  return settings;
}

// Wires a locator to the simulated path and load. The path is declared first and so destroyed
// last, which keeps the reference inside the load valid while the locator still owns that load.
struct LocatorBench {
  std::shared_ptr<SimulatedPath> path = std::make_shared<SimulatedPath>();
  SimulatedLoad* load = nullptr;
  std::unique_ptr<QueueLocator> locator;

  LocatorBench() {
    auto owned = std::make_unique<SimulatedLoad>(*path);
    // Taken before ownership moves into the locator. The pointer stays usable for as long as the
    // locator lives.
    load = owned.get();
    locator = std::make_unique<QueueLocator>(path, std::move(owned), SystemClock::instance(),
                                             quickLocatorSettings());
  }
  QueueLocatorResult run() { return test::runTask(locator->run(path->target)); }
};

TEST(QueueLocatorRun, TimesEveryHopAndPlacesTheQueueOnTheAccessLink) {
  LocatorBench bench;
  bench.path->routers = {{"192.168.1.1", 1, 0, 0, true}, {"100.77.1.1", 3, 40, 30, true}};
  // Five more routers with nearly the same rise as the second hop. The delay that appears at TTL 2
  // persists to the target, which tells a queue at that point from one router that is merely slow
  // to reply.
  for (int i = 3; i <= 7; ++i) {
    bench.path->routers.push_back({"203.0.113." + std::to_string(i), 5.0 + i, 42, 32, false});
  }
  bench.path->routers.push_back({"198.51.100.9", 15, 45, 35, false});
  const auto result = bench.run();
  ASSERT_TRUE(result.supported);
  ASSERT_EQ(result.hops.size(), 8u);
  EXPECT_TRUE(result.hops.back().isTarget);
  // The first router answers echo and is timed directly. The third does not, so its times have to
  // come from expired probes sent towards the target.
  EXPECT_TRUE(result.hops[0].viaEcho);
  EXPECT_FALSE(result.hops[2].viaEcho);
  EXPECT_EQ(result.hops[0].idleSamples.size(), 8u);
  EXPECT_EQ(result.hops[0].downloadSamples.size(), 12u);
  ASSERT_EQ(result.findings.size(), 2u);
  for (const auto& finding : result.findings) {
    EXPECT_EQ(finding.locus, QueueLocus::accessLink);
    // Hop 1 stays at 1 ms under load while hop 2 goes from 3 to 43 ms (33 under upload), so the
    // last flat hop is 1 and the first rise is at 2 in both directions.
    EXPECT_EQ(finding.lastFlatTtl, 1);
    EXPECT_EQ(finding.firstRiseTtl, 2);
  }
  // The target goes from 15 to 60 ms under download, a rise of 45. Upload would give 35, so this
  // also pins download as the first finding.
  EXPECT_EQ(result.findings[0].endRiseMs, 45);
  EXPECT_TRUE(result.measuredAt);
  // Each load ended before anything else was measured.
  EXPECT_EQ(bench.load->events, (std::vector<std::string>{"start download", "stop download",
                                                          "start upload", "stop upload"}));
}

TEST(QueueLocatorRun, FourSilentTtlsEndDiscoveryAndSilentOnesAreLeftOut) {
  LocatorBench bench;
  // TTLs 3 to 6 are silent and the target sits at 7. Discovery gives up after the fourth silent
  // TTL, so the target is not reached and the last hop kept is the router at TTL 2.
  bench.path->routers = {{"192.168.1.1"}, {"100.77.1.1"}, {}, {}, {}, {}, {"198.51.100.9"}};
  const auto result = bench.run();
  ASSERT_EQ(result.hops.size(), 2u);
  EXPECT_EQ(result.hops[1].ttl, 2);
  EXPECT_FALSE(result.hops[1].isTarget);
}

TEST(QueueLocatorRun, ReportsWhyNothingWasMeasured) {
  {
    // Without a probe or a load the locator has to report itself unsupported, with no error text,
    // rather than use the null pointers.
    QueueLocator locator(nullptr, nullptr);
    const auto result = test::runTask(locator.run("1.1.1.1"));
    EXPECT_FALSE(result.supported);
    EXPECT_FALSE(result.error);
  }
  {
    LocatorBench bench;
    bench.path->availableAnswer = false;
    const auto result = bench.run();
    EXPECT_FALSE(result.supported);
    EXPECT_EQ(bench.path->probes, 0);
  }
  {
    LocatorBench bench;
    bench.path->routers = {{"192.168.1.1"}, {"198.51.100.9"}};
    bench.path->failWith = "icmp status 11050";
    const auto result = bench.run();
    EXPECT_FALSE(result.supported);
    // A failing probe counts as unsupported but keeps its reason, unlike the two cases above it.
    // No measuring time is set, since nothing was measured.
    EXPECT_EQ(result.error, "icmp status 11050");
    EXPECT_FALSE(result.measuredAt);
  }
  {
    LocatorBench bench;
    bench.path->routers = {{}, {}, {}, {}, {"198.51.100.9"}};
    const auto result = bench.run();
    // Silence is a valid outcome of a supported run: it carries an error and a measuring time. The
    // load must not start, as there is no hop to time under it.
    EXPECT_TRUE(result.supported);
    EXPECT_EQ(result.error, "no router answered");
    EXPECT_TRUE(result.measuredAt);
    EXPECT_TRUE(bench.load->events.empty());
  }
}

class WorkerLoad : public test::LoopbackWorkerFixture {};

// An upload still in flight when its phase stops is cancelled, not left to run into the next
// phase: the worker reads uploads at 64 KiB/s here, so one would take a minute.
TEST_F(WorkerLoad, StopCancelsTransfersInFlight) {
  WorkerFaults faults;
  faults.throttleBytesPerSecond = 64 * 1024;
  worker().setFaults(faults);
  WorkerQueueLoad load(workerBaseUrl(), 2);
  AsyncSignal<> stop;
  // The signal is passed by value here and to the load, so the test relies on copies sharing one
  // state: firing this copy has to wake the load waiting on the other.
  const auto stopSoon = [](AsyncSignal<> signal) -> QCoro::Task<void> {
    co_await sleepPrecisely(std::chrono::milliseconds(300));
    signal.fire();
  };
  // Both tasks are already running when they arrive here, so awaiting the load first does not hold
  // back the stop. If tasks started only when awaited, the load would wait for a signal nobody
  // fires.
  const auto both = [](QCoro::Task<bool> a, QCoro::Task<void> b) -> QCoro::Task<bool> {
    const bool loaded = co_await std::move(a);
    co_await std::move(b);
    co_return loaded;
  };
  const auto started = std::chrono::steady_clock::now();
  static_cast<void>(test::runTask(both(load.run(QueueLoadDirection::upload, stop), stopSoon(stop)),
                                  std::chrono::seconds(10)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // Accepted connections show that the load did reach the worker, while the zero shows that no
  // upload was counted as a request before the stop.
  EXPECT_EQ(worker().stats().uploadRequests, 0);
  EXPECT_GT(worker().stats().connectionsAccepted, 0);
}

TEST_F(WorkerLoad, DownloadsUntilStopped) {
  WorkerQueueLoad load(workerBaseUrl(), 4);
  AsyncSignal<> stop;
  // Stopped once a fifth request arrives: a stream has then read its whole first body, however
  // slowly a busy machine runs the four (a fixed time could end before any byte was read).
  const auto stopAfterAWholeBody = [this](AsyncSignal<> signal) -> QCoro::Task<void> {
    // Waits at most 3000 x 10 ms, about 30 s, and then fires anyway. That stays under the 60 s
    // limit of the run, so a stalled load shows up as failed checks and not as a hang.
    for (int i = 0; i < 3000 && worker().stats().downloadRequests < 5; ++i) {
      co_await sleepPrecisely(std::chrono::milliseconds(10));
    }
    signal.fire();
  };
  const auto both = [](QCoro::Task<bool> a, QCoro::Task<void> b) -> QCoro::Task<bool> {
    const bool loaded = co_await std::move(a);
    co_await std::move(b);
    co_return loaded;
  };
  EXPECT_TRUE(
      test::runTask(both(load.run(QueueLoadDirection::download, stop), stopAfterAWholeBody(stop)),
                    std::chrono::seconds(60)));
  EXPECT_GE(worker().stats().downloadRequests, 4);
  EXPECT_GT(worker().stats().downloadBodyBytes, 0);
}

// With the worker gone nothing crosses either way: the load says the line was not loaded.
TEST_F(WorkerLoad, AnUnreachableWorkerLoadsNothingAndSaysSo) {
  // The address is read while the worker still runs, then the worker is stopped, so the load is
  // pointed at a port that was valid a moment ago.
  const QUrl gone = workerBaseUrl();
  worker().stop();
  for (const auto direction : {QueueLoadDirection::download, QueueLoadDirection::upload}) {
    WorkerQueueLoad load(gone, 2);
    AsyncSignal<> stop;
    const auto stopSoon = [](AsyncSignal<> signal) -> QCoro::Task<void> {
      co_await sleepPrecisely(std::chrono::milliseconds(300));
      signal.fire();
    };
    const auto both = [](QCoro::Task<bool> a, QCoro::Task<void> b) -> QCoro::Task<bool> {
      const bool loaded = co_await std::move(a);
      co_await std::move(b);
      co_return loaded;
    };
    EXPECT_FALSE(test::runTask(both(load.run(direction, stop), stopSoon(stop))))
        << queueLoadDirectionName(direction);
  }
}

// A locator whose load reaches nothing says the line could not be loaded, never that no queue
// was found; times taken meanwhile are not kept as loaded times.
TEST(QueueLocatorRun, AnUnloadedLineIsNeitherAQueueNorNoQueue) {
  LocatorBench bench;
  bench.load->reachable = false;
  // These rises would place a queue if the load took effect. With reachable off the path is not
  // marked loaded, so probes keep coming back at idle times, which could be mistaken for a line
  // without a queue.
  bench.path->routers = {{"192.168.1.1", 1, 0, 0, true}, {"198.51.100.9", 15, 45, 35, false}};
  const auto result = bench.run();
  ASSERT_EQ(result.findings.size(), 2u);
  for (const auto& finding : result.findings) {
    EXPECT_FALSE(finding.lineLoaded);
    EXPECT_NE(finding.locus, QueueLocus::none);
    EXPECT_FALSE(finding.endRiseMs);
  }
  for (const auto& hop : result.hops) {
    EXPECT_FALSE(hop.idleSamples.empty());
    EXPECT_TRUE(hop.downloadSamples.empty());
    EXPECT_TRUE(hop.uploadSamples.empty());
  }
  ASSERT_NE(result.worst(), nullptr);
  EXPECT_FALSE(result.worst()->lineLoaded);
  const auto evidence = queueAiEvidenceLines(&result);
  ASSERT_EQ(evidence.size(), 1u);
  EXPECT_NE(evidence[0].find("the line could not be loaded"), std::string::npos) << evidence[0];
  EXPECT_EQ(evidence[0].find("no queue was found"), std::string::npos);
  EXPECT_EQ(queueLocatorTelemetry(result)["download_line_loaded"], false);
  // The telemetry check above covers download; the second finding covers the other direction.
  EXPECT_EQ(result.toJson()["findings"][1]["lineLoaded"], false);
}

// Answers scripted round trips and counts the load's life.
struct UploadLagScript {
  // One entry for each probe, idle ones first and then those under load. An empty entry is a lost
  // probe, and so is any probe made after the list has run out.
  std::deque<std::optional<double>> answers;
  int loadStarts = 0;
  int loadStops = 0;
};

// Waits for the stop before counting it, so loadStops equal to 1 shows that the check ended its
// load and did not just drop it.
class ScriptedUploadLoad final : public QueueLoad {
 public:
  explicit ScriptedUploadLoad(UploadLagScript& script) : script_(script) {}
  QCoro::Task<bool> run(QueueLoadDirection, AsyncSignal<> stop) override {
    ++script_.loadStarts;
    co_await stop.wait();
    ++script_.loadStops;
    co_return true;
  }

 private:
  UploadLagScript& script_;
};

// Runs the check on the script with a pause that returns at once, so no real time passes between
// probes. The script is held by reference and records the load's starts and stops for the caller.
std::optional<UploadLagReading> runUploadLag(UploadLagScript& script) {
  UploadLagCheck check(
      [&script]() -> QCoro::Task<std::optional<double>> {
        std::optional<double> next;
        if (!script.answers.empty()) {
          next = script.answers.front();
          script.answers.pop_front();
        }
        co_return next;
      },
      std::make_unique<ScriptedUploadLoad>(script),
      [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; });
  return test::runTask(check.run());
}

TEST(UploadLag, SixSilentIdleProbesGiveNoReadingAndNoLoad) {
  UploadLagScript script;
  EXPECT_EQ(runUploadLag(script), std::nullopt);
  EXPECT_EQ(script.loadStarts, 0);
}

TEST(UploadLag, CountsTheLast16LoadedProbesWithLossAtTheWorstValue) {
  UploadLagScript script;
  // Sorted, these are 10, 10, 11, 12, 12, 13, so the median is 11.5; a mean would give about
  // 11.33.
  script.answers = {10, 12, 11, 13, 12, 10};
  for (int i = 0; i < 12; ++i) script.answers.push_back(500);  // settling, not counted
  for (int i = 0; i < 12; ++i) script.answers.push_back(40);
  // The last 16 loaded probes are the twelve at 40 and these four losses: 4 / 16 is 0.25. The
  // script's length matters, since a 29th loaded probe would find it empty and make the loss 5 /
  // 16.
  for (int i = 0; i < 4; ++i) script.answers.push_back(std::nullopt);
  const auto reading = runUploadLag(script);
  ASSERT_TRUE(reading);
  EXPECT_DOUBLE_EQ(reading->idleMs, 11.5);
  // The losses rank above the answers without moving the median, which stays at 40. A mean with
  // losses taken as 2000 ms would give 530.
  EXPECT_DOUBLE_EQ(reading->loadedMs, 40);
  EXPECT_DOUBLE_EQ(reading->lossFraction, 0.25);
  EXPECT_EQ(script.loadStops, 1);
}

TEST(UploadLag, ReadingFigures) {
  // No answers and 16 losses: the loaded time becomes the 2000 ms that stands for a lost probe,
  // and the rise is 2000 - 10.
  const auto allLost = uploadLagReadingFrom({10}, {}, 16);
  ASSERT_TRUE(allLost);
  EXPECT_DOUBLE_EQ(allLost->loadedMs, 2000);
  EXPECT_DOUBLE_EQ(allLost->lossFraction, 1);
  EXPECT_DOUBLE_EQ(allLost->riseMs(), 1990);
  // Faster under load than idle, 20 against 30 ms, gives a rise of 0 and not -10.
  EXPECT_DOUBLE_EQ(uploadLagReadingFrom({30}, {20, 20, 20}, 0)->riseMs(), 0);
}

// ---- The controller's queue-locator group ------------------------------------------------------

QCoro::Task<std::vector<std::string>> queueTestResolver(std::string name) {
  if (name == "home.example") co_return std::vector<std::string>{"192.168.1.20"};
  if (name == "v6only.example") co_return std::vector<std::string>{"2001:db8::1"};
  // The IPv6 address comes first on purpose: the target must be the first usable IPv4 address, not
  // simply the first answer.
  if (name == "server.example") co_return std::vector<std::string>{"2001:db8::1", "81.2.3.4"};
  // Thrown inside a coroutine, so the error is kept in the task and reaches whoever awaits it.
  throw std::runtime_error("Host not found");
}

TEST(QueueLocatorTarget, ResolvesAsThePathToolsDo) {
  struct Case {
    const char* text;
    const char* expected;  // nullptr: fails with `error`
    const char* error;
  };
  // Empty text, a private address and a name that resolves to a private address all fall back to
  // 1.1.1.1. Text starting with a dash must be refused, whatever the message, so that case names
  // no error.
  const Case cases[] = {
      {"", "1.1.1.1", nullptr},
      {"  8.8.8.8 ", "8.8.8.8", nullptr},
      {"192.168.1.1", "1.1.1.1", nullptr},
      {"home.example", "1.1.1.1", nullptr},
      {"server.example", "81.2.3.4", nullptr},
      {"v6only.example", nullptr, "no IPv4 address"},
      {"nowhere.example", nullptr, "Host not found"},
      {"-oProxyCommand=x", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    if (c.expected) {
      EXPECT_EQ(test::runTask(QueueLocatorController::resolveTarget(c.text, queueTestResolver)),
                c.expected)
          << c.text;
      continue;
    }
    try {
      test::runTask(QueueLocatorController::resolveTarget(c.text, queueTestResolver));
      ADD_FAILURE() << c.text << " resolved";
    } catch (const std::exception& error) {
      if (c.error) {
        EXPECT_EQ(std::string(error.what()), c.error) << c.text;
      }
    }
  }
}

// Records what the controller asks of its surroundings. The bench is declared before the group, so
// the locator outlives the controller that refers to it. The callbacks capture this object's
// address, so it must stay where it was built.
struct LocatorGroupBench {
  LocatorBench bench;
  bool otherRunning = false;
  bool hasIpv4 = true;
  int suspended = 0;
  int resumed = 0;
  int notified = 0;
  std::vector<std::pair<std::string, Json>> events;
  std::unique_ptr<QueueLocatorController> group;

  LocatorGroupBench() {
    // The dependencies are filled by position. Suspend and resume have the same shape, so swapping
    // them would still compile and show only in the counts.
    group = std::make_unique<QueueLocatorController>(
        *bench.locator,
        QueueLocatorController::Dependencies{
            [this] { return otherRunning; }, [this] { ++suspended; }, [this] { ++resumed; },
            queueTestResolver, [this]() -> QCoro::Task<bool> { co_return hasIpv4; },
            [this](std::string name, Json properties) {
              events.emplace_back(std::move(name), std::move(properties));
            },
            [this] { ++notified; }});
  }
};

TEST(QueueLocatorGroup, RunsOnceAtATimeHoldingTheMonitor) {
  LocatorGroupBench g;
  g.bench.path->routers = {{"192.168.1.1", 1, 0, 0, true}, {"81.2.3.4", 10, 40, 40, false}};
  // Must match what server.example resolves to, since the simulated path answers TTL probes only
  // for its own target.
  g.bench.path->target = "81.2.3.4";
  EXPECT_TRUE(g.group->canLocateQueue());
  // The call runs up to its first suspension before returning, so the group is already busy on the
  // next line although nothing has awaited the task yet.
  auto first = g.group->runQueueLocator("server.example");
  EXPECT_TRUE(g.group->isLocatingQueue());
  EXPECT_FALSE(g.group->canLocateQueue());
  test::runTask(g.group->runQueueLocator("8.8.8.8"));  // returns at once, changes nothing
  EXPECT_EQ(g.suspended, 1);
  test::runTask(std::move(first));
  EXPECT_FALSE(g.group->isLocatingQueue());
  EXPECT_EQ(g.resumed, 1);
  // Two notices for the one run that took place; the refused call adds none.
  EXPECT_EQ(g.notified, 2);
  ASSERT_TRUE(g.group->lastQueueLocatorResult());
  EXPECT_EQ(g.group->lastQueueLocatorResult()->target, "81.2.3.4");
  ASSERT_EQ(g.events.size(), 1u);
  EXPECT_EQ(g.events[0].first, "queue_locator.ran");
  EXPECT_EQ(g.events[0].second["download_locus"], "accessLink");
  EXPECT_FALSE(g.group->queueLocatorNoIpv4());

  g.otherRunning = true;
  EXPECT_FALSE(g.group->canLocateQueue());
}

TEST(QueueLocatorGroup, AnUnresolvableTargetIsStoredWithoutTelemetry) {
  LocatorGroupBench g;
  test::runTask(g.group->runQueueLocator("  nowhere.example "));
  ASSERT_TRUE(g.group->lastQueueLocatorResult());
  const auto& result = *g.group->lastQueueLocatorResult();
  EXPECT_EQ(result.target, "nowhere.example");
  EXPECT_TRUE(result.supported);
  EXPECT_EQ(result.error, "Host not found");
  EXPECT_TRUE(g.events.empty());
  // The monitor is resumed even though the run ended before any probe. Without that, a mistyped
  // name would leave it suspended.
  EXPECT_EQ(g.resumed, 1);
}

TEST(QueueLocatorGroup, NoIpv4HintOnlyWhenNothingWasPlacedAndTheDeviceLacksIpv4) {
  LocatorGroupBench g;
  g.bench.path->routers = {{}, {}, {}, {}, {"81.2.3.4"}};
  g.bench.path->target = "81.2.3.4";
  g.hasIpv4 = false;
  test::runTask(g.group->runQueueLocator("81.2.3.4"));
  EXPECT_TRUE(g.group->queueLocatorNoIpv4());
  // The same controller runs again with IPv4 present and the path still silent, so the hint from
  // the first run has to be cleared and not carried over.
  g.hasIpv4 = true;
  test::runTask(g.group->runQueueLocator("81.2.3.4"));
  EXPECT_FALSE(g.group->queueLocatorNoIpv4());
}

}  // namespace
}  // namespace lanternwick
