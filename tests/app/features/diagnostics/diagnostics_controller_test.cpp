/*
 * Drives DiagnosticsController with scripted services and checks what it stores and what it
 * reports. Each test builds a ControllerRig, sets the outcome the services should give, runs the
 * controller's coroutine tasks to their end, and then reads the controller's getters beside the
 * notifications, events and errors the rig collected from the hooks. Controller and rig work on
 * the same service objects, so an outcome changed between two runs takes effect in the next one.
 */
#include "app/features/diagnostics/diagnostics_controller.h"

#include "app/l10n/app_localizations_lookup.h"
#include "app/net/http_client.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"

#include "app/core/signal_wait.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

struct SentEvent {
  std::string name;
  Json properties;
  std::string severity;
};

class ScriptedDiagnostics final : public NetworkDiagnosticsService {
 public:
  using NetworkDiagnosticsService::NetworkDiagnosticsService;
  std::optional<std::string> failWith;
  int runs = 0;
  // The co_return makes this a coroutine, so the throw is kept in the task and surfaces where the
  // task is awaited, not at the call. The run is counted before the throw, so a failed run counts
  // as well.
  QCoro::Task<NetworkDiagnostics> runAll() override {
    ++runs;
    if (failWith) throw std::runtime_error(*failWith);
    NetworkDiagnostics d;
    // The hop count doubles as a marker: the first run's record says 1, the second's would say 2,
    // which shows whose record the controller holds.
    d.hopCount = runs;
    co_return d;
  }
};

class ScriptedEcnPath final : public EcnPathCheck {
 public:
  using EcnPathCheck::EcnPathCheck;
  EcnPathVerdict verdict = EcnPathVerdict::preserved;
  int runs = 0;
  QCoro::Task<Passes> runBoth(std::string target) override {
    ++runs;
    Passes passes;
    passes.l4s.verdict = verdict;
    passes.l4s.target = target;
    // Stays in flight for a moment, as a real pass does.
    auto pause = lanternwick::sleepFor(std::chrono::milliseconds(20));
    co_await std::move(pause);
    co_return passes;
  }
};

class ScriptedEcnServer final : public EcnServerCheck {
 public:
  using EcnServerCheck::EcnServerCheck;
  QCoro::Task<std::optional<EcnServerResult>> run() override {
    if (!configured()) co_return std::nullopt;
    co_return EcnServerResult{EcnServerVerdict::stripped, false, "ipv4", DateTime{}};
  }
};

// Only its presence matters: a non-null probe is what a rig with path support hands to the path
// check. ScriptedEcnPath answers runBoth by itself and does not call probe.
class NoProbe final : public EcnMarkedProbe {
 public:
  std::string backendName() const override { return "scripted"; }
  QCoro::Task<bool> available() override { co_return true; }
  QCoro::Task<EcnProbeReply> probe(std::string, int, std::uint8_t,
                                   std::chrono::milliseconds) override {
    co_return EcnProbeReply{};
  }
};

// Members are built in declaration order, so the clock and the HTTP client exist before the checks
// that take them, and the controller, declared last, is built after its services and destroyed
// before them. The hooks capture this, so a rig must not be copied or moved.
struct ControllerRig {
  explicit ControllerRig(bool pathProbe, std::string serverAddress, bool hasIpv4 = true)
      : ecnPath(pathProbe ? std::make_shared<NoProbe>() : nullptr, clock),
        ecnServer(http, clock, std::move(serverAddress)),
        controller(diagnostics, ecnPath, ecnServer, clock,
                   DiagnosticsControllerHooks{
                       [this] { ++notifications; },
                       [this](std::optional<std::string> e) { lastError = std::move(e); },
                       [this](std::string n, Json p, std::string s) {
                         events.push_back({std::move(n), std::move(p), std::move(s)});
                       },
                       [this](std::exception_ptr, Json context) {
                         errorContexts.push_back(std::move(context));
                       }},
                   [hasIpv4]() -> QCoro::Task<bool> { co_return hasIpv4; }) {}

  ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
  test::ScriptedCommandRunner runner;
  WindowsNetworkPlatformAdapter adapter;
  ScriptedDiagnostics diagnostics{adapter, runner, clock, [] {
                                    return lookupAppLocalizations(AppLocale{"en", "", ""});
                                  }};
  std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
  ScriptedEcnPath ecnPath;
  ScriptedEcnServer ecnServer;
  int notifications = 0;
  // Holds a text from the start, so an empty value after a run proves that the controller cleared
  // it and did not merely leave it alone.
  std::optional<std::string> lastError = std::string("earlier");
  std::vector<SentEvent> events;
  std::vector<Json> errorContexts;
  DiagnosticsController controller;

  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.name);
    return names;
  }
};

TEST(DiagnosticsController, RunKeepsTheRecordAndReportsIt) {
  ControllerRig rig(false, "");
  test::runTask(rig.controller.runDiagnostics());
  ASSERT_TRUE(rig.controller.lastDiagnostics());
  EXPECT_EQ(rig.controller.lastDiagnostics()->hopCount, 1);
  EXPECT_FALSE(rig.controller.isRunningDiagnostics());
  EXPECT_FALSE(rig.lastError);
  EXPECT_EQ(rig.notifications, 2);
  EXPECT_EQ(rig.eventNames(),
            (std::vector<std::string>{"diagnostics.started", "diagnostics.completed"}));
  EXPECT_TRUE(rig.events[1].properties.contains("durationMs"));
}

TEST(DiagnosticsController, FailureKeepsThePreviousRecordAndTellsTheUser) {
  ControllerRig rig(false, "");
  test::runTask(rig.controller.runDiagnostics());
  rig.diagnostics.failWith = "catalogue missing";
  test::runTask(rig.controller.runDiagnostics());
  // The second run did happen and raised the counter to 2; a hop count of 1 therefore means the
  // first record survived the failure.
  EXPECT_EQ(rig.controller.lastDiagnostics()->hopCount, 1);
  EXPECT_EQ(rig.lastError, "Diagnostics failed: catalogue missing");
  EXPECT_EQ(rig.events.back().name, "diagnostics.failed");
  EXPECT_EQ(rig.events.back().severity, "error");
  ASSERT_EQ(rig.errorContexts.size(), 1u);
  EXPECT_EQ(rig.errorContexts[0], (Json{{"operation", "diagnostics"}}));
  EXPECT_FALSE(rig.controller.isRunningDiagnostics());
}

TEST(DiagnosticsController, EcnCheckNotOfferedChangesNothing) {
  // No path probe, and a server address that differs from the next test's only in its http scheme:
  // together they leave nothing to offer.
  ControllerRig rig(false, "http://ecn.example.com/check");
  EXPECT_FALSE(rig.controller.ecnCheckOffered());
  test::runTask(rig.controller.runEcnPathCheck("1.1.1.1"));
  EXPECT_EQ(rig.notifications, 0);
  EXPECT_TRUE(rig.events.empty());
  EXPECT_FALSE(rig.controller.lastEcnServer());
}

TEST(DiagnosticsController, ServerOnlyCheckSendsOnlyTheServerVerdict) {
  ControllerRig rig(false, "https://ecn.example.com/check", false);
  test::runTask(rig.controller.runEcnPathCheck("1.1.1.1"));
  EXPECT_FALSE(rig.controller.lastEcnPath());
  EXPECT_FALSE(rig.controller.lastEcnClassicPath());
  ASSERT_TRUE(rig.controller.lastEcnServer());
  // IPv4 is absent in this rig, yet the flag stays false because no path check ran whose result it
  // could explain.
  EXPECT_FALSE(rig.controller.ecnPathLacksIpv4());
  ASSERT_EQ(rig.events.size(), 1u);
  EXPECT_EQ(rig.events[0].name, "ecn_path.checked");
  EXPECT_EQ(rig.events[0].properties, (Json{{"server_verdict", "stripped"}}));
  EXPECT_EQ(rig.notifications, 2);
}

TEST(DiagnosticsController, InconclusivePathWithoutIpv4IsExplained) {
  // The verdict is the same in both passes, so the flag can only follow the IPv4 answer.
  for (const bool hasIpv4 : {false, true}) {
    ControllerRig rig(true, "", hasIpv4);
    rig.ecnPath.verdict = EcnPathVerdict::inconclusive;
    test::runTask(rig.controller.runEcnPathCheck(" 9.9.9.9 "));
    EXPECT_EQ(rig.controller.ecnPathLacksIpv4(), !hasIpv4);
    EXPECT_EQ(rig.events.at(0).properties["verdict"], "inconclusive");
    EXPECT_TRUE(rig.events.at(0).properties["server_verdict"].is_null());
  }
}

TEST(DiagnosticsController, SecondEcnRequestWhileOneRunsIsIgnored) {
  ControllerRig rig(true, "");
  // A QCoro task starts at the call and runs to its first suspension. The 20 ms pause in runBoth
  // therefore leaves the first check in flight here, before anything awaits it; without the pause
  // it could be over before the second request.
  auto first = rig.controller.runEcnPathCheck("1.1.1.1");
  EXPECT_TRUE(rig.controller.isCheckingEcn());
  test::runTask(rig.controller.runEcnPathCheck("8.8.8.8"));
  test::runTask(std::move(first));
  EXPECT_EQ(rig.ecnPath.runs, 1);
  EXPECT_FALSE(rig.controller.isCheckingEcn());
  EXPECT_EQ(rig.controller.lastEcnPath()->target, "1.1.1.1");
}

}  // namespace
}  // namespace lanternwick
