// The diagnostics group through the controller: the diagnostics run on the real service over
// scripted tools, the ECN check that this build does not offer, the localization after a test.
#include "app/features/diagnostics/diagnostics_view_model.h"
#include "app/features/diagnostics/linux_network_platform_adapter.h"
#include "app/features/monitoring/windows_event_log_reader.h"
#include "app/session/ai_evidence.h"
#ifndef _WIN32
#include "app/features/traffic_control/procfs_process_lister.h"
#endif
#include "app/core/async_signal.h"
#include "app_controller_fixture.h"
#include "engine/in_process_messenger.h"
#include "engine/method_channel.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace lanternwick::test {
namespace {

// Replaces the whole measurement with a fixed verdict or a failure. The runner and the address are
// there to satisfy the base constructor; the overridden localize() uses neither of them.
class ScriptedLocalization final : public LatencyLocalizationService {
 public:
  explicit ScriptedLocalization(DesktopCommandRunner& runner)
      : LatencyLocalizationService(NetworkPlatformAdapters::windows(), runner,
                                   QUrl(QStringLiteral("http://127.0.0.1:9"))) {}
  // Empty gives the fixed result below; a text makes localize() fail with that text.
  std::optional<std::string> failWith;
  QCoro::Task<LatencyLocalizationResult> localize() override {
    // This is a coroutine because of the co_return below, so the exception is kept in the task and
    // thrown again where the caller awaits it.
    if (failWith) throw std::runtime_error(*failWith);
    LatencyLocalizationResult result;
    result.verdict = LocalizationVerdict::upstream;
    result.confidence = LocalizationConfidence::medium;
    result.gatewayAddress = "192.168.178.1";
    co_return result;
  }
};

// The controller's own fixture with the diagnostics tools on a scripted runner and the
// localization scripted.
class DiagnosticsMembers : public ControllerTest {
 protected:
  // The failure text has to be stored before the base start() runs, because the localization maker
  // set up in makeFactory() reads the member when it is called. The lambda stands in for the
  // connection test and returns the same figures for each configuration.
  AppController& start(std::optional<std::string> localizationFailure = std::nullopt) {
    localizationFailure_ = std::move(localizationFailure);
    return ControllerTest::start([](const ConnectionTestConfig&) {
      ConnectionTestResult r;
      r.timestamp =
          DateTime::local(std::chrono::system_clock::time_point{} + std::chrono::hours(5));
      // A fixed result: five hours after the clock's epoch, so nothing in it depends on when the
      // test runs.
      r.platform = "windows";
      r.downloadMbps = 100;
      r.idleLatencyMs = 10;
      return r;
    });
  }

  // The factory gets a pointer to tools_ and a lambda that captures this fixture, so it must not
  // be used after the fixture is gone.
  std::unique_ptr<TestComponentFactory> makeFactory() override {
    auto settings = factorySettings(dir_.path());
    settings.runner = &tools_;
    auto factory = std::make_unique<TestComponentFactory>(settings);
    // The localization has its own runner, which keeps any command issued through it out of
    // tools_.calls, where the tests look for the diagnostics' commands.
    factory->makeLocalization = [this] {
      auto localization = std::make_unique<ScriptedLocalization>(localizationRunner_);
      localization->failWith = localizationFailure_;
      return localization;
    };
    return factory;
  }

  // Both scripts the answers and records each command, so a test can check what was run as well as
  // what came of it.
  ScriptedCommandRunner tools_;
  ScriptedCommandRunner localizationRunner_;
  std::optional<std::string> localizationFailure_;
};

TEST_F(DiagnosticsMembers, DiagnosticsRunKeepsTheRecordAndReportsIt) {
  AppController& controller = start();
  int notifications = 0;
  std::vector<bool> running;
  // Added after start(), so what start-up announced is not in the list. Each notification stores
  // the running flag as a listener would see it at that moment.
  controller.addListener([&] {
    ++notifications;
    running.push_back(controller.diagnosticsView().isRunningDiagnostics());
  });
  // No tool answers on this machine's script; the run completes with four rows.
  runTask(controller.diagnosticsView().runDiagnostics());
  // Stops the test here if there is no record, since the next line dereferences it.
  ASSERT_TRUE(controller.diagnosticsView().diagnostics());
  const NetworkDiagnostics& d = *controller.diagnosticsView().diagnostics();
  EXPECT_EQ(d.checks.size(), 4u);
  // Comparing the whole list also fixes the number of notifications: one when the run begins and
  // one when it has ended, with the flag already cleared by then.
  EXPECT_EQ(running, (std::vector<bool>{true, false}));
  EXPECT_EQ(env_.telemetry->countEvents("diagnostics.started"), 1);
  EXPECT_EQ(env_.telemetry->countEvents("diagnostics.completed"), 1);
  EXPECT_FALSE(controller.lastError());
  const auto& calls = tools_.calls;
  // Looks at the executable name alone; where the form of the call matters, the arguments are
  // checked separately.
  const auto ran = [&](const std::string& executable) {
    return std::any_of(calls.begin(), calls.end(),
                       [&](const RecordedCommand& c) { return c.executable == executable; });
  };
#ifdef _WIN32
  // Windows' own tools (the route through PowerShell, names through nslookup, the path MTU
  // through ping's don't-fragment form), never Linux's; the route is walked with the program's
  // own probe, so tracert is not needed.
  EXPECT_TRUE(ran("nslookup"));
  // The emptiness check comes first because the first argument is read right after it.
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const RecordedCommand& c) {
    return c.executable == "ping" && !c.arguments.empty() && c.arguments[0] == "-f";
  }));
  for (const char* linuxTool : {"ip", "getent", "traceroute", "tc"}) {
    EXPECT_FALSE(ran(linuxTool)) << linuxTool;
  }
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the text begins with this word.
  EXPECT_EQ(d.confidence.reason.rfind("Windows ", 0), 0u) << d.confidence.reason;
  EXPECT_EQ(d.hopCount, 1);
  EXPECT_FALSE(ran("tracert"));
#else
  // The controller runs this system's tools, never Windows' ones, and no row speaks of them.
  EXPECT_TRUE(ran("ip"));
  EXPECT_TRUE(ran("getent"));
  // Three arguments must exist before index 2 is read: "-M" is expected at index 1 and "do" at
  // index 2, after one argument that is not checked.
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const RecordedCommand& c) {
    return c.executable == "ping" && c.arguments.size() > 2 && c.arguments[1] == "-M" &&
           c.arguments[2] == "do";
  }));
  for (const char* windowsTool : {"powershell", "nslookup", "tracert"}) {
    EXPECT_FALSE(ran(windowsTool)) << windowsTool;
  }
  EXPECT_EQ(d.confidence.reason.rfind("Linux ", 0), 0u) << d.confidence.reason;
  // The rows are searched for Windows wording as well, since a Linux run could call the right
  // tools and still describe the wrong ones.
  for (const auto& row : d.checks) {
    for (const char* word : {"Windows", "nslookup", "tracert"}) {
      EXPECT_EQ(row.message.find(word), std::string::npos) << row.id << ": " << row.message;
    }
  }
  // The route is walked with the program's own probe: no trace tool was needed.
  EXPECT_EQ(d.checks[1].status, DiagnosticCheckStatus::completed);
  EXPECT_EQ(d.hopCount, 1);
  EXPECT_FALSE(ran("traceroute"));
#endif
}

// The one place that picks the platform pieces gives this system's ones: the network commands,
// the process list of game detection and the neighbour table of the device inventory.
TEST(ControllerComponentFactoryPieces, PicksThisSystemsPlatformPieces) {
  // Declared before the factory, so it outlives the factory that works in it.
  TempDir dir;
  ControllerComponentFactory factory(factorySettings(dir.path()));
  const auto lister = factory.systemProcessLister();
  ASSERT_TRUE(lister);
  EXPECT_TRUE(factory.networkIntelligenceFacade()->supported());
#ifdef _WIN32
  EXPECT_EQ(factory.networkPlatformAdapter().platformName(), "Windows");
  EXPECT_FALSE(lister->listsLinuxPrograms());
  EXPECT_FALSE(factory.routeWalker());
#else
  EXPECT_EQ(factory.networkPlatformAdapter().platformName(), "Linux");
  // The pointer form of dynamic_cast gives null for another type, which turns a wrong adapter into
  // a failed expectation instead of an exception.
  EXPECT_NE(dynamic_cast<const LinuxNetworkPlatformAdapter*>(&factory.networkPlatformAdapter()),
            nullptr);
  EXPECT_NE(dynamic_cast<ProcFsProcessLister*>(lister.get()), nullptr);
  // The real process list: this test program is in it.
  const auto processes = runTask(lister->list());
  // Widened to 64 bits to match the type the process list is compared in.
  const auto self = static_cast<std::int64_t>(QCoreApplication::applicationPid());
  EXPECT_TRUE(std::any_of(processes.begin(), processes.end(),
                          [&](const RunningProcess& p) { return p.pid == self; }));
  EXPECT_TRUE(factory.routeWalker());
#endif
}

TEST_F(DiagnosticsMembers, EcnCheckIsNotOfferedInThisBuildAndChangesNothing) {
  AppController& controller = start();
  EXPECT_FALSE(controller.diagnosticsView().ecnPathSupported());
  EXPECT_FALSE(controller.diagnosticsView().ecnServerConfigured());
  EXPECT_FALSE(controller.ecnCheckOffered());
  // The listener joins after start-up, so the count covers just the two calls that follow.
  int notifications = 0;
  controller.addListener([&] { ++notifications; });
  // Both calls must finish without doing anything visible: no notification, no telemetry event, no
  // stored result and no reading flag left set.
  runTask(controller.diagnosticsView().runEcnPathCheck("1.1.1.1"));
  runTask(controller.runNetworkQuality());
  EXPECT_EQ(notifications, 0);
  EXPECT_EQ(env_.telemetry->countEvents("ecn_path.checked"), 0);
  EXPECT_FALSE(controller.diagnosticsView().ecnPathResult());
  EXPECT_FALSE(controller.isReadingNetworkQuality());
}

TEST_F(DiagnosticsMembers, LocalizationJoinsTheResultAndNamesTheGatewayTarget) {
  AppController& controller = start();
  // Before any test has run no gateway is known, so the targets are the two public resolvers
  // alone.
  EXPECT_EQ(controller.diagnosticsView().pathMonitorTargets(),
            (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
  runTask(controller.runConnectionTest());
  // The localization follows the test itself, so the result is looked at once the controller has
  // become idle.
  ASSERT_TRUE(waitForIdle(controller));
  ASSERT_TRUE(controller.lastResult());
  ASSERT_TRUE(controller.lastResult()->localization);
  // A missing event comes back as a null pointer, hence the assertion before its properties are
  // read.
  const auto* completed = env_.telemetry->findEvent("latency_localization.completed");
  ASSERT_NE(completed, nullptr);
  EXPECT_EQ(completed->properties["verdict"], "upstream");
  EXPECT_EQ(completed->properties["confidence"], "medium");
  EXPECT_EQ(controller.diagnosticsView().pathMonitorTargets(),
            (std::vector<std::string>{"192.168.178.1", "1.1.1.1", "8.8.8.8"}));
}

// The scripted localization throws, yet the measured result must stay and no test error may be
// shown. The failure goes to telemetry twice: as an event with severity "error" and as an error
// record.
TEST_F(DiagnosticsMembers, FailedLocalizationCostsOnlyTheLocalization) {
  AppController& controller = start("gateway did not answer");
  runTask(controller.runConnectionTest());
  ASSERT_TRUE(waitForIdle(controller));
  ASSERT_TRUE(controller.lastResult());
  EXPECT_FALSE(controller.lastResult()->localization);
  EXPECT_FALSE(controller.lastTestError());
  const auto* failed = env_.telemetry->findEvent("latency_localization.failed");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->severity, "error");
  EXPECT_NE(env_.telemetry->findError("latency_localization"), nullptr);
}

TEST_F(DiagnosticsMembers, NetworkStackConsentIsStoredAndReadsOnlyAfterAGrant) {
  AppController& controller = start();
  EXPECT_FALSE(controller.networkStackConsentGranted());
  runTask(controller.setNetworkStackConsent(true));
  EXPECT_TRUE(controller.networkStackConsentGranted());
  // Either location satisfies the test, since the file may lie in the directory itself or in a
  // subfolder of it.
  EXPECT_TRUE(
      std::filesystem::exists(dir_.path() / "lanternwick" / "network-stack-status-consent.json") ||
      std::filesystem::exists(dir_.path() / "network-stack-status-consent.json"));
  runTask(controller.setNetworkStackConsent(false));
  EXPECT_FALSE(controller.networkStackConsentGranted());
}

TEST_F(DiagnosticsMembers, NetworkStackIsReadThroughTheToolsOnlyWhileConsentedAndDroppedOnADenial) {
  AppController& controller = start();
  const bool windows = controller.diagnosticsView().networkStackWindows();
  // Windows reads the transfers with one PowerShell script among the other PowerShell calls.
  const std::string tool = windows ? "powershell.exe" : "tc";
  // Counts the network-stack reads among the recorded commands. On Windows the executable is
  // shared with other calls, so an argument must also contain the cmdlet's name; elsewhere each tc
  // call counts.
  auto reads = [&] {
    return std::count_if(tools_.calls.begin(), tools_.calls.end(), [&](const RecordedCommand& c) {
      return c.executable == tool &&
             (!windows ||
              std::any_of(c.arguments.begin(), c.arguments.end(), [](const std::string& a) {
                return a.find("Get-DeliveryOptimizationStatus") != std::string::npos;
              }));
    });
  };
  // Without consent the request ends quietly: no tool is run, and the refusal is not shown as a
  // failed read.
  runTask(controller.readNetworkStackStatus());
  EXPECT_EQ(reads(), 0);
  EXPECT_FALSE(controller.diagnosticsView().networkStackReadFailed());

  runTask(controller.setNetworkStackConsent(true));
  // Each system gets answers in the form of its own tools. Windows takes one JSON object for the
  // whole read; Linux takes two answers, first the queue disciplines and then the default route.
  // Both Linux answers name eth0, so the discipline belongs to the interface that carries the
  // default route.
  if (windows) {
    tools_.then(ScriptedStep::answer(0, R"({"do":[],"bits":[],"cost":"Fixed|False|False|False"})"));
  } else {
    tools_.then(ScriptedStep::answer(
        0, R"([{"kind":"pfifo_fast","dev":"eth0","root":true,"drops":4,"backlog":0}])"));
    tools_.then(ScriptedStep::answer(0, R"([{"dst":"default","dev":"eth0"}])"));
  }
  runTask(controller.readNetworkStackStatus());
  EXPECT_EQ(reads(), 1);
  const auto lines = controller.diagnosticsView().networkStackEvidenceLines();
  ASSERT_FALSE(lines.empty());
  // The last line must carry what was scripted: "metered" from the cost text on Windows, the
  // discipline's name on Linux.
  EXPECT_NE(lines.back().find(windows ? "metered" : "pfifo_fast"), std::string::npos)
      << lines.back();
  EXPECT_FALSE(controller.diagnosticsView().networkStackReadFailed());
  EXPECT_FALSE(controller.diagnosticsView().isReadingNetworkStack());

  // A tool that is missing stores a read without lines: the panel says it failed.
  runTask(controller.readNetworkStackStatus());
  EXPECT_TRUE(controller.diagnosticsView().networkStackReadFailed());

  // Withdrawing consent clears the failure flag along with the lines, so nothing of the earlier
  // reads remains on show.
  runTask(controller.setNetworkStackConsent(false));
  EXPECT_TRUE(controller.diagnosticsView().networkStackEvidenceLines().empty());
  EXPECT_FALSE(controller.diagnosticsView().networkStackReadFailed());
}

// The AI doctor's evidence: the network-quality line always, the network-stack lines (Windows
// background transfers, the egress queue discipline) only with the user's consent, each only
// while less than half an hour old, in their fixed order.
TEST(AiEvidence, NetworkQualityAlwaysAndTheStackLinesOnlyWithConsent) {
  // A fixed moment, 4 May 2026 at 09:00 UTC. The recent readings are then from 08:55 and the stale
  // ones from 08:30, exactly thirty minutes old, which tests the limit itself: a reading of that
  // age no longer counts.
  const DateTime now =
      DateTime::utc(std::chrono::sys_days{std::chrono::year{2026} / 5 / 4} + std::chrono::hours{9});
  const DateTime recent = DateTime::utc(now.instant - std::chrono::minutes(5));
  const DateTime stale = DateTime::utc(now.instant - std::chrono::minutes(30));
  NetworkQualityResult quality;
  quality.failure = NetworkQualityFailure::none;
  quality.responsivenessRpm = 900;
  // The time passed here is provisional, as each case below sets its own.
  WindowsTransferActivity transfers = parseWindowsTransferActivity(
      R"({"do":[{"Status":"Downloading","Priority":"Background"}],"bits":[]})", recent);
  QdiscSnapshot qdisc;
  QdiscEntry fqCodel;
  fqCodel.kind = "fq_codel";
  fqCodel.interface = "eth0";
  fqCodel.root = true;
  qdisc.entries = {fqCodel};
  qdisc.preferredInterface = "eth0";

  // The last three flags say which sources must contribute lines; consent and the time are the
  // inputs that decide it.
  struct Case {
    const char* name;
    bool consent;
    DateTime at;
    bool quality, transfers, qdisc;
  };
  for (const Case& c : {Case{"consented", true, recent, true, true, true},
                        Case{"not consented", false, recent, true, false, false},
                        Case{"consented but half an hour old", true, stale, false, false, false}}) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so no consent or time is carried over from the one before.
    AiEvidenceInputs inputs;
    inputs.networkQuality = quality;
    inputs.networkQuality->at = c.at;
    inputs.networkStackConsent = c.consent;
    inputs.transferActivity = transfers;
    inputs.transferActivity->at = c.at;
    inputs.qdisc = qdisc;
    inputs.qdisc->at = c.at;
    // The expected lines come from the same functions that word each source, so this test checks
    // the choice and the order of sources, not their wording. For "not consented" the list holds
    // the quality lines alone; for the half-hour-old case it is empty.
    std::vector<std::string> expected;
    if (c.quality) expected = networkQualityAiEvidenceLines(inputs.networkQuality);
    if (c.transfers) {
      for (const auto& line :
           windowsTransferAiEvidenceLines(inputs.transferActivity, std::nullopt)) {
        expected.push_back(line);
      }
    }
    // One line is expected from the queue discipline; at() throws if there is none, where an index
    // would read past the end.
    if (c.qdisc) expected.push_back(qdiscAiEvidenceLines(inputs.qdisc).at(0));
    // Makes sure the quality input can produce a line at all. Otherwise an empty list could match
    // an empty list and the comparison would prove nothing.
    ASSERT_FALSE(networkQualityAiEvidenceLines(inputs.networkQuality).empty());
    EXPECT_EQ(aiEvidenceLines(inputs, now), expected);
  }
}

// Through the controller: a consented read of this system's network stack reaches the AI
// doctor's evidence, and a withdrawn consent takes it out again.
TEST_F(DiagnosticsMembers, ConsentedNetworkStackReadReachesTheAiEvidence) {
  AppController& controller = start();
  const bool windows = controller.diagnosticsView().networkStackWindows();
  auto scriptRead = [&] {
    if (windows) {
      tools_.then(
          ScriptedStep::answer(0, R"({"do":[],"bits":[],"cost":"Fixed|False|False|False"})"));
    } else {
      tools_.then(ScriptedStep::answer(
          0, R"([{"kind":"pfifo_fast","dev":"eth0","root":true,"drops":4,"backlog":0}])"));
      tools_.then(ScriptedStep::answer(0, R"([{"dst":"default","dev":"eth0"}])"));
    }
  };
  // A word that comes from the scripted answers, so finding it shows that this read reached the
  // evidence.
  const std::string marker = windows ? "metered" : "pfifo_fast";
  auto mentions = [&](const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(marker) != std::string::npos; });
  };
  // The answers are scripted once, before the read without consent. That read must leave them
  // unused, because the consented read below relies on the same ones.
  scriptRead();
  runTask(controller.readNetworkStackStatus());  // no consent yet: nothing is read
  EXPECT_FALSE(mentions(controller.pathEvidenceForAi()));

  runTask(controller.setNetworkStackConsent(true));
  runTask(controller.readNetworkStackStatus());
  EXPECT_TRUE(mentions(controller.pathEvidenceForAi()));

  // No new read follows, so the evidence must lose the lines through the withdrawal alone.
  runTask(controller.setNetworkStackConsent(false));
  EXPECT_FALSE(mentions(controller.pathEvidenceForAi()));
}

TEST(NetworkPathWatch, ThePathAtStartIsNoChangeEveryLaterNoticeIs) {
  TempDir dir;
  InProcessMessenger messenger;
  // The test plays the platform's side of the channel; the controller gets the app side through
  // its settings.
  MethodChannel host(messenger.hostSide(), "lanternwick/network_path");
  int starts = 0;
  // Builds a path description as the channel carries it: a map with the kind and a 64-bit
  // revision.
  auto pathMap = [](std::string kind, std::int64_t revision) {
    EncodableMap map;
    map[EncodableValue("kind")] = EncodableValue(std::move(kind));
    map[EncodableValue("revision")] = EncodableValue(revision);
    return EncodableValue(std::move(map));
  };
  // Each method call is answered with the same Wi-Fi path, but only "start" is counted.
  host.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    if (call.method == "start") ++starts;
    result.success(pathMap("wifi", 1));
  });
  ControllerEnvironment env;
  auto settings = factorySettings(dir.path());
  settings.messenger = &messenger.appSide();
  // Declared after the messenger, the channel and the counter its handler writes to, so the
  // controller is destroyed before them.
  AppController c(env.make(dir.path()), std::make_unique<TestComponentFactory>(settings));
  ASSERT_TRUE(waitForIdle(c));
  ASSERT_TRUE(waitUntil([&] { return starts == 1; }));
  // Seeing the call on the host side does not prove that its answer has been handled. Fifty
  // milliseconds of event loop give the answer time to arrive before the test claims that it was
  // no change.
  bool drained = false;
  QTimer::singleShot(50, [&] { drained = true; });
  ASSERT_TRUE(waitUntil([&] { return drained; }));
  EXPECT_FALSE(c.lastNetworkPathChangeAt());
  bool answered = false;
  // The reply callback marks the notice as handled, so the change time is not checked too early.
  host.invokeMethod("network.pathChanged", pathMap("ethernet", 2),
                    [&](MethodOutcome) { answered = true; });
  ASSERT_TRUE(waitUntil([&] { return answered; }));
  EXPECT_TRUE(c.lastNetworkPathChangeAt());
  // A second start-up pass does not subscribe twice.
  runTask(c.initialize());
  EXPECT_TRUE(waitForIdle(c));
  EXPECT_EQ(starts, 1);
}

TEST_F(DiagnosticsMembers, RouterCheckAndSystemEventEvidence) {
  AppController& controller = start();
  EXPECT_TRUE(controller.diagnosticsView().routerCheck()->canRunRouterCheck());
  runTask(controller.diagnosticsView().routerCheck()->runRouterCheck());
  EXPECT_FALSE(controller.diagnosticsView().routerCheck()->isCheckingRouter());
  ASSERT_TRUE(controller.diagnosticsView().routerCheck()->routerProbeResult());
  // Checked before the measured flag is read through it. A result has to exist even when the stall
  // check could measure nothing.
  ASSERT_TRUE(controller.diagnosticsView().routerCheck()->gatewayStallResult());
  // Controllers under test have no hop probe: the stall check reports itself unmeasured.
  EXPECT_FALSE(controller.diagnosticsView().routerCheck()->gatewayStallResult()->measured);
  const auto* ran = env_.telemetry->findEvent("router_check.ran");
  ASSERT_NE(ran, nullptr);
  // The event is still sent for an unmeasured stall check, with zero rounds in place of a missing
  // value.
  EXPECT_EQ(ran->properties["stall"]["rounds"], 0);
  EXPECT_EQ(ran->properties["homeHops"], 0);

  // System events are read only with the user's consent.
  const auto before = tools_.calls.size();
  EXPECT_FALSE(runTask(controller.collectSystemEventEvidence()));
  EXPECT_EQ(tools_.calls.size(), before);
  runTask(controller.setSystemLogConsent(true));
  EXPECT_EQ(controller.systemEventLogConsent(), MachineConsent::granted);
  // The Application and System entries come first, then the network events.
  tools_.then(ScriptedStep::answer(
      0,
      R"({"Source":"Application Error","EventId":1000,"Level":"Error",)"
      R"("Timestamp":"2026-03-02T21:14:05+01:00","Message":"Faulting application name: game.exe"})"));
  const auto evidence = runTask(controller.collectSystemEventEvidence());
  ASSERT_TRUE(evidence);
  EXPECT_NE(
      evidence->find("[Error] Application Error (event 1000): Faulting application name: game.exe"),
      std::string::npos)
      << *evidence;
  EXPECT_GT(tools_.calls.size(), before);
  runTask(controller.setSystemLogConsent(false));
  // Counted afresh, since the consented read has added calls; after the withdrawal the number must
  // stay where it is.
  const auto asked = tools_.calls.size();
  EXPECT_FALSE(runTask(controller.collectSystemEventEvidence()));
  EXPECT_EQ(tools_.calls.size(), asked);
  // Text with nothing to redact must come back unchanged.
  EXPECT_EQ(controller.redactMachineEvidence("plain words"), "plain words");
}

// What the two system-event readers saw of each other and what they were asked for.
struct SystemEventReads {
  AsyncSignal<> networkAsked;
  bool logReading = false;
  // True when the network read fired its signal while the log read was still waiting for it.
  bool overlapped = false;
  int lookbackMinutes = 0;
  int maxEntries = 0;
};

// The log read waits for the network read to start: read one after the other, it gives up
// after a while and reports that the two did not overlap.
class OverlapEventLog final : public WindowsEventLogReader {
 public:
  OverlapEventLog(DesktopCommandRunner& runner, const Clock& clock, SystemEventReads& reads)
      : WindowsEventLogReader(runner, clock), clock_(clock), reads_(reads) {}
  // Notes the limits it was given, then holds the log read open until the network read starts. The
  // entry is returned whether or not the wait succeeds, so a missing overlap shows in the flag and
  // not as missing evidence.
  QCoro::Task<std::vector<EventLogEntry>> collect(int lookbackMinutes, int maxEntries) override {
    reads_.lookbackMinutes = lookbackMinutes;
    reads_.maxEntries = maxEntries;
    reads_.logReading = true;
    auto waiting = reads_.networkAsked.waitFor(std::chrono::seconds(3));
    // The wait yields an empty value when three seconds pass without the signal. Sequential reads,
    // log first, end up there because the network read could not begin until this one returned.
    reads_.overlapped = (co_await std::move(waiting)).has_value();
    reads_.logReading = false;
    EventLogEntry entry;
    entry.source = "Application Error";
    entry.eventId = 1000;
    entry.level = "Error";
    entry.timestamp = DateTime::local(clock_.now());
    entry.message = "Faulting application name: game.exe";
    co_return std::vector<EventLogEntry>{entry};
  }

 private:
  const Clock& clock_;
  SystemEventReads& reads_;
};

class OverlapNetworkEvents final : public WindowsNetworkEventService {
 public:
  OverlapNetworkEvents(DesktopCommandRunner& runner, SystemEventReads& reads)
      : WindowsNetworkEventService(runner), reads_(reads) {}
  // Fires at the start of the read, which releases a waiting log read. The empty list means the
  // evidence text in the test comes from the log entry.
  QCoro::Task<std::vector<NetworkEvent>> collect() override {
    reads_.networkAsked.fire();
    co_return std::vector<NetworkEvent>{};
  }

 private:
  SystemEventReads& reads_;
};

class SystemEventMembers : public DiagnosticsMembers {
 protected:
  // Swaps in the two overlapping readers and hands both the same record; the other components come
  // from the usual test factory.
  class Factory final : public TestComponentFactory {
   public:
    Factory(Settings settings, SystemEventReads& reads)
        : TestComponentFactory(std::move(settings)), reads_(reads) {}
    std::unique_ptr<WindowsEventLogReader> eventLogReader() override {
      return std::make_unique<OverlapEventLog>(runner(), *settings().clock, reads_);
    }
    std::unique_ptr<WindowsNetworkEventService> windowsNetworkEventService() override {
      return std::make_unique<OverlapNetworkEvents>(runner(), reads_);
    }

   private:
    SystemEventReads& reads_;
  };
  // Replaces the parent fixture's factory entirely, so the localization is not scripted here. The
  // tests on this fixture must not count on its fixed verdict.
  std::unique_ptr<TestComponentFactory> makeFactory() override {
    auto settings = factorySettings(dir_.path());
    settings.runner = &tools_;
    return std::make_unique<Factory>(settings, reads_);
  }
  SystemEventReads reads_;
};

TEST_F(SystemEventMembers, SystemEventsReadFortyLogEntriesBesideTheNetworkEvents) {
  AppController& controller = start();
  runTask(controller.setSystemLogConsent(true));
  const auto evidence = runTask(controller.collectSystemEventEvidence());
  ASSERT_TRUE(evidence);
  // The limits passed to the log reader are part of the contract: two hours back and at most forty
  // entries.
  EXPECT_EQ(reads_.lookbackMinutes, 120);
  EXPECT_EQ(reads_.maxEntries, 40);
  EXPECT_TRUE(reads_.overlapped) << "the log read ended before the network read began";
  EXPECT_NE(evidence->find("Faulting application name: game.exe"), std::string::npos) << *evidence;
}

}  // namespace
}  // namespace lanternwick::test
