/*
 * Runs the start-up sequence against services that write their names into one list, then compares
 * that list with the expected order. The performance monitor and the status sink write into the
 * same list, so work done inside them takes its place among the building steps. The tests cover an
 * ordinary start, a start after an unclean end and an elevated relaunch that stops early. The
 * controller, the root view and the tray channel are real ones over test components, so the tests
 * can also look at the state that the start-up leaves behind.
 */
#include "app/l10n/language_preference.h"
#include "app/main/app_startup.h"
#include "app/main/lanternwick_app.h"
#include "app/main/tray_command_handler.h"
#include "app_core_fakes.h"
#include "engine/in_process_messenger.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace lanternwick::test {
namespace {

// Building and initializing are recorded as separate steps, so the list proves that the monitor is
// initialized right after it is built. The base gets null collaborators, which the overridden
// initialize() never touches.
class RecordingPerformanceMonitor final : public PerformanceMonitor {
 public:
  explicit RecordingPerformanceMonitor(std::vector<std::string>& steps)
      : PerformanceMonitor(nullptr, nullptr, nullptr, nullptr), steps_(steps) {}
  QCoro::Task<void> initialize() override {
    steps_.push_back("initializePerformanceMonitor");
    co_return;
  }

 private:
  std::vector<std::string>& steps_;
};

// Keeps the snapshots as well as the step, so a test can check both when the status went out and
// what it said. The list is borrowed and has to outlive the sink.
class RecordingSink final : public DesktopStatusSink {
 public:
  explicit RecordingSink(std::vector<std::string>& steps) : steps_(steps) {}
  std::vector<DesktopStatusSnapshot> sent;
  QCoro::Task<void> send(DesktopStatusSnapshot snapshot) override {
    steps_.push_back("sendStatus");
    sent.push_back(std::move(snapshot));
    co_return;
  }

 private:
  std::vector<std::string>& steps_;
};

// Every step of the start-up recorded, with test doubles for what would touch the system.
class RecordingStartup final : public StartupServices {
 public:
  // Declared first: the sink below takes a reference to it while the members are being
  // initialized, and members are destroyed in reverse, so the list is still there when the others
  // go.
  std::vector<std::string> steps;
  std::optional<UncleanShutdown> previousCrash;
  bool relaunch = false;
  std::optional<int> exitCode;
  std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>(steps);
  TempDir dir;
  // Declared before app, so it outlives what the start-up built on its application side.
  InProcessMessenger messenger;
  // Has to follow dir, whose path it takes during initialization.
  LanguagePreference language{dir.path()};
  // Declared before the root view, which listens to the controller, so it goes after it.
  std::unique_ptr<StartedApplication> app;
  std::unique_ptr<LanternwickApp> root;

  std::string apiBaseUrl() override { return ""; }
  std::filesystem::path supportFolder() override { return dir.path(); }
  // The step is noted before the await, so the list shows when loading begins, not when it ends.
  QCoro::Task<void> loadLanguagePreference() override {
    steps.push_back("loadLanguagePreference");
    co_await language.load();
  }
  QCoro::Task<void> hydrateBuildInfo() override {
    steps.push_back("hydrateBuildInfo");
    co_return;
  }
  std::shared_ptr<DesktopBillingIdentityStore> buildIdentityStore() override {
    steps.push_back("buildIdentityStore");
    return std::make_shared<FixedIdentityStore>();
  }
  std::shared_ptr<AppTelemetryService> buildTelemetry(
      std::shared_ptr<DesktopBillingIdentityStore>) override {
    steps.push_back("buildTelemetry");
    return telemetry;
  }
  // Only recorded, so the handlers of the test process stay as they are.
  void installErrorHandlers(std::shared_ptr<AppTelemetryService>) override {
    steps.push_back("installErrorHandlers");
  }
  QCoro::Task<std::optional<UncleanShutdown>> takePreviousCrash() override {
    steps.push_back("takePreviousCrash");
    co_return previousCrash;
  }
  QCoro::Task<bool> relaunchedAsAdmin() override {
    steps.push_back("relaunchedAsAdmin");
    co_return relaunch;
  }
  // Unlike a real exit this one returns, so the start-up itself has to stop afterwards. The
  // relaunch test sees that from the list ending here.
  void exitProcess(int code) override {
    steps.push_back("exitProcess");
    exitCode = code;
  }
  QCoro::Task<void> beginWatchdog() override {
    steps.push_back("beginWatchdog");
    co_return;
  }
  QCoro::Task<void> endWatchdog() override {
    steps.push_back("endWatchdog");
    co_return;
  }
  std::shared_ptr<PerformanceMonitor> buildPerformanceMonitor(
      std::shared_ptr<AppTelemetryService>) override {
    steps.push_back("buildPerformanceMonitor");
    return std::make_shared<RecordingPerformanceMonitor>(steps);
  }
  // A null monitor is a valid answer for the start-up: the steps after it still run in the full
  // order.
  std::shared_ptr<LiveIncidentMonitor> buildLiveIncidentMonitor() override {
    steps.push_back("buildLiveIncidentMonitor");
    return nullptr;
  }
  std::shared_ptr<MemoryMonitor> buildMemoryMonitor() override {
    steps.push_back("buildMemoryMonitor");
    return std::make_shared<MemoryMonitor>(nullptr);
  }
  std::shared_ptr<ports::ResultUploader> buildResultUploadService(
      std::shared_ptr<DesktopBillingIdentityStore>,
      std::shared_ptr<AnonymousResultsPreferenceStore>) override {
    steps.push_back("buildResultUploadService");
    return std::make_shared<RecordingUploader>();
  }
  std::shared_ptr<RemoteWindowUploadService> buildRemoteWindowUploadService(
      std::shared_ptr<DesktopBillingIdentityStore>,
      std::shared_ptr<AnonymousResultsPreferenceStore>) override {
    steps.push_back("buildRemoteWindowUploadService");
    return std::make_shared<RemoteWindowUploadService>("", nullptr, "", nullptr);
  }
  std::shared_ptr<DesktopCommandService> buildDesktopCommandService(
      std::shared_ptr<DesktopBillingIdentityStore>) override {
    steps.push_back("buildDesktopCommandService");
    return std::make_shared<DesktopCommandService>();
  }
  std::shared_ptr<AccountDeletionService> buildAccountDeletionService(
      std::shared_ptr<DesktopBillingIdentityStore>) override {
    steps.push_back("buildAccountDeletionService");
    return std::make_shared<AccountDeletionService>("", nullptr, "");
  }
  std::shared_ptr<ProfileSettingsService> buildProfileSettingsService(
      std::shared_ptr<DesktopBillingIdentityStore> identity) override {
    steps.push_back("buildProfileSettingsService");
    return std::make_shared<ProfileSettingsService>("", std::move(identity), "key");
  }
  std::shared_ptr<DiagnosticChatService> buildDiagnosticChatService(
      std::shared_ptr<DesktopBillingIdentityStore> identity) override {
    steps.push_back("buildDiagnosticChatService");
    return std::make_shared<DiagnosticChatService>("http://127.0.0.1:9", std::move(identity),
                                                   "key");
  }
  std::shared_ptr<StorageExplanationService> buildStorageExplanationService(
      std::shared_ptr<DesktopBillingIdentityStore>) override {
    steps.push_back("buildStorageExplanationService");
    return std::make_shared<StorageExplanationService>("http://127.0.0.1:9", nullptr);
  }
  // Only the component factory is a test one. The environment that the start-up put together goes
  // into a real AppController, so a wrong hand-over, such as a crash not passed on, shows in the
  // controller.
  std::unique_ptr<AppController> buildController(AppControllerEnvironment env) override {
    steps.push_back("buildController");
    return std::make_unique<AppController>(
        std::move(env), std::make_unique<TestComponentFactory>(factorySettings(dir.path())));
  }
  std::shared_ptr<LiveLatency> buildLiveLatency() override {
    steps.push_back("buildLiveLatency");
    return std::make_shared<LiveLatency>();
  }
  std::shared_ptr<DesktopStatusSink> buildStatusSink() override {
    steps.push_back("buildStatusSink");
    return sink;
  }
  std::unique_ptr<MethodChannel> registerTrayChannel(AppController& controller) override {
    steps.push_back("registerTrayChannel");
    // The namespace is needed: inside this class the bare name finds the method itself, which
    // takes one argument, and not the free function.
    return lanternwick::registerTrayChannel(controller, messenger.appSide());
  }
  // The root view stays owned here and the caller gets a borrowed pointer. Both callbacks capture
  // this object, which is fine because root is its member. The end callback leads to
  // endWatchdog(), so leaving through the root view shows up as that step. A heartbeat is recorded
  // too and is not in the expected order, so one that fires before the comparison fails the test.
  QWidget* showRootView(AppController& controller) override {
    steps.push_back("showRootView");
    LanternwickApp::Liveness liveness;
    liveness.heartbeat = [this] {
      steps.push_back("heartbeat");
      return nothingToDo();
    };
    liveness.end = [this] { return endWatchdog(); };
    root = std::make_unique<LanternwickApp>(controller, std::move(liveness), language);
    return root.get();
  }
};

// Only the result of the fault lookup differs between crashes; the rest is fixed. The times are
// dereferenced unchecked, so the literals have to stay valid.
UncleanShutdown crashWith(const char* faultLookup) {
  UncleanShutdown crash;
  crash.startedAt = *parseIso8601("2026-05-04T10:00:00.000Z");
  crash.heartbeatAt = *parseIso8601("2026-05-04T10:05:00.000Z");
  crash.previousVersion = "0.2.15";
  crash.previousBuild = "34";
  crash.lastActivity = "running";
  crash.windowsFault.faultLookup = faultLookup;
  return crash;
}

// The order is compared as a whole, so a step that is added, dropped or repeated fails as well as
// a moved one. The relaunch test takes the first seven entries: a new step before the relaunch
// check means changing that number too.
const std::vector<std::string> kFullOrder = {
    "loadLanguagePreference",
    "hydrateBuildInfo",
    "buildIdentityStore",
    "buildTelemetry",
    "installErrorHandlers",
    "takePreviousCrash",
    "relaunchedAsAdmin",
    "beginWatchdog",
    "buildPerformanceMonitor",
    "initializePerformanceMonitor",
    "buildLiveIncidentMonitor",
    "buildMemoryMonitor",
    "buildResultUploadService",
    "buildRemoteWindowUploadService",
    "buildDesktopCommandService",
    "buildAccountDeletionService",
    "buildProfileSettingsService",
    "buildDiagnosticChatService",
    "buildStorageExplanationService",
    "buildController",
    "buildLiveLatency",
    "buildStatusSink",
    "registerTrayChannel",
    "showRootView",
    "sendStatus",
};

TEST(StartupOrder, FirstStartRunsEveryStepInOrder) {
  RecordingStartup startup;
  // Stored in the member, not in a local, so that it is destroyed after the root view and before
  // the messenger and the language preference.
  startup.app = runTask(runStartup(startup));
  auto& app = startup.app;
  ASSERT_TRUE(app && app->controller);
  EXPECT_EQ(startup.steps, kFullOrder);
  EXPECT_TRUE(startup.telemetry->errors.empty());
  EXPECT_FALSE(app->controller->previousCrash());
  ASSERT_EQ(startup.sink->sent.size(), 1u);
  EXPECT_EQ(startup.sink->sent.front().title, "Waiting for first test");
  // The root view hosts the window's shell and carries the product name as its title.
  EXPECT_NE(startup.root->findChild<QWidget*>(QStringLiteral("desktop-shell")), nullptr);
  EXPECT_EQ(startup.root->windowTitle(), QStringLiteral("Lanternwick"));
  // The exit request has to run the liveness callback's end, which adds endWatchdog as the last
  // step.
  EXPECT_TRUE(runTask(startup.root->requestAppExit()));
  EXPECT_EQ(startup.steps.back(), "endWatchdog");
  // Lets the controller's work finish before startup is destroyed.
  EXPECT_TRUE(waitForIdle(*app->controller));
}

// Both crashes reach telemetry as one non-fatal error, but the controller keeps only the one whose
// fault lookup says "matched". With "no_event" the report is made and previousCrash() stays empty,
// so the user is offered nothing.
TEST(StartupOrder, AnUncleanEndIsReportedAndOfferedOnlyWhenWorthIt) {
  for (const char* lookup : {"no_event", "matched"}) {
    SCOPED_TRACE(lookup);
    RecordingStartup startup;
    startup.previousCrash = crashWith(lookup);
    startup.app = runTask(runStartup(startup));
    auto& app = startup.app;
    ASSERT_EQ(startup.telemetry->errors.size(), 1u);
    const auto& error = startup.telemetry->errors.front();
    EXPECT_EQ(error.error.type, "AbnormalExit");
    EXPECT_EQ(error.error.message, "Previous session ended without shutting down");
    EXPECT_FALSE(error.fatal);
    EXPECT_EQ(error.context["reason"], "unclean_shutdown");
    EXPECT_EQ(app->controller->previousCrash().has_value(), std::string(lookup) == "matched");
    EXPECT_TRUE(waitForIdle(*app->controller));
  }
}

TEST(StartupOrder, AnElevatedRelaunchEndsBeforeTheLivenessMarker) {
  RecordingStartup startup;
  startup.relaunch = true;
  startup.app = runTask(runStartup(startup));
  auto& app = startup.app;
  EXPECT_TRUE(app->relaunchedElevated);
  EXPECT_EQ(startup.exitCode, 0);
  // Seven entries end with relaunchedAsAdmin at index 6; beginWatchdog at index 7 is left out. A
  // process that hands over to its elevated copy must therefore exit without having begun the
  // watchdog or built a controller.
  const std::vector<std::string> expected(kFullOrder.begin(), kFullOrder.begin() + 7);
  std::vector<std::string> withExit = expected;
  withExit.push_back("exitProcess");
  EXPECT_EQ(startup.steps, withExit);
  EXPECT_FALSE(app->controller);
}

}  // namespace
}  // namespace lanternwick::test
