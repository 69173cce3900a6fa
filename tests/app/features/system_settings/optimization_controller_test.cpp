// The optimisation members end to end against a scripted Windows: a guarded change of Game Mode
// from detection to the ledger entry and its undo, with a failure at each step of capture, apply,
// connection check and put back; the blockers; and the undo of each kind of ledger entry.

#include "app/features/system_settings/optimization_controller.h"

#include "tests/support/loopback_http_server.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_command_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lanternwick {
namespace {

using test::ScriptedStep;

const char* kGameModeRecommendation =
    R"({"recommendations":[{"id":"win-game-mode","setting":"Game Mode","path":"p","recommendedState":"enable"}]})";

// What the optimisation members told the application.
struct HostRecord {
  std::vector<std::pair<std::string, Json>> events;
  std::vector<OptimizationOperation> operations;
  std::optional<std::string> lastError;
  int saves = 0;
  int suspended = 0;
  int resumed = 0;
  std::vector<std::string> sessionUndos;

  bool sent(const std::string& name) const {
    return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.first == name; });
  }
};

struct OptimizationRig {
  test::TempDir dir;
  ManualClock clock{std::chrono::system_clock::time_point(std::chrono::hours(480'000))};
  test::ScriptedCommandRunner runner;
  WindowsCommandService commands{runner, "C:\\Program Files\\Lanternwick\\Lanternwick.exe"};
  SettingsBackupService backup{dir.path(), commands, clock};
  test::LoopbackHttpServer server{[](const test::RecordedRequest&) {
    return test::answer(200, kGameModeRecommendation);
  }};
  HttpClient http;
  OsSettingsApiClient api{http, server.url(QString()), std::chrono::milliseconds(2000)};
  HostRecord host;
  bool windows = true;
  bool consent = true;
  bool elevated = true;
  bool connectionSurvives = true;
  std::unique_ptr<OptimizationController> controller;

  OptimizationRig() {
    OptimizationHooks h;
    h.notify = [] {};
    h.telemetry = [this](std::string name, Json properties, std::string) {
      host.events.emplace_back(std::move(name), std::move(properties));
    };
    h.reportError = [](std::exception_ptr, Json) {};
    h.windowsTarget = [this] { return windows; };
    h.firstUseAccepted = [this] { return consent; };
    h.platformMessage = [] { return std::string("Apply is only supported on Windows."); };
    h.selectedProfile = [] { return ProfileType::gaming; };
    h.customSettingIds = [] { return std::vector<std::string>{}; };
    h.refreshElevation = [this]() -> QCoro::Task<bool> { co_return elevated; };
    h.connectionSurvived = [this]() -> QCoro::Task<bool> { co_return connectionSurvives; };
    h.suspendMonitoring = [this] { ++host.suspended; };
    h.resumeMonitoring = [this] { ++host.resumed; };
    h.recordOperation = [this](OptimizationOperation op) { host.operations.push_back(op); };
    h.saveState = [this]() -> QCoro::Task<void> {
      ++host.saves;
      co_return;
    };
    h.lastError = [this] { return host.lastError; };
    h.setLastError = [this](std::optional<std::string> text) { host.lastError = std::move(text); };
    h.clearPendingReview = [] {};
    h.isSessionKey = [](const std::string& key) { return key == "shaper"; };
    h.undoSession = [this](ChangeEntry entry) -> QCoro::Task<std::optional<std::string>> {
      host.sessionUndos.push_back(entry.key);
      co_return std::nullopt;
    };
    h.liveSessions = [](const ChangeLedger&) {
      return std::vector<std::pair<std::string, LiveSession>>{};
    };
    h.trafficRecoveryPending = [] { return false; };
    controller = std::make_unique<OptimizationController>(commands, backup, api, dir.path(), clock,
                                                          std::move(h), BoostHostHooks{});
  }

  // Pending ledger writes land before the folder and the controller go.
  ~OptimizationRig() {
    test::runTask(controller->changes().flush());
    test::runTask(controller->boost().flush());
  }

  // Loads the ledger, fetches the one recommendation and detects Game Mode as `value`.
  void start(const std::string& value) {
    test::runTask(controller->changes().load());
    test::runTask(controller->fetchRecommendations());
    runner.then(ScriptedStep::answer(0, value + "\r\n"));
    test::runTask(controller->detectCurrentSettings());
    controller->recomputeStatus();
  }

  void optimize() {
    test::runTask(controller->optimizeNow(controller->activeRecommendations(), "boost"));
  }

  const ChangeEntry* entry() const { return controller->changes().ledger().find("win:win-game-mode"); }
  std::size_t writes() const {
    return static_cast<std::size_t>(std::count_if(runner.calls.begin(), runner.calls.end(), [](const auto& c) {
      return c.executable.find("reg") != std::string::npos && !c.arguments.empty() &&
             c.arguments.front() == "add";
    }));
  }
};

TEST(OptimizationControllerTest, AppliesRecordsAndUndoesGameModeThroughTheLedger) {
  OptimizationRig rig;
  rig.start("0");
  EXPECT_EQ(rig.controller->status(), OptimizationStatus::notOptimized);
  rig.runner.then(ScriptedStep::answer(0, "0\r\n"));  // capture
  rig.runner.then(ScriptedStep::answer(0, ""));       // write
  rig.runner.then(ScriptedStep::answer(0, "1\r\n"));  // read back
  rig.runner.then(ScriptedStep::answer(0, "1\r\n"));  // detection afterwards
  rig.optimize();

  EXPECT_EQ(rig.host.lastError, std::nullopt);
  EXPECT_EQ(rig.controller->status(), OptimizationStatus::optimized);
  ASSERT_NE(rig.entry(), nullptr);
  EXPECT_EQ(rig.entry()->before, "0");
  EXPECT_EQ(rig.entry()->applied, "1");
  EXPECT_TRUE(rig.entry()->hasSource(ChangeEntrySource::boost));
  ASSERT_EQ(rig.entry()->restore.size(), 1U);
  EXPECT_EQ(rig.entry()->restore[0]["value"], "0");
  EXPECT_TRUE(rig.controller->backupAvailable());
  ASSERT_EQ(rig.host.operations.size(), 1U);
  EXPECT_TRUE(rig.host.operations[0].success);
  EXPECT_EQ(rig.host.suspended, 1);
  EXPECT_EQ(rig.host.resumed, 1);
  EXPECT_TRUE(rig.host.sent("optimization.completed"));

  // Undo puts back exactly the captured value and retires the restore point.
  rig.runner.then(ScriptedStep::answer(0, "1\r\n"));  // already there?
  rig.runner.then(ScriptedStep::answer(0, ""));       // write 0
  rig.runner.then(ScriptedStep::answer(0, "0\r\n"));  // read back
  rig.runner.then(ScriptedStep::answer(0, "0\r\n"));  // detection afterwards
  const UndoResult result = test::runTask(rig.controller->changes().undo("win:win-game-mode"));
  EXPECT_EQ(result.undone, std::vector<std::string>{"win:win-game-mode"});
  EXPECT_EQ(rig.entry()->status, ChangeStatus::undone);
  const auto& write = rig.runner.calls.at(rig.runner.calls.size() - 3);
  EXPECT_NE(std::find(write.arguments.begin(), write.arguments.end(), "0"), write.arguments.end());
  EXPECT_FALSE(rig.controller->backupAvailable());
  EXPECT_FALSE(rig.controller->isOptimizing());
}

TEST(OptimizationControllerTest, AFailureAtEachStepLeavesTheUsersValueAndNoEntry) {
  struct Case {
    const char* name;
    std::vector<ScriptedStep> script;  // after the first detection of "0"
    bool connectionSurvives;
    std::string errorStart;
    std::string timelineCode;
    std::size_t writes;
  };
  const std::vector<Case> cases = {
      {"capture cannot read",
       {ScriptedStep::timedOut(), ScriptedStep::answer(0, "0\r\n")},
       true,
       "Could not save a restore point, so no changes were made: None of the 1 settings",
       "optimize_rolled_back",
       0},
      {"write refused, put back at once",
       {ScriptedStep::answer(0, "0\r\n"), ScriptedStep::answer(1, "", "Access is denied."),
        ScriptedStep::answer(0, "0\r\n"), ScriptedStep::answer(0, "0\r\n"),
        ScriptedStep::answer(0, "0\r\n")},
       true,
       "",
       "optimize_rolled_back",
       1},
      {"connection lost, rolled back",
       {ScriptedStep::answer(0, "0\r\n"), ScriptedStep::answer(0, ""), ScriptedStep::answer(0, "1\r\n"),
        ScriptedStep::answer(0, "1\r\n"), ScriptedStep::answer(0, ""), ScriptedStep::answer(0, "0\r\n"),
        ScriptedStep::answer(0, "0\r\n")},
       false,
       "",
       "optimize_rolled_back",
       2},
      {"connection lost and the put back fails",
       {ScriptedStep::answer(0, "0\r\n"), ScriptedStep::answer(0, ""), ScriptedStep::answer(0, "1\r\n"),
        ScriptedStep::answer(0, "1\r\n"), ScriptedStep::answer(1, "", "Access is denied."),
        ScriptedStep::answer(0, "1\r\n")},
       false,
       "Automatic restore also failed: ",
       "rollback_failed",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OptimizationRig rig;
    rig.connectionSurvives = c.connectionSurvives;
    rig.start("0");
    for (const auto& step : c.script) rig.runner.then(step);
    rig.optimize();
    ASSERT_TRUE(rig.host.lastError.has_value());
    EXPECT_EQ(rig.host.lastError->rfind(c.errorStart, 0), 0U) << *rig.host.lastError;
    EXPECT_EQ(rig.entry(), nullptr);
    ASSERT_EQ(rig.host.operations.size(), 1U);
    EXPECT_FALSE(rig.host.operations[0].success);
    EXPECT_EQ(rig.host.operations[0].errorCode, c.timelineCode);
    EXPECT_EQ(rig.writes(), c.writes);
    EXPECT_EQ(rig.host.suspended, rig.host.resumed);
    EXPECT_FALSE(rig.controller->isOptimizing());
  }
}

TEST(OptimizationControllerTest, BlockersStopBeforeAnyCommand) {
  struct Case {
    const char* name;
    bool windows, consent, elevated;
    std::string reason;
    bool timeline;
  };
  for (const auto& c : std::vector<Case>{
           {"other system", false, true, true, "platform_unsupported", true},
           {"first-use warning", true, false, true, "consent_missing", true},
           {"no administrator rights", true, true, false, "not_elevated", false}}) {
    SCOPED_TRACE(c.name);
    OptimizationRig rig;
    rig.start("0");
    rig.windows = c.windows;
    rig.consent = c.consent;
    rig.elevated = c.elevated;
    const std::size_t before = rig.runner.calls.size();
    rig.optimize();
    EXPECT_EQ(rig.runner.calls.size(), before);
    ASSERT_TRUE(rig.host.lastError.has_value());
    const auto blocked = std::find_if(rig.host.events.begin(), rig.host.events.end(),
                                      [](const auto& e) { return e.first == "optimization.blocked"; });
    ASSERT_NE(blocked, rig.host.events.end());
    EXPECT_EQ(blocked->second["reason"], c.reason);
    EXPECT_EQ(rig.host.operations.size(), c.timeline ? 1U : 0U);
    EXPECT_FALSE(std::filesystem::exists(rig.dir.file("settings-backup.json")));
  }
}

TEST(OptimizationControllerTest, UndoesEachKindOfEntryByItsKey) {
  OptimizationRig rig;
  rig.start("1");
  auto& changes = rig.controller->changes();
  changes.record("shaper", ChangeKind::session, ChangeEntrySource::shaper);
  changes.record("win:win-game-mode", ChangeKind::persistent, ChangeEntrySource::optimizer, "1", "0");
  changes.record("something-else", ChangeKind::persistent, ChangeEntrySource::optimizer);
  changes.record("mac:macos-flush-dns", ChangeKind::persistent, ChangeEntrySource::aiDoctor);
  struct Case {
    std::string key;
    std::optional<std::string> failure;
  };
  for (const auto& c : std::vector<Case>{{"shaper", std::nullopt},
                                         {"win:win-game-mode", "no_saved_value"},
                                         {"something-else", "unknown_change"},
                                         {"mac:macos-flush-dns", "unknown_change"}}) {
    SCOPED_TRACE(c.key);
    test::runTask(changes.undo(c.key));
    const ChangeEntry* entry = changes.ledger().find(c.key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->failure, c.failure);
    EXPECT_EQ(entry->status, c.failure ? ChangeStatus::couldNotUndo : ChangeStatus::undone);
  }
  EXPECT_EQ(rig.host.sessionUndos, std::vector<std::string>{"shaper"});
  EXPECT_TRUE(rig.runner.calls.size() == 1U);  // only the first detection ran
}

}  // namespace
}  // namespace lanternwick
