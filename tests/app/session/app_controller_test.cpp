/*
 * Runs a whole controller on a temporary folder with scripted components and checks what can be
 * seen from outside: its state, the files it writes, the telemetry it sends and the requests that
 * reach a local server. A typical test puts files in the folder, calls start, which returns once
 * startup is idle, then runs a task to its end and waits for idle before it looks at background
 * effects. Tests that need the moment before startup, or a component of their own, build the
 * controller by hand. A restart is a second controller on the same folder.
 */
#include "app/features/connection_test/connection_history_store.h"
#include "app/features/path_monitor/path_monitor_view_model.h"
#include "app/session/app_state_service.h"
#include "app_controller_fixture.h"
#include "app_core_fakes.h"
#include "engine/in_process_messenger.h"
#include "engine/method_channel.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace lanternwick::test {
namespace {

TEST_F(ControllerTest, BuildsItsComponentsInTheirFixedOrder) {
  start();
  const std::vector<std::string> expected = {
      "MacosCommandService",
      "SpeedTestHeroStore",
      "OsSettingsApiClient",
      "ConnectionTestService",
      "ConnectionHistoryStore",
      "WindowsCommandService",
      "SettingsBackupService",
      "SupportBundleService",
      "SupportBundleUploader",
      "AppStateService",
      "NetworkDiagnosticsService",
      "LatencyLocalizationService",
      "GameDetectionService",
      "FileGameEndpointConsentStore",
      "FileTelemetryPreferenceStore",
      "FileAdminLaunchPreferenceStore",
      "FileMachineConsentStore",
      "FileMachineConsentStore",
      "NetworkQualityReader",
      "WindowsTransferActivityReader",
      "LinuxQdiscReader",
      "WindowsUdpDiscovery",
      "GameServerProbeService",
      "ProcessManagerService",
      "PowerPlanService",
      "PingMonitorService",
      "GamingSessionService",
      "CrashLogService",
      "CrashAnalysisApiClient",
      "TrendAnalysisApiClient",
      "CityStatsService",
      "TelemetryRedactor",
      "IncidentRecorder",
      "FileIncidentStore",
      "FileSymptomMarkerStore",
      "LaunchAtLoginService",
      "FileLaunchAtLoginPreferenceStore",
      "AdaptiveTrafficController",
      "PathMonitorService",
      "EcnPathCheck",
      "QueueLocator",
      "RouterProbe",
      "GatewayStallCheck",
      "EcnServerCheck",
      "WindowsNetworkEventService",
      "NetworkPathService",
      "SmartCareFacade",
      "StorageInsightService",
      "DesktopUpdateService",
      "LocalNotificationService",
      "WeeklyReportService",
      "ConnectionMonitorService",
      "NetworkIntelligenceFacade",
  };
  // Vectors compare by length and position, so a component added, dropped or moved fails here;
  // FileMachineConsentStore is listed twice because it is built twice.
  EXPECT_EQ(factory_->built, expected);
}

TEST_F(ControllerTest, FirstStartWithoutFilesKeepsDefaultsAndRunsNoTest) {
  auto& c = start();
  EXPECT_TRUE(c.stateLoaded());
  EXPECT_FALSE(c.initializing());
  EXPECT_FALSE(c.lastError());
  EXPECT_EQ(c.speedTestMaxConnections(), 16);
  EXPECT_TRUE(c.closeToTray());
  EXPECT_TRUE(runner_->configs.empty());
  // A first start does not save its defaults, so the folder still has no state file.
  EXPECT_FALSE(std::filesystem::exists(stateFile()));
  EXPECT_TRUE(c.updateTimerActive());
  EXPECT_TRUE(c.notificationPermissionRequested());
  EXPECT_TRUE(env_.commands->hasHandlers());
  EXPECT_TRUE(env_.commands->pollerStarted());
  const auto& events = env_.telemetry->events;
  // Stops the test here if too little was sent, so front is not called on an empty list.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().name, "app.launched");
  EXPECT_EQ(env_.telemetry->countEvents("app.initialized"), 1);
  // No backend here: only the recommendations fetch reports its failure.
  for (const auto& error : env_.telemetry->errors) {
    // The lookup falls back to an empty text when the key is absent, so an error without an
    // operation fails the check instead of throwing.
    EXPECT_EQ(error.context.value("operation", std::string()), "fetch_recommendations");
  }
}

TEST_F(ControllerTest, RemoteCommandsWatchOnlyPublicTargetsAndRunsAreKept) {
  auto& c = start();
  // The controller registers these handlers during startup, so they are fetched only after start
  // has returned.
  const auto& handlers = *env_.commands->handlers();
  // A command names its target from outside: a home-network address is never probed.
  try {
    test::runTask(handlers.startPathRun("192.168.1.1"));
    // Reached only when runTask did not throw; without it an accepted address would pass
    // unnoticed.
    ADD_FAILURE() << "a private target was accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "target 192.168.1.1 is not a public address");
  }
  EXPECT_FALSE(c.pathMonitorView().activePathRun());
  EXPECT_EQ(env_.telemetry->countEvents("path_monitor.started"), 0);

  const auto id = test::runTask(handlers.startPathRun("1.1.1.1"));
  ASSERT_TRUE(c.pathMonitorView().activePathRun());
  EXPECT_EQ(id, c.pathMonitorView().activePathRun()->id);
  EXPECT_EQ(c.pathMonitorView().activePathRun()->target, "1.1.1.1");
  EXPECT_TRUE(c.pathMonitorView().pathMonitorProbing());
  EXPECT_EQ(env_.telemetry->countEvents("path_monitor.started"), 1);

  // Stopping gives back the id of the run it ended; with none active, as in the last line, it
  // gives back nothing.
  EXPECT_EQ(test::runTask(handlers.stopPathRun()), id);
  EXPECT_FALSE(c.pathMonitorView().activePathRun());
  ASSERT_EQ(c.pathMonitorView().pathRunHistory().size(), 1u);
  EXPECT_EQ(env_.telemetry->countEvents("path_monitor.stopped"), 1);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "path-runs.json"));
  EXPECT_FALSE(test::runTask(handlers.stopPathRun()));
}

TEST_F(ControllerTest, PathRunsReachTheAccountOnlyWhileResultsAreShared) {
  LoopbackHttpServer backend([](const RecordedRequest&) { return answer(200, "{}"); });
  // Set before start, because env_.make hands the environment to the controller as it is built.
  // key-9 is the value the server must see in the app key header.
  env_.remoteWindowUpload = std::make_shared<RemoteWindowUploadService>(
      backend.url(QStringLiteral("")).toString().toStdString(),
      std::make_shared<FixedIdentityStore>(), "key-9", [] { return true; });
  auto& c = start();
  c.setContributeAnonymousResults(true);
  ASSERT_TRUE(waitForIdle(c));
  EXPECT_FALSE(c.pathMonitorView().lastAccountReportAt());
  const auto copies = [&] {
    return std::count_if(
        backend.requests().begin(), backend.requests().end(),
        [](const RecordedRequest& r) { return r.target == "/api/desktop/path-run"; });
  };
  runTask(c.startPathMonitor("1.1.1.1"));
  // Copied now, since stopping ends the active run and the id is needed to find its report.
  const std::string id = c.pathMonitorView().activePathRun()->id;
  runTask(c.stopPathMonitor());  // a stopped run is reported at once
  // Finds the report of the finished run: the id must match and endedAt must be set, so a copy
  // sent while the run was still going is passed over. Returns null until such a request has
  // arrived.
  const auto stoppedCopy = [&]() -> const RecordedRequest* {
    for (const auto& request : backend.requests()) {
      if (request.target != "/api/desktop/path-run") continue;
      const auto body = Json::parse(request.body.toStdString());
      if (body["run"]["id"] == id && !body["run"]["endedAt"].is_null()) return &request;
    }
    return nullptr;
  };
  ASSERT_TRUE(waitUntil([&] { return stoppedCopy() != nullptr; }));
  EXPECT_EQ(stoppedCopy()->header("x-lanternwick-app-key"), "key-9");
  // The server has the request before the controller has handled the answer, so the time of the
  // last report needs a wait of its own.
  ASSERT_TRUE(waitUntil([&] { return c.pathMonitorView().lastAccountReportAt().has_value(); }));

  // Sharing off: the next run stays on this computer.
  c.setContributeAnonymousResults(false);
  ASSERT_TRUE(waitForIdle(c));
  // Counted after idle, so a late copy of the first run is not taken for one of the second.
  const auto before = copies();
  runTask(c.startPathMonitor("1.1.1.1"));
  runTask(c.stopPathMonitor());
  ASSERT_TRUE(waitForIdle(c));
  EXPECT_EQ(copies(), before);
}

TEST_F(ControllerTest, ConstructingReadsNoFileAndSendsNothingUntilTheEventLoopRuns) {
  PersistedAppState state;
  state.compactLayout = true;
  writeText(stateFile(), state.toJson().dump(2));
  ConnectionHistoryStore history(dir_.path());
  runTask(history.save(std::vector<ConnectionTestResult>{figures(50, 20, 40, 60)}));

  auto factory = std::make_unique<TestComponentFactory>(factorySettings(dir_.path()));
  // Not built through start, which waits for idle and would let startup run.
  controller_ = std::make_unique<AppController>(env_.make(dir_.path()), std::move(factory));
  AppController& c = *controller_;
  // Nothing of `initialize` has run yet: no event sent, no file applied.
  EXPECT_TRUE(env_.telemetry->events.empty());
  EXPECT_TRUE(env_.telemetry->errors.empty());
  EXPECT_TRUE(c.initializing());
  EXPECT_FALSE(c.stateLoaded());
  EXPECT_FALSE(c.compactLayout());
  EXPECT_TRUE(c.connectionHistory().empty());
  EXPECT_FALSE(c.updateTimerActive());
  // Startup already counts as pending work although none of it has run, so waitForIdle below
  // cannot return too early.
  EXPECT_GT(c.backgroundWork(), 0);

  ASSERT_TRUE(waitForIdle(c));
  EXPECT_EQ(env_.telemetry->countEvents("app.launched"), 1);
  EXPECT_EQ(env_.telemetry->countEvents("app.initialized"), 1);
  EXPECT_TRUE(c.compactLayout());
  EXPECT_EQ(c.connectionHistory().size(), 1u);
}

TEST_F(ControllerTest, AControllerGoneBeforeTheEventLoopRanStartsNothing) {
  auto factory = std::make_unique<TestComponentFactory>(factorySettings(dir_.path()));
  auto c = std::make_unique<AppController>(env_.make(dir_.path()), std::move(factory));
  c.reset();
  // The condition is never true, so this just turns the event loop for 100 ms; startup work queued
  // by the destroyed controller would run here and show as an event.
  waitUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(env_.telemetry->events.empty());
}

TEST(ControllerClosePolicy, TheMainProgramAsksOnCloseUntilTheUserHasDecided) {
  struct Case {
    const char* name;
    // Empty means that no state file is written for the case.
    std::optional<PersistedAppState> state;
    bool enabled;
    bool askOnClose;
  };
  PersistedAppState decided;
  decided.closeToTray = false;
  decided.closeToTrayDecided = true;
  // Left at its defaults: close to the tray, and not yet decided, which must give the same answer
  // as no file at all.
  PersistedAppState undecided;
  const std::vector<Case> cases = {
      {"first start, no state file", std::nullopt, true, true},
      {"state file, not decided", undecided, true, true},
      {"state file, decided to exit", decided, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    if (k.state) writeText(dir.path() / "lanternwick" / "app-state.json", k.state->toJson().dump());
    InProcessMessenger messenger;
    MethodChannel host(messenger.hostSide(), "lanternwick/tray");
    std::vector<EncodableMap> sent;
    // Installed before the controller is built, because the message is sent during startup. Other
    // methods are answered with success and not recorded, so sent counts this one alone.
    host.setMethodCallHandler([&sent](const MethodCall& call, MethodResult result) {
      if (call.method == "setMinimizeToTray") {
        if (const auto* arguments = call.arguments.getIf<EncodableMap>()) {
          sent.push_back(*arguments);
        }
      }
      result.success();
    });
    ControllerEnvironment env;
    auto settings = factorySettings(dir.path());
    // Only a pointer is kept, so the messenger is declared before the controller and outlives it.
    settings.messenger = &messenger.appSide();
    AppController c(env.make(dir.path()), std::make_unique<TestComponentFactory>(settings));
    ASSERT_TRUE(waitForIdle(c));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(findBool(sent[0], "enabled"), k.enabled);
    EXPECT_EQ(findBool(sent[0], "askOnClose"), k.askOnClose);
  }
}

// "Check now" is done when its own test's result is in the history; a failed test is reported as
// failed, not as done with the result before it.
TEST_F(ControllerTest, CheckNowReportsItsOwnResultOrItsFailureNeverAnEarlierOne) {
  auto& c = start();
  const auto& handlers = *env_.commands->handlers();
  const auto ran = runTask(handlers.checkNow());
  ASSERT_TRUE(ran);
  ASSERT_EQ(c.connectionHistory().size(), 1u);
  EXPECT_FALSE(ran->empty());

  // The return type is spelled out: a lambda that only throws is deduced as void and would not fit
  // the runner's function type.
  runner_->answer = [](const ConnectionTestConfig&) -> ConnectionTestResult {
    throw std::runtime_error("the worker closed the connection");
  };
  try {
    runTask(handlers.checkNow());
    ADD_FAILURE() << "a failed test was reported done";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("the worker closed the connection"), std::string::npos)
        << error.what();
  }
  // Still the result of the first call: a failed test adds nothing to the history.
  EXPECT_EQ(c.connectionHistory().size(), 1u);
}

TEST_F(ControllerTest, RunTestOnLaunchWithAnEmptyHistoryRunsExactlyOneTest) {
  PersistedAppState state;
  state.runTestOnLaunch = true;
  writeText(stateFile(), state.toJson().dump(2));
  auto& c = start();
  // start returns only when idle, so the launch test has already finished and stored its result.
  ASSERT_EQ(runner_->configs.size(), 1u);
  EXPECT_EQ(c.connectionHistory().size(), 1u);
  // A later refresh does not read the files again and starts no second test.
  runTask(c.initialize());
  EXPECT_TRUE(waitForIdle(c));
  EXPECT_EQ(runner_->configs.size(), 1u);
  // Each initialize sends this event, so 2 shows that the second call did run while the runner
  // count stayed at 1.
  EXPECT_EQ(env_.telemetry->countEvents("app.launched"), 2);
}

TEST_F(ControllerTest, UnreadableStateFileKeepsDefaultsAndStillLoadsTheHistory) {
  writeText(stateFile(), "{ this is not json");
  ConnectionHistoryStore history(dir_.path());
  std::vector<ConnectionTestResult> stored;
  stored.push_back(figures(50, 20, 40, 60));
  runTask(history.save(stored));

  auto& c = start();
  EXPECT_FALSE(c.stateLoaded());
  ASSERT_NE(env_.telemetry->findError("load_state"), nullptr);
  EXPECT_EQ(c.connectionHistory().size(), 1u);
  ASSERT_TRUE(c.lastResult());
  EXPECT_DOUBLE_EQ(c.quickStats().bandwidthMbps, 50);
  EXPECT_TRUE(c.healthScore());

  c.setCompactLayout(true);
  ASSERT_TRUE(waitForIdle(c));
  // The first change after the failed read replaces the broken file with a full state: the changed
  // value, and defaults for the rest.
  const Json saved = Json::parse(readText(stateFile()));
  EXPECT_EQ(saved["compactLayout"], true);
  EXPECT_EQ(saved["closeToTray"], true);
  EXPECT_EQ(saved["automaticChangesVersion"], 1);
}

TEST_F(ControllerTest, LegacySamplesMoveIntoTheHistoryOnce) {
  Json state = Json::object();
  Json samples = Json::array();
  for (int i = 0; i < 3; ++i) {
    // Days 1 to 3 with latencies 10, 11 and 12, oldest first; index 2 of the history must then be
    // the sample with 12.
    samples.push_back(Json{{"timestamp", "2025-01-0" + std::to_string(i + 1) + "T10:00:00.000"},
                           {"latencyMs", 10 + i},
                           {"bandwidthMbps", 100},
                           {"bufferbloatGrade", "B"}});
  }
  state["speedHistory"] = samples;
  writeText(stateFile(), state.dump());

  auto& c = start();
  ASSERT_EQ(c.connectionHistory().size(), 3u);
  EXPECT_EQ(c.connectionHistory()[0].platform, "legacy");
  EXPECT_DOUBLE_EQ(c.connectionHistory()[2].idleLatencyMs, 12);
  // Startup itself has written the moved samples to the history file; no setting had to change
  // first.
  const Json file = Json::parse(readText(dir_.path() / "connection_history.json"));
  EXPECT_NE(file.dump().find("\"legacy\""), std::string::npos);

  c.setReduceMotion(true);
  ASSERT_TRUE(waitForIdle(c));
  // The next save leaves the old list empty, so another start finds nothing left to move.
  EXPECT_EQ(Json::parse(readText(stateFile()))["speedHistory"], Json::array());
}

TEST_F(ControllerTest, AFailedTestShowsItsMessageAndReportsItsPhase) {
  auto& c = start([](const ConnectionTestConfig&) -> ConnectionTestResult {
    throw ConnectionTestException::serverUnreachable();
  });
  // runTask returns normally although the runner throws: the controller catches the failure and
  // turns it into state and telemetry.
  runTask(c.runConnectionTest());
  EXPECT_FALSE(c.isTesting());
  ASSERT_TRUE(c.lastTestError());
  EXPECT_EQ(*c.lastTestError(),
            "Could not reach the Lanternwick test server. Check your connection and try again.");
  EXPECT_EQ(c.lastError(), c.lastTestError());
  EXPECT_TRUE(c.connectionHistory().empty());
  const auto* failed = env_.telemetry->findEvent("connection_test.failed");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->severity, "error");
  EXPECT_TRUE(failed->properties.contains("durationMs"));
  const auto* error = env_.telemetry->findError("connection_test");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->context["phase"], "measuringLatency");
}

TEST_F(ControllerTest, AnyOtherFailureIsASpeedTestFailure) {
  auto& c = start([](const ConnectionTestConfig&) -> ConnectionTestResult {
    throw std::runtime_error("disk on fire");
  });
  runTask(c.runConnectionTest());
  EXPECT_EQ(c.lastTestError(), "Speed test failed: disk on fire");
  const auto* error = env_.telemetry->findError("connection_test");
  ASSERT_NE(error, nullptr);
  // Unlike the failure in the test above, this one is reported without a phase.
  EXPECT_FALSE(error->context.contains("phase"));
}

TEST_F(ControllerTest, BoostIsOfferedOnlyForAClearUploadRise) {
  struct Case {
    double loadedDown, loadedUp;
    bool offered;
  };
  // Idle latency is 20, so the upload rises are 70, 55 and 70. The first is offered and the second
  // is too small; the third differs from the first only in its download rise, 100 instead of 20,
  // and is not offered.
  for (const Case k : {Case{40, 90, true}, Case{40, 75, false}, Case{120, 90, false}}) {
    SCOPED_TRACE(k.loadedUp);
    // A folder per case, so no history or setting passes from one to the next.
    TempDir dir;
    ControllerEnvironment env;
    auto factory = std::make_unique<TestComponentFactory>(factorySettings(dir.path()));
    factory->makeTestService = [k] {
      auto runner = std::make_unique<ScriptedTestRunner>();
      runner->answer = [k](const ConnectionTestConfig&) {
        return figures(80, 20, k.loadedDown, k.loadedUp);
      };
      return runner;
    };
    AppController c(env.make(dir.path()), std::move(factory));
    ASSERT_TRUE(waitForIdle(c));
    runTask(c.runConnectionTest());
    ASSERT_TRUE(waitForIdle(c));
    const auto* offer = env.telemetry->findEvent("boost.offered");
    // Boost runs only on Windows: elsewhere it is never offered.
    EXPECT_EQ(offer != nullptr, k.offered && c.platform().windows());
    if (offer) {
      // The rise is the loaded upload latency less the idle one: 90 - 20 = 70.
      EXPECT_EQ(offer->properties["up_rise_ms"], 70);
    }
  }
}

TEST_F(ControllerTest, SharingOffKeepsResultsOnThisComputer) {
  auto& c = start();
  c.setContributeAnonymousResults(false);
  ASSERT_TRUE(waitForIdle(c));
  runTask(c.runConnectionTest());
  ASSERT_TRUE(waitForIdle(c));
  EXPECT_EQ(c.connectionHistory().size(), 1u);
  // Idle was awaited first, so an upload still under way would have shown here.
  EXPECT_TRUE(env_.uploader->uploads.empty());
  EXPECT_EQ(env_.telemetry->countEvents("result_sync.completed"), 0);

  // The choice holds after a restart, without any account.
  controller_.reset();
  // Its uploader starts empty, and it is declared before the second controller, so it outlives
  // that controller and counts just its uploads.
  ControllerEnvironment restarted;
  auto factory = std::make_unique<TestComponentFactory>(factorySettings(dir_.path()));
  factory->makeTestService = [] {
    auto runner = std::make_unique<ScriptedTestRunner>();
    runner->answer = [](const ConnectionTestConfig&) { return figures(70, 10, 20, 30); };
    return runner;
  };
  AppController again(restarted.make(dir_.path()), std::move(factory));
  ASSERT_TRUE(waitForIdle(again));
  EXPECT_FALSE(again.contributeAnonymousResults());
  runTask(again.runConnectionTest());
  ASSERT_TRUE(waitForIdle(again));
  EXPECT_TRUE(restarted.uploader->uploads.empty());
}

TEST_F(ControllerTest, SharingOnUploadsEachResult) {
  auto& c = start();
  // Sharing is not switched on here, so the test also holds its default.
  runTask(c.runConnectionTest());
  ASSERT_TRUE(waitForIdle(c));
  ASSERT_EQ(env_.uploader->uploads.size(), 1u);
  EXPECT_EQ(env_.telemetry->countEvents("result_sync.completed"), 1);
}

TEST_F(ControllerTest, CloseRequestRemembersTheChoiceOnlyWhenAsked) {
  auto& c = start();
  c.requestClose();
  EXPECT_TRUE(c.closeRequested());
  // The first argument picks the tray or exit, the second says whether to remember it. With false
  // the choice is for this one close: nothing is decided and no file is written.
  runTask(c.resolveCloseRequest(true, false));
  EXPECT_FALSE(c.closeRequested());
  EXPECT_FALSE(c.closeToTrayDecided());
  EXPECT_FALSE(std::filesystem::exists(stateFile()));

  runTask(c.resolveCloseRequest(false, true));
  EXPECT_FALSE(c.closeToTray());
  EXPECT_TRUE(c.closeToTrayDecided());
  // Read without waiting for idle: once a remembered choice is resolved, it is already on disk.
  const Json saved = Json::parse(readText(stateFile()));
  EXPECT_EQ(saved["closeToTray"], false);
  EXPECT_EQ(saved["closeToTrayDecided"], true);
}

TEST_F(ControllerTest, SupportBundleCannotBeSentBeforeOneWasWritten) {
  auto& c = start();
  EXPECT_FALSE(runTask(c.uploadSupportBundle()));
  EXPECT_EQ(c.lastError(), "There is no support bundle to send yet.");
}

// The crash-report offer's path: the bundle is written redacted and sent to support intake,
// which answers with the reference the user is shown; a refusal becomes the last error.
TEST_F(ControllerTest, CrashReportBundleReachesSupportIntake) {
  ScriptedReply reply = answer(201, R"({"reference":"LW-7"})");
  // The handler holds a reference to reply, so assigning a new reply later changes what the
  // running server answers.
  LoopbackHttpServer intake([&reply](const RecordedRequest&) { return reply; });
  const std::string address = intake.url(QStringLiteral("/bundle")).toString().toStdString();
  auto factory = std::make_unique<TestComponentFactory>(factorySettings(dir_.path()));
  factory->makeSupportUploader = [address] {
    return std::make_unique<SupportBundleUploader>(address, true, std::chrono::seconds(5));
  };
  controller_ = std::make_unique<AppController>(env_.make(dir_.path()), std::move(factory));
  AppController& c = *controller_;
  ASSERT_TRUE(waitForIdle(c));
  EXPECT_TRUE(c.canSendSupportBundle());
  // The mail address is there to be redacted; the text around it must arrive unchanged.
  c.setLastError("App did not shut down cleanly last time (last activity: mara@example.com).");
  const auto path = runTask(c.exportSupportBundle());
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(runTask(c.uploadSupportBundle()), std::optional<std::string>("LW-7"));
  ASSERT_EQ(intake.requests().size(), 1u);
  const Json sent = Json::parse(intake.requests().front().body.toStdString());
  EXPECT_EQ(sent["lastError"],
            "App did not shut down cleanly last time (last activity: [redacted-email]).");
  EXPECT_TRUE(sent["app"]["installationId"].is_null());

  // 429 is the HTTP status for too many requests; the upload gives back nothing, and both the
  // sentence and the code must name that cause.
  reply = answer(429);
  EXPECT_FALSE(runTask(c.uploadSupportBundle()).has_value());
  EXPECT_EQ(c.lastError(), std::optional<std::string>(SupportBundleUploadException::kRateLimited));
  // The window words the failure by its code; the English sentence stays for the next bundle.
  ASSERT_TRUE(c.lastFailure().has_value());
  EXPECT_EQ(c.lastFailure()->code, "ERR_BUNDLE_RATE_LIMITED");
}

}  // namespace
}  // namespace lanternwick::test
