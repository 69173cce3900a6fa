#include "app/features/diagnostics/latency_localization_service.h"

#include "app/core/async_signal.h"
#include "app/features/diagnostics/linux_network_platform_adapter.h"
#include "support/loopback_worker_fixture.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace lanternwick {
namespace {

using test::ScriptedStep;

const DateTime kLocalizationAt = DateTime::local(std::chrono::system_clock::time_point{});

TEST(ClassifyLatencyLocalization, VerdictFollowsWhichRoundTripRose) {
  using V = LocalizationVerdict;
  using C = LocalizationConfidence;
  struct Case {
    const char* name;
    std::optional<std::string> gateway;
    std::optional<double> gatewayIdle, gatewayLoaded, anchorIdle, anchorLoaded;
    V verdict;
    C confidence;
  };
  const Case cases[] = {
      {"both rose", "192.168.1.1", 2, 30, 10, 40, V::localNetwork, C::high},
      {"anchor rose", "192.168.1.1", 2, 5, 12, 80, V::upstream, C::high},
      {"14.9 ms is no rise", "192.168.1.1", 2, 5, 10, 24.9, V::indeterminate, C::medium},
      {"below 1.5 times idle", "192.168.1.1", 2, 5, 50, 70, V::indeterminate, C::medium},
      {"idle 0 rises on 15 ms alone", "192.168.1.1", 2, 5, 0, 15, V::upstream, C::high},
      {"gateway alone rose", "192.168.1.1", 3, 40, 10, 12, V::indeterminate, C::low},
      {"no gateway", std::nullopt, {}, {}, 10, 80, V::indeterminate, C::low},
      {"silent anchor", "192.168.1.1", 2, 30, 10, {}, V::indeterminate, C::low},
  };
  for (const auto& c : cases) {
    const auto result = classifyLatencyLocalization(c.gateway, c.gatewayIdle, c.gatewayLoaded,
                                                    c.anchorIdle, c.anchorLoaded, kLocalizationAt);
    EXPECT_EQ(result.verdict, c.verdict) << c.name;
    EXPECT_EQ(result.confidence, c.confidence) << c.name;
  }
}

TEST(ClassifyLatencyLocalization, EvidenceLinesInTheirOrder) {
  auto result = classifyLatencyLocalization("192.168.1.1", 2.4, 29.6, 10, 9.5, kLocalizationAt);
  EXPECT_EQ(result.evidence,
            (std::vector<std::string>{
                "Gateway RTT: 2 ms idle \u2192 30 ms under load (+27 ms).",
                "Internet RTT (1.1.1.1): 10 ms idle \u2192 10 ms under load (-1 ms).",
                "The gateway RTT rose but the internet RTT did not, which the two measurements "
                "should not disagree on \u2014 treating this as noise rather than a real "
                "localization."}));
  result = classifyLatencyLocalization(std::nullopt, {}, {}, 10, 80, kLocalizationAt);
  EXPECT_EQ(result.evidence.front(),
            "No default gateway could be discovered, so the local hop could not be pinged.");
  EXPECT_EQ(result.gatewayIdleMs, std::nullopt);
  result = classifyLatencyLocalization("10.0.0.1", {}, 5, {}, 80, kLocalizationAt);
  EXPECT_EQ(result.evidence,
            (std::vector<std::string>{
                "The gateway (10.0.0.1) did not answer enough pings to measure \u2014 many "
                "routers do not respond to ICMP at all.",
                "The internet anchor (1.1.1.1) did not answer enough pings to measure."}));
}

std::string windowsPingOutput(std::initializer_list<int> times) {
  std::string out = "\r\nPinging with 32 bytes of data:\r\n";
  for (int t : times)
    out += "Reply from 1.1.1.1: bytes=32 time=" + std::to_string(t) + "ms TTL=57\r\n";
  return out;
}

class LatencyLocalizationRun : public test::LoopbackWorkerFixture {
 protected:
  // A Windows localization's steps: the route names the gateway 192.168.1.1, the anchor answers
  // 12, 14, 11 and 13 ms idle and the gateway 2, 3 and 2 ms (its ping exiting with
  // `gatewayIdleExit`), then each answers the times given under load.
  static void scriptWindowsRun(test::ScriptedCommandRunner& runner,
                               std::initializer_list<int> anchorLoaded,
                               std::initializer_list<int> gatewayLoaded, int gatewayIdleExit = 0) {
    runner.then(ScriptedStep::answer(0, R"({"NextHop":"192.168.1.1","InterfaceAlias":"Wi-Fi"})"));
    runner.then(ScriptedStep::answer(0, windowsPingOutput({12, 14, 11, 13})));  // anchor, idle
    runner.then(ScriptedStep::answer(gatewayIdleExit, windowsPingOutput({2, 3, 2})));  // gateway
    runner.then(ScriptedStep::answer(0, windowsPingOutput(anchorLoaded)));   // anchor, loaded
    runner.then(ScriptedStep::answer(0, windowsPingOutput(gatewayLoaded)));  // gateway, loaded
  }
  // A short run: `load` of load after a lead of 100 ms.
  static LatencyLocalizationService::Settings shortRun(std::chrono::milliseconds load) {
    LatencyLocalizationService::Settings settings;
    settings.loadDuration = load;
    settings.loadLead = std::chrono::milliseconds(100);
    return settings;
  }
};

// The scripted pings of the loaded phase answer once the worker has sent download bytes and has
// seen `downloadsFirst` download requests: the load is cut when the phase ends, and a busy
// machine may not have begun it, or all of its streams, within the lead.
class LoadedPingsAfterTheLoad final : public DesktopCommandRunner {
 public:
  LoadedPingsAfterTheLoad(test::ScriptedCommandRunner& script, LoopbackWorker& worker,
                          std::size_t loadedFrom, std::int64_t downloadsFirst = 1)
      : script_(script),
        worker_(worker),
        loadedFrom_(loadedFrom),
        downloadsFirst_(downloadsFirst) {}
  using DesktopCommandRunner::run;
  QCoro::Task<DesktopCommandResult> run(std::string executable, std::vector<std::string> arguments,
                                        std::chrono::milliseconds timeout) override {
    if (script_.calls.size() >= loadedFrom_) {
      const auto loaded = [this] {
        const auto stats = worker_.stats();
        return stats.downloadBodyBytes > 0 && stats.downloadRequests >= downloadsFirst_;
      };
      for (int i = 0; i < 1000 && !loaded(); ++i) {
        co_await sleepPrecisely(std::chrono::milliseconds(10));
      }
    }
    auto answer = script_.run(std::move(executable), std::move(arguments), timeout);
    co_return co_await std::move(answer);
  }

 private:
  test::ScriptedCommandRunner& script_;
  LoopbackWorker& worker_;
  std::size_t loadedFrom_;
  std::int64_t downloadsFirst_;
};

TEST_F(LatencyLocalizationRun, MeasuresIdleAndUnderTheWorkersDownloads) {
  test::ScriptedCommandRunner runner;
  scriptWindowsRun(runner, {80, 90, 70, 85}, {3, 5, 4}, 1);
  // The load lasts until the loaded pings have answered; those answer once a stream has asked for
  // its second body, so the program has received one whole body however busy the machine is.
  auto settings = shortRun(std::chrono::seconds(30));
  settings.downloadBytes = 1 << 20;
  const WindowsNetworkPlatformAdapter adapter;
  LoadedPingsAfterTheLoad loaded(runner, worker(), 3, settings.streams + 1);
  LatencyLocalizationService service(adapter, loaded, workerBaseUrl(), SystemClock::instance(),
                                     settings);
  const auto result = test::runTask(service.localize());
  EXPECT_EQ(result.verdict, LocalizationVerdict::upstream);
  EXPECT_EQ(result.gatewayAddress, "192.168.1.1");
  EXPECT_EQ(result.internetIdleMs, 12.5);
  EXPECT_EQ(result.gatewayIdleMs, 2.0);
  EXPECT_EQ(result.internetLoadedMs, 82.5);
  EXPECT_EQ(result.gatewayLoadedMs, 4.0);
  ASSERT_EQ(runner.calls.size(), 5u);
  EXPECT_EQ(runner.calls[2].arguments,
            (std::vector<std::string>{"-n", "4", "-w", "1500", "192.168.1.1"}));
  EXPECT_EQ(runner.calls[1].timeout, std::chrono::seconds(8));
  EXPECT_GE(worker().stats().downloadRequests, 4);
}

// The load ends with the loaded phase: downloads under way then are cut, not read to their end.
// On a slow line their tails kept it loaded for many seconds after the localization had its
// answer, while the screens said the test was over.
TEST_F(LatencyLocalizationRun, TheLoadStopsTheMomentTheLoadedPhaseIsOver) {
  WorkerFaults slow;
  slow.throttleBytesPerSecond = 256 * 1024;  // a body of 8 MiB would take 32 s
  worker().setFaults(slow);
  test::ScriptedCommandRunner runner;
  scriptWindowsRun(runner, {80, 90, 70, 85}, {3, 5, 4});
  LatencyLocalizationService::Settings settings;
  settings.loadLead = std::chrono::milliseconds(300);
  const WindowsNetworkPlatformAdapter adapter;
  LoadedPingsAfterTheLoad loaded(runner, worker(), 3);
  LatencyLocalizationService service(adapter, loaded, workerBaseUrl(), SystemClock::instance(),
                                     settings);
  // Read to their end or their 20 s limit, the tails would outlast this guard.
  const auto result = test::runTask(service.localize(), std::chrono::seconds(12));
  EXPECT_EQ(result.verdict, LocalizationVerdict::upstream);
  EXPECT_GE(worker().stats().downloadRequests, 1);
  // Every body the load began has ended at the worker: nothing moves any more.
  EXPECT_TRUE(test::waitUntil([&] { return worker().stats().downloadsUnderWay == 0; },
                              std::chrono::seconds(10)));
  EXPECT_LT(worker().stats().downloadBodyBytes, qint64{8} << 20);
}

// The worker is gone: no load ran, so whatever the pings say under "load" is no finding. The
// result says the line could not be loaded, never that neither round trip rose.
TEST_F(LatencyLocalizationRun, AnUnreachableWorkerCouldNotLoadTheLine) {
  const QUrl gone = workerBaseUrl();
  worker().stop();
  test::ScriptedCommandRunner runner;
  runner.then(ScriptedStep::answer(0, "default via 192.168.1.1 dev wlan0 proto dhcp\n"));
  const auto linuxPing = [](const char* address, std::vector<int> times) {
    std::string out = std::string("PING ") + address + " 56(84) bytes of data.\n";
    for (int t : times) {
      out += std::string("64 bytes from ") + address +
             ": icmp_seq=1 ttl=64 time=" + std::to_string(t) + " ms\n";
    }
    return out;
  };
  runner.then(ScriptedStep::answer(0, linuxPing("1.1.1.1", {12, 13})));    // anchor, idle
  runner.then(ScriptedStep::answer(0, linuxPing("192.168.1.1", {2, 2})));  // gateway, idle
  runner.then(ScriptedStep::answer(0, linuxPing("1.1.1.1", {12, 13})));    // anchor, "loaded"
  runner.then(ScriptedStep::answer(0, linuxPing("192.168.1.1", {2, 2})));  // gateway, "loaded"
  const auto settings = shortRun(std::chrono::milliseconds(400));
  const LinuxNetworkPlatformAdapter adapter;
  LatencyLocalizationService service(adapter, runner, gone, SystemClock::instance(), settings);
  const auto result = test::runTask(service.localize());
  EXPECT_EQ(result.verdict, LocalizationVerdict::indeterminate);
  EXPECT_EQ(result.confidence, LocalizationConfidence::low);
  EXPECT_EQ(result.gatewayAddress, "192.168.1.1");
  EXPECT_EQ(result.internetIdleMs, 12.5);
  EXPECT_EQ(result.gatewayIdleMs, 2.0);
  EXPECT_EQ(result.internetLoadedMs, std::nullopt);
  EXPECT_EQ(result.gatewayLoadedMs, std::nullopt);
  EXPECT_EQ(result.evidence,
            (std::vector<std::string>{"Could not load the line: the speed-test server did not "
                                      "answer, so no load ran and nothing was measured under "
                                      "load."}));
  // The Linux tools, not Windows' ones.
  ASSERT_FALSE(runner.calls.empty());
  EXPECT_EQ(runner.calls[0].executable, "ip");
}

// A worker that refuses every download with a 503 and its short reason sends bytes, but no load:
// the result says the line could not be loaded.
TEST_F(LatencyLocalizationRun, AWorkerThatRefusesDownloadsDidNotLoadTheLine) {
  WorkerFaults faults;
  faults.statusByPath["/__down"] = 503;
  worker().setFaults(faults);
  test::ScriptedCommandRunner runner;
  scriptWindowsRun(runner, {12, 14, 11, 13}, {2, 3, 2});  // "loaded" as idle
  const auto settings = shortRun(std::chrono::milliseconds(400));
  const WindowsNetworkPlatformAdapter adapter;
  LatencyLocalizationService service(adapter, runner, workerBaseUrl(), SystemClock::instance(),
                                     settings);
  const auto result = test::runTask(service.localize());
  EXPECT_GE(worker().stats().connectionsAccepted, 1);  // asked, and refused
  EXPECT_EQ(result.verdict, LocalizationVerdict::indeterminate);
  EXPECT_EQ(result.internetLoadedMs, std::nullopt);
  ASSERT_EQ(result.evidence.size(), 1u);
  EXPECT_EQ(result.evidence[0].rfind("Could not load the line", 0), 0u) << result.evidence[0];
}

TEST_F(LatencyLocalizationRun, AGatewayThatCouldReadAsAnOptionIsNeverPinged) {
  test::ScriptedCommandRunner runner;
  runner.then(ScriptedStep::answer(0, R"({"NextHop":"-t"})"));
  runner.then(ScriptedStep::answer(0, windowsPingOutput({12, 14})));
  runner.then(ScriptedStep::answer(0, windowsPingOutput({13, 14})));
  LatencyLocalizationService::Settings settings;
  settings.loadDuration = std::chrono::milliseconds(200);
  settings.loadLead = std::chrono::milliseconds(50);
  settings.downloadBytes = 1024;
  const WindowsNetworkPlatformAdapter adapter;
  LatencyLocalizationService service(adapter, runner, workerBaseUrl(), SystemClock::instance(),
                                     settings);
  const auto result = test::runTask(service.localize());
  EXPECT_EQ(result.gatewayAddress, "-t");
  EXPECT_EQ(result.gatewayIdleMs, std::nullopt);
  EXPECT_EQ(result.verdict, LocalizationVerdict::indeterminate);
  for (const auto& call : runner.calls) {
    EXPECT_NE(call.arguments.back(), "-t");
  }
}

}  // namespace
}  // namespace lanternwick
