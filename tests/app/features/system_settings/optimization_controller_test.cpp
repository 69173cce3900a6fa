// The optimisation members end to end against a scripted Windows: a guarded change of Game Mode
// from detection to the ledger entry and its undo, with a failure at each step of capture, apply,
// connection check and put back; the blockers; and the undo of each kind of ledger entry.

#include "app/features/system_settings/optimization_controller.h"

#include "tests/support/loopback_http_server.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_command_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

#include <filesystem>

namespace lanternwick {
namespace {

using test::ScriptedStep;

// Runs the optimisation controller with its real command, backup and ledger services, while the
// test controls the command answers, the recommendations reply, the clock and the application
// hooks. OptimizationRig wires these together, HostRecord collects what the hooks were told, and
// MacosRig adds the macOS services on top. The usual path is to load the ledger, fetch the
// recommendations, detect the current values and then ask for a change or an undo. The scripted
// answers carry no command name, so a script has to list them in the order in which the controller
// runs its commands.
const char* kGameModeRecommendation =
    R"({"recommendations":[{"id":"win-game-mode","setting":"Game Mode","path":"p","recommendedState":"enable"}]})";

// What the optimisation members told the application.
struct HostRecord {
  // Kept in sending order as name and properties; the telemetry hook drops the third argument.
  std::vector<std::pair<std::string, Json>> events;
  std::vector<OptimizationOperation> operations;
  // The hooks both read and write this field, so the controller finds here the failure it set
  // earlier.
  std::optional<UserFailure> lastError;
  int saves = 0;
  // Counted apart from resumed so that a test can compare the two: a difference after a change
  // would mean monitoring was left suspended.
  int suspended = 0;
  int resumed = 0;
  std::vector<std::string> sessionUndos;

  bool sent(const std::string& name) const {
    return std::any_of(events.begin(), events.end(),
                       [&](const auto& e) { return e.first == name; });
  }
};

// Members are built in the order written, so each service finds the ones it refers to already
// alive: the runner before the command service, the folder and clock before the backup service,
// the server before the client that needs its address. The server's handler and the hooks hold
// this, so a rig has to stay where it was built.
struct OptimizationRig {
  test::TempDir dir;
  // A fixed start keeps times repeatable: 480,000 hours are 20,000 days after the epoch, which is
  // 2024-10-04 at midnight UTC.
  ManualClock clock{std::chrono::system_clock::time_point(std::chrono::hours(480'000))};
  test::ScriptedCommandRunner runner;
  WindowsCommandService commands{runner, "C:\\Program Files\\Lanternwick\\Lanternwick.exe"};
  SettingsBackupService backup{dir.path(), commands, clock};
  // Read when a request arrives, so a test may replace it up to the moment it fetches the
  // recommendations.
  std::string recommendationsReply = kGameModeRecommendation;
  test::LoopbackHttpServer server{[this](const test::RecordedRequest&) {
    return test::answer(200, QByteArray::fromStdString(recommendationsReply));
  }};
  HttpClient http;
  OsSettingsApiClient api{http, server.url(QString()), std::chrono::milliseconds(2000)};
  HostRecord host;
  // The hooks read these four switches when they are called, so a test can flip them after start()
  // and have the next change meet the new state.
  bool windows = true;
  bool consent = true;
  bool elevated = true;
  bool connectionSurvives = true;
  std::unique_ptr<OptimizationController> controller;
  // The proposal being applied at each notification.
  std::vector<std::optional<std::string>> applyingSeen;

  OptimizationRig() {
    OptimizationHooks h;
    // The pointer is still null while the controller's own constructor runs, so a notification
    // sent from there has to be skipped.
    h.notify = [this] {
      if (controller) applyingSeen.push_back(controller->applyingHostFix());
    };
    h.telemetry = [this](std::string name, Json properties, std::string) {
      host.events.emplace_back(std::move(name), std::move(properties));
    };
    // Failures reported here are dropped and do not fail a test; the tests judge a failure by
    // lastError, the operations and the ledger.
    h.reportError = [](std::exception_ptr, Json) {};
    h.windowsTarget = [this] { return windows; };
    h.firstUseAccepted = [this] { return consent; };
    h.platformMessage = [] { return std::string("Apply is only supported on Windows."); };
    h.selectedProfile = [] { return ProfileType::gaming; };
    h.customSettingIds = [] { return std::vector<std::string>{}; };
    // A coroutine lambda keeps its captures in the lambda object and not in the coroutine's frame,
    // so the hook has to outlive the task it returned.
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
    h.setLastError = [this](std::optional<UserFailure> failure) {
      host.lastError = std::move(failure);
    };
    h.clearPendingReview = [] {};
    // Decides which undo path a key takes: "shaper" goes to undoSession below, while other keys
    // are left to the controller itself.
    h.isSessionKey = [](const std::string& key) { return key == "shaper"; };
    // Returning nullopt means the undo had no failure, which the ledger then shows as undone.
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

  // Loads the ledger, fetches the recommendations and detects the one setting as `value`.
  void start(const std::string& value) {
    // The ledger is loaded first so that later entries join what the folder already held.
    // Detection takes one answer from the runner because the default reply recommends one setting;
    // a rig with more recommendations has to queue its answers itself, as the AI proposal test
    // does.
    test::runTask(controller->changes().load());
    test::runTask(controller->fetchRecommendations());
    runner.then(ScriptedStep::answer(0, value + "\r\n"));
    test::runTask(controller->detectCurrentSettings());
    // Derives the status from the values just detected: with "0" found and "enable" recommended,
    // the result is notOptimized.
    controller->recomputeStatus();
  }

  void optimize() {
    test::runTask(controller->optimizeNow(controller->activeRecommendations(), "boost"));
  }

  // Looks the entry up afresh at each call, so no pointer is kept across a change of the ledger.
  // Null means the ledger holds no entry for Game Mode.
  const ChangeEntry* entry() const {
    return controller->changes().ledger().find("win:win-game-mode");
  }
  // Counts attempts to write with "reg add", refused ones included, and makes no difference
  // between applying and putting back. A change that is applied and then rolled back therefore
  // counts as 2.
  std::size_t writes() const {
    return static_cast<std::size_t>(
        std::count_if(runner.calls.begin(), runner.calls.end(), [](const auto& c) {
          return c.executable.find("reg") != std::string::npos && !c.arguments.empty() &&
                 c.arguments.front() == "add";
        }));
  }
};

// Follows one setting through nine commands: the first detection, four for the change and four for
// the undo. The value "0" has to come out of the capture, go into the ledger and the restore
// point, and be the value that the undo writes.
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
  // The entry takes its earlier value from the capture made just before the write, and the applied
  // one is the "1" that was read back.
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
  // An undone entry stays in the ledger with a new status and is not removed, so the lookup still
  // finds it.
  EXPECT_EQ(rig.entry()->status, ChangeStatus::undone);
  // The undo's last three calls are the write, the read back and the detection, so the write is
  // third from the end. With nine calls in all that is index 6.
  const auto& write = rig.runner.calls.at(rig.runner.calls.size() - 3);
  EXPECT_NE(std::find(write.arguments.begin(), write.arguments.end(), "0"), write.arguments.end());
  EXPECT_FALSE(rig.controller->backupAvailable());
  EXPECT_FALSE(rig.controller->isOptimizing());
}

TEST(OptimizationControllerTest, AFailureAtEachStepLeavesTheUsersValueAndNoEntry) {
  // One row for each place where the guarded change can break, with the script that leads there
  // and what has to be left behind.
  struct Case {
    const char* name;
    std::vector<ScriptedStep> script;  // after the first detection of "0"
    bool connectionSurvives;
    std::string errorStart;
    // Expected both in the recorded operation and in the failure shown to the user, so the two
    // cannot drift apart.
    std::string timelineCode;
    std::size_t writes;
  };
  // In the refused write, the reads that follow find "0" still in place, so putting back needs no
  // write and the count stays 1. In the lost connection, the put back first reads "1", writes,
  // reads "0" back, and the last answer serves the detection: 2 writes. In the final row that
  // second write is refused and the value stays "1", which is why its ledger entry has to survive.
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
       {ScriptedStep::answer(0, "0\r\n"), ScriptedStep::answer(0, ""),
        ScriptedStep::answer(0, "1\r\n"), ScriptedStep::answer(0, "1\r\n"),
        ScriptedStep::answer(0, ""), ScriptedStep::answer(0, "0\r\n"),
        ScriptedStep::answer(0, "0\r\n")},
       false,
       "",
       "optimize_rolled_back",
       2},
      {"connection lost and the put back fails",
       {ScriptedStep::answer(0, "0\r\n"), ScriptedStep::answer(0, ""),
        ScriptedStep::answer(0, "1\r\n"), ScriptedStep::answer(0, "1\r\n"),
        ScriptedStep::answer(1, "", "Access is denied."), ScriptedStep::answer(0, "1\r\n")},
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
    // Queued after start() so that the first answer of the script meets the capture and not the
    // detection.
    for (const auto& step : c.script) rig.runner.then(step);
    rig.optimize();
    // A fatal check, because the lines below read through the optional.
    ASSERT_TRUE(rig.host.lastError.has_value());
    // Searching backwards from position 0 can match at the very start only, so this tests for a
    // prefix. The rest of the message depends on the command's own error text.
    EXPECT_EQ(rig.host.lastError->message.rfind(c.errorStart, 0), 0U)
        << rig.host.lastError->message;
    if (c.timelineCode == "rollback_failed") {
      // The put-back failed, so the setting may still be changed: the original value written
      // before the change stays, and its undo is offered.
      ASSERT_NE(rig.entry(), nullptr);
      EXPECT_EQ(rig.entry()->before, std::optional<std::string>("0"));
      // Pending marks a change whose outcome is not settled, so the entry is more than a leftover:
      // it is what the user can still undo.
      EXPECT_TRUE(rig.entry()->pending);
    } else {
      EXPECT_EQ(rig.entry(), nullptr);
    }
    ASSERT_EQ(rig.host.operations.size(), 1U);
    EXPECT_FALSE(rig.host.operations[0].success);
    EXPECT_EQ(rig.host.operations[0].errorCode, c.timelineCode);
    // The failure the screens word carries the timeline's code.
    EXPECT_EQ(rig.host.lastError->code, c.timelineCode);
    EXPECT_EQ(rig.writes(), c.writes);
    // Compared with each other and not with 1, so the check holds whether or not a failed capture
    // got as far as suspending the monitoring.
    EXPECT_EQ(rig.host.suspended, rig.host.resumed);
    EXPECT_FALSE(rig.controller->isOptimizing());
  }
}

TEST(OptimizationControllerTest, BlockersStopBeforeAnyCommand) {
  struct Case {
    const char* name;
    bool windows, consent, elevated;
    std::string reason;
    // Whether the refusal is also recorded as an operation. Missing administrator rights are
    // reported as an event and an error, but leave no operation.
    bool timeline;
  };
  for (const auto& c :
       std::vector<Case>{{"other system", false, true, true, "platform_unsupported", true},
                         {"first-use warning", true, false, true, "consent_missing", true},
                         {"no administrator rights", true, true, false, "not_elevated", false}}) {
    SCOPED_TRACE(c.name);
    OptimizationRig rig;
    rig.start("0");
    // Set after start(), so detection has already run and it is the change itself that meets the
    // blocker.
    rig.windows = c.windows;
    rig.consent = c.consent;
    rig.elevated = c.elevated;
    // The first detection has already used the runner, so the test compares against this count and
    // not against zero.
    const std::size_t before = rig.runner.calls.size();
    rig.optimize();
    EXPECT_EQ(rig.runner.calls.size(), before);
    ASSERT_TRUE(rig.host.lastError.has_value());
    const auto blocked =
        std::find_if(rig.host.events.begin(), rig.host.events.end(),
                     [](const auto& e) { return e.first == "optimization.blocked"; });
    ASSERT_NE(blocked, rig.host.events.end());
    EXPECT_EQ(blocked->second["reason"], c.reason);
    EXPECT_EQ(rig.host.operations.size(), c.timeline ? 1U : 0U);
    // No restore point file shows that the change was stopped before its capture could be saved.
    EXPECT_FALSE(std::filesystem::exists(rig.dir.file("settings-backup.json")));
  }
}

// Entries are recorded by hand, without any change behind them, to show how the key picks the way
// back and what happens when that way has nothing to work with.
TEST(OptimizationControllerTest, UndoesEachKindOfEntryByItsKey) {
  OptimizationRig rig;
  rig.start("1");
  auto& changes = rig.controller->changes();
  changes.record("shaper", ChangeKind::session, ChangeEntrySource::shaper);
  // The applied value comes first and the earlier value second, so this entry says "0" became "1".
  // It carries no restore list, though, and the undo needs one: knowing the earlier value in the
  // entry is not enough, and it ends as no_saved_value.
  changes.record("win:win-game-mode", ChangeKind::persistent, ChangeEntrySource::optimizer, "1",
                 "0");
  changes.record("something-else", ChangeKind::persistent, ChangeEntrySource::optimizer);
  // This rig was given no macOS services, so a "mac:" key has nobody to undo it and fails like a
  // key of unknown form.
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
    // The result is not looked at here; the failure is read from the entry, where the ledger keeps
    // it.
    test::runTask(changes.undo(c.key));
    const ChangeEntry* entry = changes.ledger().find(c.key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->failure, c.failure);
    EXPECT_EQ(entry->status, c.failure ? ChangeStatus::couldNotUndo : ChangeStatus::undone);
  }
  EXPECT_EQ(rig.host.sessionUndos, std::vector<std::string>{"shaper"});
  EXPECT_TRUE(rig.runner.calls.size() == 1U);  // only the first detection ran
}

// An AI proposal goes through the guarded change: the ledger entry is the AI doctor's with the
// captured value, a failure keeps the user's value, and ids that were not proposable or not
// recommended run nothing.
TEST(OptimizationControllerTest, AppliesAnAiProposalOnlyThroughTheGuardedChange) {
  struct Case {
    const char* name;
    std::string operationId;
    std::vector<ScriptedStep> script;  // after the first detection of "Disabled"
    // False when the id has to be turned away before a command, a notification or an operation.
    bool runs;
    std::optional<std::string> applied;  // the ledger entry's applied value, none: no entry
  };
  const std::vector<Case> cases = {
      {"applied",
       "win-rss",
       {ScriptedStep::answer(0, "Disabled\r\n"), ScriptedStep::answer(0, ""),
        ScriptedStep::answer(0, "Enabled\r\n"), ScriptedStep::answer(0, "Enabled\r\n")},
       true,
       "Enabled"},
      {"write refused, the user's value stays",
       "win-rss",
       {ScriptedStep::answer(0, "Disabled\r\n"), ScriptedStep::answer(1, "", "Access is denied."),
        ScriptedStep::answer(0, "Disabled\r\n"), ScriptedStep::answer(0, "Disabled\r\n"),
        ScriptedStep::answer(0, "Disabled\r\n")},
       true,
       std::nullopt},
      {"not a setting the AI may propose", "win-game-mode", {}, false, std::nullopt},
      {"proposable but not recommended", "win-eee", {}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OptimizationRig rig;
    rig.recommendationsReply =
        R"({"recommendations":[{"id":"win-rss","setting":"Receive Side Scaling","path":"p","recommendedState":"enable"},)"
        R"({"id":"win-game-mode","setting":"Game Mode","path":"p","recommendedState":"enable"}]})";
    test::runTask(rig.controller->changes().load());
    test::runTask(rig.controller->fetchRecommendations());
    // Detection follows the order of the recommendations, so the RSS answer has to come before the
    // Game Mode one.
    rig.runner.then(ScriptedStep::answer(0, "Disabled\r\n"));
    rig.runner.then(ScriptedStep::answer(0, "0\r\n"));
    test::runTask(rig.controller->detectCurrentSettings());
    const std::size_t before = rig.runner.calls.size();
    // Earlier steps may have notified while no proposal was being applied. Those records would sit
    // in front and spoil the check of the first notification below.
    rig.applyingSeen.clear();
    for (const auto& step : c.script) rig.runner.then(step);
    test::runTask(rig.controller->applyHostFix(c.operationId));

    EXPECT_EQ(rig.controller->applyingHostFix(), std::nullopt);
    if (!c.runs) {
      EXPECT_EQ(rig.runner.calls.size(), before);
      EXPECT_TRUE(rig.applyingSeen.empty());
      EXPECT_TRUE(rig.host.operations.empty());
      continue;
    }
    // Set before the change and cleared after it, each with a notification.
    ASSERT_GE(rig.applyingSeen.size(), 2U);
    EXPECT_EQ(rig.applyingSeen.front(), c.operationId);
    EXPECT_EQ(rig.applyingSeen.back(), std::nullopt);
    const auto started =
        std::find_if(rig.host.events.begin(), rig.host.events.end(),
                     [](const auto& e) { return e.first == "optimization.started"; });
    ASSERT_NE(started, rig.host.events.end());
    // The trigger sets a change that began with an AI proposal apart from one started by
    // optimizeNow.
    EXPECT_EQ(started->second["trigger"], "ai_host_fix");
    ASSERT_EQ(rig.host.operations.size(), 1U);
    EXPECT_EQ(rig.host.operations[0].success, c.applied.has_value());
    const ChangeEntry* entry = rig.controller->changes().ledger().find("win:win-rss");
    if (!c.applied) {
      // A refused write takes its entry away again, so the ledger does not offer to undo something
      // that did not happen.
      EXPECT_EQ(entry, nullptr);
      EXPECT_TRUE(rig.host.lastError.has_value());
      continue;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->before, "Disabled");
    EXPECT_EQ(entry->applied, c.applied);
    EXPECT_TRUE(entry->hasSource(ChangeEntrySource::aiDoctor));
    EXPECT_EQ(entry->kind, ChangeKind::persistent);
    ASSERT_EQ(entry->restore.size(), 1U);
    EXPECT_EQ(entry->restore[0]["value"], "Disabled");
    std::string written;
    // The capture is the first command after the count was taken, at index before, so the write is
    // at before + 1. The arguments are joined with spaces to search them as one text, however they
    // were split.
    for (const auto& argument : rig.runner.calls.at(before + 1).arguments)
      written += argument + " ";
    EXPECT_NE(written.find("rss=enabled"), std::string::npos) << written;
  }
}

// The macOS entry points: refused on other systems; on macOS the AI doctor's fix goes through
// the guard (writes are off in this release, so nothing is recorded) and a "mac-fix:" entry is
// undone only from the value that was written.
struct MacosRig : OptimizationRig {
  // The base rig is complete before the macOS members are built, so they can share its runner. The
  // function handed to the fix service gives 5.0 for whatever it is asked, so nothing is really
  // measured.
  explicit MacosRig(bool macos)
      : macosCommands(runner, macos),
        macosFixes(runner, macosCommands,
                   [](std::string) -> QCoro::Task<std::optional<double>> { co_return 5.0; }) {
    windows = !macos;
    // Done in the body, when both services exist, because the controller is handed the services
    // themselves. The base constructor has already made the controller.
    controller->setMacosFixes(macosCommands, macosFixes,
                              [this] { return macosCommands.onMacos(); });
    test::runTask(controller->changes().load());
  }
  // Has to be declared before macosFixes, which is constructed from it; the order of declaration
  // decides this, not the order of the initialiser list.
  MacosCommandService macosCommands;
  MacosFixService macosFixes;
};

// Pairs the service name Wi-Fi with the device en0, in the form in which macOS lists its network
// services. An answer of "interface: en0" can thus be traced to the service that the DNS commands
// need.
const char* kMacRigOrder = "(1) Wi-Fi\n(Hardware Port: Wi-Fi, Device: en0)\n";

// The two blocks build separate rigs, so the first is gone with its folder before the second
// starts.
TEST(OptimizationControllerTest, MacosFixesRefuseElsewhereAndNeverRecordUnchecked) {
  {
    MacosRig rig(false);
    MacosFixReview review;
    review.proposed = "1.1.1.1 1.0.0.1";
    std::string failure;
    // If nothing is thrown, failure stays empty and the comparison below reports it.
    try {
      test::runTask(rig.controller->applyMacosFix(review));
    } catch (const std::exception& error) {
      failure = error.what();
    }
    EXPECT_EQ(failure, "The macOS fix is unavailable right now.");
    test::runTask(rig.controller->applyHostFix("macos-flush-dns"));
    // Recorded by hand, since no fix can run here. The undo has to fail as unknown_change without
    // reading the system, although the entry has both values.
    rig.controller->changes().record("mac-fix:dns:Automatic:Wi-Fi", ChangeKind::persistent,
                                     ChangeEntrySource::optimizer, "1.1.1.1 1.0.0.1", "MISSING");
    test::runTask(rig.controller->changes().undo("mac-fix:dns:Automatic:Wi-Fi"));
    EXPECT_EQ(rig.controller->changes().ledger().find("mac-fix:dns:Automatic:Wi-Fi")->failure,
              "unknown_change");
    EXPECT_TRUE(rig.runner.calls.empty());
    EXPECT_TRUE(rig.host.operations.empty());
    EXPECT_TRUE(rig.controller->macosSettings().empty());
  }
  {
    MacosRig rig(true);
    // Two answers serve to find the active service, and the next two belong to the detection that
    // runs after the refusal.
    rig.runner.then(ScriptedStep::answer(0, "interface: en0\n"));
    rig.runner.then(ScriptedStep::answer(0, kMacRigOrder));
    rig.runner.then(ScriptedStep::answer(0, "9.9.9.9\n"));  // detection afterwards: DNS
    rig.runner.then(ScriptedStep::answer(0, "3\n"));        // and delayed ACK
    // No recommendations were fetched in this rig, and the fix still reaches the guard: unlike
    // "win-rss" above, a macOS id does not have to be among them.
    test::runTask(rig.controller->applyHostFix("macos-flush-dns"));
    EXPECT_EQ(rig.controller->applyingHostFix(), std::nullopt);
    EXPECT_EQ(rig.controller->changes().ledger().find("mac:macos-flush-dns"), nullptr);
    ASSERT_TRUE(rig.host.lastError.has_value());
    EXPECT_NE(rig.host.lastError->message.find("Optimization is turned off in this beta."),
              std::string::npos);
    ASSERT_EQ(rig.host.operations.size(), 1U);
    EXPECT_FALSE(rig.host.operations[0].success);
    // The detection after a failed change still updates the settings, so the screens show the
    // present value and not an older one.
    EXPECT_EQ(rig.controller->macosSettings().at("macos-dns-servers"), "9.9.9.9");
    EXPECT_EQ(rig.host.suspended, rig.host.resumed);
  }
}

TEST(OptimizationControllerTest, UndoesAMacosFixOnlyFromTheValueItWrote) {
  struct Case {
    const char* name;
    std::string present;  // what macOS prints
    std::optional<std::string> failure;
  };
  for (const auto& c :
       std::vector<Case>{{"already back", "192.168.1.1", std::nullopt},
                         {"changed since", "9.9.9.9", "changed_since"},
                         {"put back (writes are off)", "1.1.1.1\n1.0.0.1\n", kMacosBetaMessage}}) {
    SCOPED_TRACE(c.name);
    MacosRig rig(true);
    const std::string key = macosFixKey(MacosFixKind::dns, "Automatic", "Wi-Fi");
    rig.controller->changes().record(key, ChangeKind::persistent, ChangeEntrySource::optimizer,
                                     "1.1.1.1 1.0.0.1", "192.168.1.1");
    // One round is three answers: the "Automatic" that also stands in the key, the service order,
    // and the DNS servers. A case that stops after its first read needs just the first round.
    for (int read = 0; read < 2; ++read) {  // the undo's read, and the write's own check
      rig.runner.then(ScriptedStep::answer(0, "Automatic\n"));
      rig.runner.then(ScriptedStep::answer(0, kMacRigOrder));
      rig.runner.then(ScriptedStep::answer(0, c.present));
    }
    test::runTask(rig.controller->changes().undo(key));
    const ChangeEntry* entry = rig.controller->changes().ledger().find(key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->failure, c.failure);
    EXPECT_EQ(entry->status, c.failure ? ChangeStatus::couldNotUndo : ChangeStatus::undone);
    EXPECT_FALSE(rig.controller->macFixRunning());
  }
}

// The three lists break in different ways: a value that is a number and not text, a point that is
// a bare string and not an object, and an object without a value.
TEST(OptimizationControllerTest, AnUndoWhoseRestoreListCannotBeUsedFailsAndKeepsTheRestorePoint) {
  // Restore points without a usable saved value: nothing can be put back from them.
  for (const Json& restore : {Json::array({Json{{"value", 0}}}), Json::array({Json("0")}),
                              Json::array({Json{{"targetId", "x"}}})}) {
    SCOPED_TRACE(restore.dump());
    OptimizationRig rig;
    rig.start("0");
    rig.runner.then(ScriptedStep::answer(0, "0\r\n"));  // capture
    rig.runner.then(ScriptedStep::answer(0, ""));       // write
    rig.runner.then(ScriptedStep::answer(0, "1\r\n"));  // read back
    rig.runner.then(ScriptedStep::answer(0, "1\r\n"));  // detection afterwards
    rig.optimize();
    ASSERT_NE(rig.entry(), nullptr);
    ASSERT_TRUE(rig.controller->backupAvailable());
    // A copy is damaged and passed straight to undoChange, so the ledger's own entry keeps its
    // good restore list and the outcome rests on the copy alone.
    ChangeEntry damaged = *rig.entry();
    damaged.restore.clear();
    for (const auto& point : restore) damaged.restore.push_back(point);
    const auto failure = test::runTask(rig.controller->undoChange(damaged));
    EXPECT_EQ(failure, std::optional<std::string>("no_saved_value"));
    // The restore point is retired by a successful undo, so after a failed one it has to remain as
    // the way back.
    EXPECT_TRUE(rig.controller->backupAvailable());
    EXPECT_TRUE(std::filesystem::exists(rig.dir.file("settings-backup.json")));
  }
}

TEST(OptimizationControllerTest, ADamagedRecordOfChangesStillOffersTheRestorePointsOriginals) {
  OptimizationRig rig;
  // An earlier run left its restore point (game mode was 0), and the record of changes was
  // damaged since.
  const SettingRecommendation row{"win-game-mode", "Game mode", SettingState::enable};
  // Written before the ledger is loaded, so the restore point is already there when start() runs,
  // as after a restart.
  rig.backup.createBackup(
      {row}, CaptureMap{{"win-game-mode", DetectedSetting{"0", SettingState::unknown, {}, true}}});
  // The temporary stream closes at the end of the statement, so the cut-off text is on disk before
  // the ledger reads it.
  std::ofstream(rig.dir.file("changes.json"), std::ios::binary)
      << "{\"version\":1,\"entries\":[{\"ke";
  rig.start("1");
  EXPECT_EQ(rig.controller->changes().fileState(), LedgerFileState::unreadable);
  // Rebuilds the entry from the restore point. The earlier value has to be its "0" and not the "1"
  // that start() has just detected.
  test::runTask(rig.controller->importEarlierBackup());
  ASSERT_NE(rig.entry(), nullptr);
  EXPECT_EQ(rig.entry()->before, std::optional<std::string>("0"));
  EXPECT_TRUE(rig.entry()->live());
}

// The names come from the detected state, not from the raw value: the raw "1" and "MISSING" do not
// appear in the output. The rows are given out of order, with "power-plan" first, and come out
// sorted by id.
TEST(SupportBundleDetected, NamesTheDetectedStateOfEachSetting) {
  const auto setting = [](SettingState value, bool captured) {
    DetectedSetting d;
    d.value = value;
    d.captured = captured;
    d.rawValue = captured ? "1" : "MISSING";
    return d;
  };
  struct Case {
    const char* name;
    CaptureMap detected;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"nothing detected", {}, "{}"},
      {"every state by its name, ids in order",
       {{"power-plan", setting(SettingState::disable, true)},
        {"game-mode", setting(SettingState::enable, true)},
        {"nagle", setting(SettingState::depends, true)},
        {"throttling", setting(SettingState::unknown, false)}},
       R"({"game-mode":"enable","nagle":"depends","power-plan":"disable","throttling":"unknown"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detectedStateNames(c.detected).dump(), c.json);
  }
}

}  // namespace
}  // namespace lanternwick
