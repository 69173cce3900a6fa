#include "app/features/path_monitor/path_monitor_service.h"

#include "app/core/async_signal.h"
#include "app/core/background_work.h"

#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <map>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// A route of routers to a target; TTL n answers from routers[n-1], the target echoes at the end.
// An empty address is a silent router; `silent` makes everything time out.
class ScriptedRoute final : public NativeHopProbe {
 public:
  std::vector<std::string> routers{"192.168.1.1", "100.64.0.1", "198.51.100.1"};
  std::string target = "203.0.113.10";
  std::map<std::string, double> rtt{{"192.168.1.1", 1},
                                    {"100.64.0.1", 8},
                                    {"100.64.0.9", 9},
                                    {"198.51.100.1", 12},
                                    {"203.0.113.10", 14}};
  bool availableAnswer = true;
  std::string reason;  // what the probe says it needs when it cannot send
  bool silent = false;
  std::optional<AsyncSignal<>> gate;  // when set, every probe waits for it
  int probes = 0;
  std::vector<int> ttls;

  std::string backendName() const override { return "scripted-icmp"; }
  QCoro::Task<bool> available() override { co_return availableAnswer; }
  std::string unavailableReason() const override { return reason; }
  QCoro::Task<HopReply> probe(std::string to, std::chrono::milliseconds, int ttl) override {
    ++probes;
    ttls.push_back(ttl);
    if (gate) {
      auto waiting = gate->wait();
      co_await std::move(waiting);
    }
    if (silent || to != target) co_return HopReply::timeout();
    const auto index = static_cast<std::size_t>(ttl - 1);
    if (index >= routers.size()) co_return answer(target, HopReplyKind::echoReply);
    if (routers[index].empty()) co_return HopReply::timeout();
    co_return answer(routers[index], HopReplyKind::timeExceeded);
  }

 private:
  HopReply answer(const std::string& from, HopReplyKind kind) {
    return HopReply{kind, from, rtt.count(from) ? std::optional<double>(rtt[from]) : std::nullopt,
                    {},   {},   {}};
  }
};

class ScriptedFallback final : public PathFallbackProbes {
 public:
  bool supported = true;
  std::optional<std::vector<PathHop>> hops;
  std::map<std::string, double> answers;
  int traces = 0;

  bool pingSupported() const override { return supported; }
  QCoro::Task<std::optional<std::vector<PathHop>>> trace(std::string) override {
    ++traces;
    auto copy = hops;
    co_return copy;
  }
  QCoro::Task<std::optional<double>> ping(std::string address) override {
    auto it = answers.find(address);
    if (it == answers.end()) co_return std::nullopt;
    co_return it->second;
  }
};

class ScriptedProtocols final : public ProtocolProbe {
 public:
  std::optional<double> dns = 20;
  std::optional<double> tcp = 15;
  QCoro::Task<std::optional<double>> udpDns(std::string, std::chrono::milliseconds) override {
    co_return dns;
  }
  QCoro::Task<std::optional<double>> tcpConnect(std::string, int,
                                                std::chrono::milliseconds) override {
    co_return tcp;
  }
};

class MemoryStore final : public PathRunStore {
 public:
  std::vector<PathRun> file;
  SharedPathRuns lastSaved;
  int saves = 0;
  QCoro::Task<std::vector<PathRun>> load() override { co_return file; }
  // While set, each save waits for its own gate (`gate` is the one of the save under way).
  bool hold = false;
  std::optional<AsyncSignal<>> gate;
  bool saving = false;
  QCoro::Task<bool> save(SharedPathRuns runs) override {
    ++saves;
    lastSaved = runs;
    if (hold) {
      saving = true;
      gate.emplace();
      auto waiting = gate->wait();
      co_await std::move(waiting);
      saving = false;
    }
    if (runs.size() > 10) runs.erase(runs.begin(), runs.end() - 10);
    file.clear();
    for (const auto& run : runs) file.push_back(*run);
    co_return true;
  }
};

struct Bed {
  ManualClock clock{std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + 10h};
  std::shared_ptr<ScriptedRoute> route = std::make_shared<ScriptedRoute>();
  std::shared_ptr<ScriptedFallback> fallback = std::make_shared<ScriptedFallback>();
  std::shared_ptr<ScriptedProtocols> protocols = std::make_shared<ScriptedProtocols>();
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::vector<std::string> lookups;
  std::vector<std::shared_ptr<const PathRun>> emitted;
  std::unique_ptr<PathMonitorService> monitor;

  explicit Bed(bool native = true) {
    PathMonitorService::Dependencies deps;
    if (native) deps.nativeProbe = route;
    deps.store = store;
    deps.fallback = fallback;
    deps.protocols = protocols;
    deps.clock = &clock;
    deps.resolveIpv4 = [this](std::string name) -> QCoro::Task<std::vector<std::string>> {
      lookups.push_back(name);
      if (name == "server.example") co_return std::vector<std::string>{"203.0.113.10"};
      throw std::runtime_error("no such name");
    };
    // Timers far out: the tests step the monitor themselves.
    deps.timings = PathMonitorTimings{1h, 2h, 3h};
    monitor = std::make_unique<PathMonitorService>(std::move(deps));
    monitor->addListener([this](std::shared_ptr<const PathRun> run) { emitted.push_back(run); });
  }

  void cycle() {
    test::runTask(monitor->runProbeCycle());
    clock.advance(1s);
  }
  const PathRun& run() const { return *monitor->active(); }
};

std::vector<std::optional<std::string>> addressesOf(const PathRun& run) {
  std::vector<std::optional<std::string>> out;
  for (const auto& series : run.hops) out.push_back(series.hop.address);
  return out;
}

TEST(PathMonitorService, FindsTheHopsAndProbesEveryHopAndTheTargetEachCycle) {
  Bed bed;
  bed.route->routers[1] = "";  // a silent second router
  test::runTask(bed.monitor->start("203.0.113.10"));
  ASSERT_TRUE(bed.monitor->active());
  EXPECT_TRUE(bed.monitor->isRunning());
  EXPECT_FALSE(bed.monitor->isDiscovering());
  const PathRun& run = bed.run();
  EXPECT_EQ(run.id, "path-1797242400000");
  EXPECT_EQ(run.probeMethod, "scripted-icmp");
  EXPECT_EQ(addressesOf(run), (std::vector<std::optional<std::string>>{
                                  "192.168.1.1", std::nullopt, "198.51.100.1", "203.0.113.10"}));
  // The silent TTL was asked twice, every other TTL once; the sweep ends at the echo.
  EXPECT_EQ(bed.route->ttls, (std::vector<int>{1, 2, 2, 3, 4}));

  bed.cycle();
  bed.route->silent = true;
  bed.protocols->dns.reset();
  bed.protocols->tcp.reset();
  bed.cycle();
  for (const auto& series : run.hops) {
    ASSERT_EQ(series.samples.size(), 2u) << series.hop.ttl;
    EXPECT_EQ(series.samples[0].at, run.startedAt);
    EXPECT_FALSE(series.samples[1].ms);  // a cycle where nothing answers: lost everywhere
  }
  EXPECT_EQ(run.hops[0].samples[0].ms, 1.0);
  EXPECT_EQ(run.hops[3].samples[0].ms, 14.0);
  ASSERT_EQ(run.protocols.size(), 3u);
  EXPECT_EQ(run.protocols[1].endpoint, "443/tcp");
  const std::vector<std::optional<double>> firstCycle{14.0, 15.0, 20.0};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(run.protocols[i].samples.size(), 2u);
    EXPECT_EQ(run.protocols[i].samples[0].ms, firstCycle[i]);
    EXPECT_FALSE(run.protocols[i].samples[1].ms);
  }
  // The run at start, at the start and end of discovery, after each cycle.
  EXPECT_EQ(bed.emitted.size(), 5u);
}

TEST(PathMonitorService, CountsARouteChangeOncePerRediscoveryThatFindsOtherAddresses) {
  for (const bool native : {true, false}) {
    SCOPED_TRACE(native ? "native" : "fallback");
    Bed bed(native);
    bed.fallback->hops =
        std::vector<PathHop>{{1, "192.168.1.1"}, {2, "100.64.0.1"}, {3, "203.0.113.10"}};
    bed.route->routers = {"192.168.1.1", "100.64.0.1"};
    bed.fallback->answers = {
        {"192.168.1.1", 1}, {"100.64.0.1", 8}, {"100.64.0.9", 9}, {"203.0.113.10", 14}};
    test::runTask(bed.monitor->start("203.0.113.10"));
    bed.cycle();
    EXPECT_EQ(bed.run().routeChanges, 0);  // the first discovery never counts
    test::runTask(bed.monitor->rediscover());
    EXPECT_EQ(bed.run().routeChanges, 0);

    // The second router is swapped.
    bed.route->routers[1] = "100.64.0.9";
    bed.fallback->hops->at(1).address = "100.64.0.9";
    test::runTask(bed.monitor->rediscover());
    EXPECT_EQ(bed.run().routeChanges, 1);
    bed.cycle();
    const PathRun& run = bed.run();
    if (native) {
      // One series per TTL: the new router takes the TTL, its figures start fresh.
      ASSERT_EQ(run.hops.size(), 3u);
      EXPECT_EQ(run.hops[1].hop.address, "100.64.0.9");
      ASSERT_EQ(run.hops[1].samples.size(), 1u);
      EXPECT_EQ(run.hops[1].samples[0].ms, 9.0);
    } else {
      // One series per address seen at a TTL.
      ASSERT_EQ(run.hops.size(), 4u);
      EXPECT_EQ(run.hops[1].hop.address, "100.64.0.1");
      EXPECT_EQ(run.hops[2].hop.address, "100.64.0.9");
      EXPECT_EQ(run.hops[2].hop.ttl, 2);
      EXPECT_EQ(run.hops[1].samples.size(), 2u);  // the old router still answers its ping
      EXPECT_EQ(run.hops[2].samples.size(), 1u);
    }
  }
}

// Rediscoveries that hear less or more of the same route than the first one: no route change.
TEST(PathMonitorService, HopsSilentOrHeardAnewInARediscoveryAreNoRouteChange) {
  struct Case {
    const char* name;
    bool native;
    std::vector<std::string> first;  // routers of the first discovery ("" silent)
    std::vector<std::string> later;  // routers of each later rediscovery
  };
  const std::vector<Case> cases{
      // A router whose time-exceeded replies are rate-limited while the sweep asks.
      {"native, second router rate-limited",
       true,
       {"192.168.1.1", "100.64.0.1", "198.51.100.1"},
       {"192.168.1.1", "", "198.51.100.1"}},
      {"fallback, second router rate-limited",
       false,
       {"192.168.1.1", "100.64.0.1", "198.51.100.1"},
       {"192.168.1.1", "", "198.51.100.1"}},
      // A router silent at first that answers later.
      {"native, second router heard late",
       true,
       {"192.168.1.1", "", "198.51.100.1"},
       {"192.168.1.1", "100.64.0.1", "198.51.100.1"}},
      {"fallback, second router heard late",
       false,
       {"192.168.1.1", "", "198.51.100.1"},
       {"192.168.1.1", "100.64.0.1", "198.51.100.1"}},
  };
  auto traced = [](const std::vector<std::string>& routers) {
    std::vector<PathHop> hops;
    for (std::size_t i = 0; i < routers.size(); ++i) {
      const int ttl = static_cast<int>(i) + 1;
      hops.push_back(routers[i].empty() ? PathHop{ttl, std::nullopt} : PathHop{ttl, routers[i]});
    }
    hops.push_back(PathHop{static_cast<int>(routers.size()) + 1, "203.0.113.10"});
    return hops;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bed bed(c.native);
    bed.route->routers = c.first;
    bed.fallback->hops = traced(c.first);
    bed.fallback->answers = {
        {"192.168.1.1", 1}, {"100.64.0.1", 8}, {"198.51.100.1", 12}, {"203.0.113.10", 14}};
    test::runTask(bed.monitor->start("203.0.113.10"));
    bed.cycle();
    bed.route->routers = c.later;
    bed.fallback->hops = traced(c.later);
    for (int i = 0; i < 3; ++i) {
      test::runTask(bed.monitor->rediscover());
      bed.cycle();
    }
    EXPECT_EQ(bed.run().routeChanges, 0);
    // The rate-limited router keeps its address and its samples.
    const auto second =
        std::find_if(bed.run().hops.begin(), bed.run().hops.end(),
                     [](const HopSeries& s) { return s.hop.ttl == 2 && s.hop.address; });
    ASSERT_NE(second, bed.run().hops.end());
    EXPECT_EQ(second->hop.address, "100.64.0.1");
  }
}

// A fallback run keeps the old router's series beside the new one's: the old address is no new
// change at the rediscoveries after the one that found the new router.
TEST(PathMonitorService, AFallbackRouteChangeCountsOnceNotAtEveryRediscovery) {
  Bed bed(false);
  bed.fallback->hops =
      std::vector<PathHop>{{1, "192.168.1.1"}, {2, "100.64.0.1"}, {3, "203.0.113.10"}};
  bed.fallback->answers = {
      {"192.168.1.1", 1}, {"100.64.0.1", 8}, {"100.64.0.9", 9}, {"203.0.113.10", 14}};
  test::runTask(bed.monitor->start("203.0.113.10"));
  bed.cycle();
  bed.fallback->hops->at(1).address = "100.64.0.9";
  for (int i = 0; i < 4; ++i) {
    test::runTask(bed.monitor->rediscover());
    bed.cycle();
  }
  EXPECT_EQ(bed.run().routeChanges, 1);
  // Back to the first router: that is a change again, once.
  bed.fallback->hops->at(1).address = "100.64.0.1";
  for (int i = 0; i < 3; ++i) test::runTask(bed.monitor->rediscover());
  EXPECT_EQ(bed.run().routeChanges, 2);
  EXPECT_EQ(bed.run().hops.size(), 4u);
}

// A route that gets longer puts a known router at another TTL: that is a change.
TEST(PathMonitorService, ARouterAtAnotherDistanceIsARouteChange) {
  Bed bed;
  test::runTask(bed.monitor->start("203.0.113.10"));
  bed.route->routers = {"192.168.1.1", "100.64.0.1", "", "198.51.100.1"};
  test::runTask(bed.monitor->rediscover());
  EXPECT_EQ(bed.run().routeChanges, 1);
}

// After the route changes, the new router's rise shows at once: the old router's hour of quick
// answers is not mixed into the new router's figures.
TEST(PathMonitorService, TheNewRoutersRiseShowsRightAfterARouteChange) {
  Bed bed;
  test::runTask(bed.monitor->start("203.0.113.10"));
  for (int i = 0; i < 120; ++i) bed.cycle();
  EXPECT_FALSE(bed.run().firstRiseTtl());
  bed.route->routers[1] = "100.64.0.9";
  bed.route->rtt["100.64.0.9"] = 70;
  bed.route->rtt["198.51.100.1"] = 72;
  bed.route->rtt["203.0.113.10"] = 74;
  test::runTask(bed.monitor->rediscover());
  bed.cycle();
  EXPECT_EQ(bed.run().routeChanges, 1);
  EXPECT_EQ(bed.run().hops[1].hop.address, "100.64.0.9");
  EXPECT_EQ(HopStats::of(bed.run().hops[1].samples).median, 70.0);
  EXPECT_EQ(bed.run().firstRiseTtl(), 2);
}

TEST(PathMonitorService, ARouteThatCannotBeTracedWatchesTheTargetAlone) {
  Bed bed;
  bed.route->silent = true;
  test::runTask(bed.monitor->start("203.0.113.10"));
  EXPECT_EQ(bed.route->probes, 60);  // two probes at each of the 30 TTLs
  ASSERT_EQ(bed.run().hops.size(), 1u);
  EXPECT_EQ(bed.run().hops[0].hop, (PathHop{0, "203.0.113.10"}));
  bed.route->silent = false;
  bed.cycle();
  EXPECT_EQ(bed.route->ttls.back(), 64);  // the placeholder is the target itself
  EXPECT_EQ(bed.run().hops[0].samples.back().ms, 14.0);
  // A later discovery that finds nothing keeps the hops.
  bed.route->silent = true;
  test::runTask(bed.monitor->rediscover());
  EXPECT_EQ(bed.run().hops.size(), 1u);
  EXPECT_EQ(bed.run().routeChanges, 0);
}

TEST(PathMonitorService, StartFinishesTheRunningRunAndStopSavesIt) {
  Bed bed;
  test::runTask(bed.monitor->start("203.0.113.10"));
  bed.cycle();
  const auto first = bed.monitor->active();
  bed.clock.advance(59s);
  test::runTask(bed.monitor->start("server.example"));
  ASSERT_EQ(bed.monitor->history().size(), 1u);
  EXPECT_EQ(bed.monitor->history()[0], first);
  EXPECT_EQ(first->endedAt, DateTime::utc(bed.clock.now()));
  EXPECT_EQ(bed.store->file.size(), 1u);  // saved before the new run was created
  // A finished run goes to the store as it is, never copied on the way.
  ASSERT_EQ(bed.store->lastSaved.size(), 1u);
  EXPECT_EQ(bed.store->lastSaved[0], first);
  // A host name is looked up once; the run keeps the name and probes the address.
  EXPECT_EQ(bed.lookups, (std::vector<std::string>{"server.example"}));
  EXPECT_EQ(bed.run().target, "server.example");
  EXPECT_EQ(bed.run().address, "203.0.113.10");
  EXPECT_EQ(bed.run().hops.back().hop.address, "203.0.113.10");
  bed.cycle();
  bed.cycle();
  EXPECT_EQ(bed.lookups.size(), 1u);

  test::runTask(bed.monitor->stop());
  EXPECT_FALSE(bed.monitor->active());
  EXPECT_FALSE(bed.monitor->isRunning());
  ASSERT_EQ(bed.store->file.size(), 2u);
  EXPECT_TRUE(bed.store->file[1].endedAt);
  EXPECT_EQ(bed.store->lastSaved[0], first);
  EXPECT_EQ(bed.store->lastSaved[1], bed.monitor->history()[1]);
  ASSERT_TRUE(bed.emitted.back()->endedAt);  // the stopped run is the last emitted
  // Stopping again, or annotating without a run, changes nothing.
  const auto emittedBefore = bed.emitted.size();
  bed.monitor->annotate(PathAnnotation{DateTime::utc(bed.clock.now()), "symptom", {}});
  test::runTask(bed.monitor->stop());
  EXPECT_EQ(bed.emitted.size(), emittedBefore);
}

// Saves asked while one runs are merged: one save under way, one after it with the runs as they
// are then, and every request done once a save holding its runs has finished.
TEST(PathMonitorService, SaveRequestsThatPileUpBecomeOneSave) {
  Bed bed;
  test::runTask(bed.monitor->start("203.0.113.10"));
  bed.cycle();
  bed.store->hold = true;
  int done = 0;
  auto request = [&done](QCoro::Task<void> task) -> QCoro::Task<void> {
    co_await std::move(task);
    ++done;
  };
  startDetached(request(bed.monitor->persist()));
  ASSERT_TRUE(test::waitUntil([&] { return bed.store->saving; }));
  EXPECT_EQ(bed.store->saves, 1);
  ASSERT_EQ(bed.store->lastSaved.size(), 1u);
  const auto firstSamples = bed.store->lastSaved[0]->hops[0].samples.size();

  // The monitor goes on probing; three timer periods pass while the save runs, then the run stops.
  for (int i = 0; i < 3; ++i) {
    bed.cycle();
    startDetached(request(bed.monitor->persist()));
  }
  bool stopped = false;
  auto stopping = [&stopped](QCoro::Task<void> task) -> QCoro::Task<void> {
    co_await std::move(task);
    stopped = true;
  };
  startDetached(stopping(bed.monitor->stop()));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(bed.store->saves, 1);
  EXPECT_EQ(done, 0);
  EXPECT_FALSE(stopped);

  // The save under way ends: its request is done, and one save takes every later request with
  // the runs as they are now, the stopped run among them.
  bed.store->gate->fire();
  ASSERT_TRUE(test::waitUntil([&] { return bed.store->saves == 2 && bed.store->saving; }));
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(stopped);
  ASSERT_EQ(bed.store->lastSaved.size(), 1u);
  EXPECT_EQ(bed.store->lastSaved[0], bed.monitor->history().back());
  EXPECT_TRUE(bed.store->lastSaved[0]->endedAt);
  EXPECT_GT(bed.store->lastSaved[0]->hops[0].samples.size(), firstSamples);

  bed.store->hold = false;
  bed.store->gate->fire();
  ASSERT_TRUE(test::waitUntil([&] { return stopped && done == 4; }));
  EXPECT_EQ(bed.store->saves, 2);
  ASSERT_EQ(bed.store->file.size(), 1u);
  EXPECT_TRUE(bed.store->file[0].endedAt);

  // With nothing under way a request saves at once.
  test::runTask(bed.monitor->persist());
  EXPECT_EQ(bed.store->saves, 3);
}

// A monitor that goes while a save runs lets its waiting requests finish.
TEST(PathMonitorService, RequestsWaitingWhenTheMonitorGoesFinish) {
  Bed bed;
  test::runTask(bed.monitor->start("203.0.113.10"));
  bed.cycle();
  bed.store->hold = true;
  int done = 0;
  auto request = [&done](QCoro::Task<void> task) -> QCoro::Task<void> {
    co_await std::move(task);
    ++done;
  };
  startDetached(request(bed.monitor->persist()));
  ASSERT_TRUE(test::waitUntil([&] { return bed.store->saving; }));
  startDetached(request(bed.monitor->persist()));
  bed.monitor.reset();
  bed.store->gate->fire();
  ASSERT_TRUE(test::waitUntil([&] { return done == 2; }));
  EXPECT_EQ(bed.store->saves, 1);
}

TEST(PathMonitorService, RefusesTargetsItCannotProbe) {
  struct Case {
    const char* target;
    const char* error;
    PathStartFailure failure;
  };
  const std::vector<Case> cases{
      {"unknown.example", "Could not find an IPv4 address for unknown.example.",
       PathStartFailure::notFound},
      {"-w 1 x", "Not a valid target: use an IPv4 address or a host name.",
       PathStartFailure::invalidTarget},
      {"1.1.1.1; rm", "Not a valid target: use an IPv4 address or a host name.",
       PathStartFailure::invalidTarget},
  };
  for (const auto& c : cases) {
    Bed bed;
    test::runTask(bed.monitor->start(c.target));
    EXPECT_FALSE(bed.monitor->active()) << c.target;
    EXPECT_EQ(bed.monitor->startError(), c.error);
    EXPECT_EQ(bed.monitor->startFailure(), c.failure) << c.target;
    EXPECT_EQ(bed.monitor->startTarget(), c.target);
    EXPECT_EQ(bed.route->probes, 0);
  }
  Bed unsupported(false);
  unsupported.fallback->supported = false;
  test::runTask(unsupported.monitor->start("1.1.1.1"));
  EXPECT_EQ(unsupported.monitor->startError(), PathMonitorService::kUnsupported);
  EXPECT_EQ(unsupported.monitor->startFailure(), PathStartFailure::unsupported);
}

// A hop probe that may not send, with no ping to fall back on: no run whose every sample would
// read as lost, but the probe's own reason (what the system must allow) as the start error.
TEST(PathMonitorService, AProbeThatMayNotSendWithoutAFallbackSaysWhatItNeeds) {
  struct Case {
    const char* name;
    std::string reason;
    bool fallback;
    std::optional<std::string> error;
    bool needsAccess;
    bool runs;
  };
  const std::vector<Case> cases{
      {"needs sockets, no fallback", "Needs ICMP sockets (net.ipv4.ping_group_range).", false,
       "Needs ICMP sockets (net.ipv4.ping_group_range).", true, false},
      {"no reason, no fallback", "", false, std::string(PathMonitorService::kUnsupported), false,
       false},
      {"needs sockets, the ping falls back", "Needs ICMP sockets.", true, std::nullopt, false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bed bed;
    bed.route->availableAnswer = false;
    bed.route->reason = c.reason;
    bed.fallback->supported = c.fallback;
    bed.fallback->hops = std::vector<PathHop>{{1, std::string("192.168.1.1")}};
    test::runTask(bed.monitor->start("203.0.113.10"));
    EXPECT_EQ(bed.monitor->startError(), c.error);
    EXPECT_EQ(bed.monitor->startNeedsProbeAccess(), c.needsAccess);
    EXPECT_EQ(bed.monitor->active() != nullptr, c.runs);
    EXPECT_EQ(bed.route->probes, 0);
    if (c.runs) test::runTask(bed.monitor->stop());
  }
}

TEST(PathMonitorService, OvertakenStartsGiveUpAndAStopDuringDiscoveryEndsTheRun) {
  Bed bed;
  bed.route->gate.emplace();
  auto first = bed.monitor->start("203.0.113.10");
  auto second = bed.monitor->start("198.51.100.1");
  bed.route->gate->fire();
  test::runTask(std::move(first));
  test::runTask(std::move(second));
  ASSERT_TRUE(bed.monitor->active());
  EXPECT_EQ(bed.run().target, "198.51.100.1");
  EXPECT_TRUE(bed.monitor->history().empty());

  Bed stopped;
  stopped.route->gate.emplace();
  auto starting = stopped.monitor->start("203.0.113.10");
  ASSERT_TRUE(test::waitUntil([&] { return stopped.monitor->isDiscovering(); }));
  auto stopping = stopped.monitor->stop();
  stopped.route->gate->fire();
  test::runTask(std::move(stopping));
  test::runTask(std::move(starting));
  EXPECT_FALSE(stopped.monitor->active());
  EXPECT_FALSE(stopped.monitor->isRunning());
  ASSERT_EQ(stopped.monitor->history().size(), 1u);
  EXPECT_TRUE(stopped.monitor->history()[0]->endedAt);
}

TEST(PathMonitorService, RestoreEndsRunsThatWereSavedWhileRunning) {
  Bed bed;
  PathRun empty;
  empty.id = "path-1";
  empty.startedAt = DateTime::utc(bed.clock.now());
  PathRun bucketed = empty;
  bucketed.id = "path-2";
  const DateTime ten{std::chrono::sys_days{std::chrono::year{2026} / 12 / 13} + 10h, true};
  bucketed.hops = {
      HopSeries{PathHop{1, "192.168.1.1"}, {}, {HopBucket{ten, {1, 1, 1.0, 1.0, 1.0, {}}}}}};
  PathRun finished = empty;
  finished.id = "path-3";
  finished.endedAt = DateTime{empty.startedAt.instant + 5s, true};
  bed.store->file = {empty, bucketed, finished};
  test::runTask(bed.monitor->restore());
  const auto history = bed.monitor->history();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0]->endedAt, empty.startedAt);
  EXPECT_EQ(history[1]->endedAt, (DateTime{ten.instant + 60s, true}));
  EXPECT_EQ(history[2]->endedAt, finished.endedAt);
}

TEST(PathMonitorService, AnnotationsGoToTheRunningRunAndCyclesCompactIt) {
  Bed bed;
  test::runTask(bed.monitor->start("203.0.113.10"));
  bed.cycle();
  bed.monitor->annotate(
      PathAnnotation{DateTime::utc(bed.clock.now()), "load", DateTime::utc(bed.clock.now() + 10s)});
  EXPECT_EQ(bed.run().annotations.size(), 1u);
  bed.clock.advance(3601s);
  bed.cycle();
  const auto& hop = bed.run().hops[0];
  EXPECT_EQ(hop.samples.size(), 1u);
  ASSERT_EQ(hop.buckets.size(), 1u);
  EXPECT_EQ(hop.buckets[0].stats.sent, 1);
  // End-to-end series keep one hour and have no buckets.
  EXPECT_EQ(bed.run().protocols[0].samples.size(), 1u);
}

TEST(PathMonitorService, TimersProbeOnTheirOwnOnceStarted) {
  PathMonitorService::Dependencies deps;
  auto route = std::make_shared<ScriptedRoute>();
  auto store = std::make_shared<MemoryStore>();
  deps.nativeProbe = route;
  deps.store = store;
  deps.protocols = std::make_shared<ScriptedProtocols>();
  deps.timings = PathMonitorTimings{20ms, 1h, 60ms};
  PathMonitorService monitor(std::move(deps));
  test::runTask(monitor.start("203.0.113.10"));
  AsyncSignal<> enough;
  monitor.addListener([&](std::shared_ptr<const PathRun> run) {
    if (run->hops[0].samples.size() >= 3 && store->saves > 0) enough.fire();
  });
  EXPECT_TRUE(test::runTask(enough.waitFor(5s)));
  test::runTask(monitor.stop());
}

}  // namespace
}  // namespace lanternwick
