/*
 * Drives the power plan and process manager services against a scripted command runner, so no real
 * powercfg, taskkill or sc command is needed. Each test queues exit codes and output in the order
 * the service will ask for them, runs the task to completion, then checks the recorded calls and
 * the state the service reports. Answers are matched by position alone, so adding, dropping or
 * reordering a command in a service shifts every later answer and index. The plan tests also use a
 * temporary directory, through which a second service instance picks up what the first one
 * remembered.
 */
#include "app/features/system_settings/power_plan_service.h"
#include "app/features/system_settings/process_manager_service.h"

#include "tests/support/run_task.h"
#include "tests/support/scripted_command_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using test::ScriptedStep;

const std::string kBalancedLine =
    "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced)";
const std::string kListingWithUltimate =
    "Existing Power Schemes (* Active)\r\n-----------------------------------\r\n"
    "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced) *\r\n"
    "Power Scheme GUID: e9a42b02-d5df-448d-aa00-03f14749eb61  (Ultimate Performance)\r\n";
const std::string kUltimate = "e9a42b02-d5df-448d-aa00-03f14749eb61";

// Uses at(), so an index past the recorded calls throws and fails the test instead of reading out
// of bounds.
std::vector<std::string> powerArgs(const test::ScriptedCommandRunner& runner, std::size_t i) {
  return runner.calls.at(i).arguments;
}

TEST(PowerPlanServiceTest, SwitchesToTheFastestPlanAndPutsBackOnlyWhatItChanged) {
  test::TempDir dir;
  test::ScriptedCommandRunner runner;
  // The directory and runner are declared before the service, so they are destroyed after it.
  PowerPlanService service(runner, dir.path());
  runner.then(ScriptedStep::answer(0, kBalancedLine));
  runner.then(ScriptedStep::answer(0, kListingWithUltimate));
  runner.then(ScriptedStep::answer(0));  // setactive
  runner.then(ScriptedStep::answer(0, "    Current AC Power Setting Index: 0x00000000\r\n"));
  // A failed read leaves its setting out of the snapshot: three settings are queried, but only two
  // values are expected below.
  runner.then(ScriptedStep::answer(1));  // unreadable
  // Localized output has no English label to search for, so the AC value has to be found by
  // position: of the two indexes here the first, 0, is AC and the second, 1, is DC.
  runner.then(
      ScriptedStep::answer(0, "Index courant CA : 0x00000000\r\nIndex courant CC : 0x00000001"));
  for (int i = 0; i < 4; ++i) runner.then(ScriptedStep::answer(0));
  test::runTask(service.enableGamingMode());
  // Ten calls: the active plan, the listing, the switch, three reads and four that apply the
  // gaming values. Asserting the count first keeps the indexes below valid.
  ASSERT_EQ(runner.calls.size(), 10U);
  EXPECT_EQ(powerArgs(runner, 2), (std::vector<std::string>{"/setactive", kUltimate}));
  // Calls 0 to 5 query, switch and read, so the first write is call 6. Reading must come before
  // writing, or the snapshot would hold the gaming values instead of the user's.
  EXPECT_EQ(powerArgs(runner, 6), (std::vector<std::string>{"/setacvalueindex", "SCHEME_CURRENT",
                                                            "SUB_PROCESSOR", "IDLEDISABLE", "1"}));
  for (const auto& call : runner.calls) {
    EXPECT_EQ(call.executable, "powercfg.exe");
    EXPECT_EQ(call.timeout, std::chrono::seconds(15));
  }
  EXPECT_EQ(service.previousPlanGuid(), "381b4222-f694-41f0-9685-ff5bb260df2e");
  // Stops the test here if there is no snapshot, because the next check dereferences it.
  ASSERT_TRUE(service.cpuPowerSnapshot());
  EXPECT_EQ(service.cpuPowerSnapshot()->values,
            (std::map<std::string, long long>{{"idleDisable", 0}, {"usbSelectiveSuspend", 0}}));

  // A second session finds the gaming plan active: nothing is switched or captured again.
  runner.calls.clear();
  // Six calls this time: the switch and the three reads drop out of the earlier ten. Capturing
  // again would record Ultimate Performance as the user's own plan and lose the balanced one.
  runner.then(
      ScriptedStep::answer(0, "Power Scheme GUID: " + kUltimate + "  (Ultimate Performance)"));
  runner.then(ScriptedStep::answer(0, kListingWithUltimate));
  for (int i = 0; i < 4; ++i) runner.then(ScriptedStep::answer(0));
  test::runTask(service.enableGamingMode());
  EXPECT_EQ(runner.calls.size(), 6U);
  EXPECT_EQ(service.previousPlanGuid(), "381b4222-f694-41f0-9685-ff5bb260df2e");

  // After a restart the user's plan is still known; the processor values go back first.
  PowerPlanService restarted(runner, dir.path());
  // The plan GUID comes back through the shared directory, while the processor values are handed
  // over as JSON. The three cases differ: idleDisable is a usable 0, minProcessorState is a
  // string, and the USB value is absent.
  restarted.adoptCpuSnapshot(
      Json::parse(R"({"values":{"idleDisable":0,"minProcessorState":"5"}})"));
  runner.calls.clear();
  for (int i = 0; i < 5; ++i) runner.then(ScriptedStep::answer(0));
  test::runTask(restarted.disableGamingMode());
  ASSERT_EQ(runner.calls.size(), 5U);
  EXPECT_EQ(powerArgs(runner, 0).back(), "0");
  EXPECT_EQ(powerArgs(runner, 1).back(), "5");  // not an integer in the file: the default
  // The USB setting is missing from the adopted JSON, so its default of 1 is written.
  EXPECT_EQ(powerArgs(runner, 2).back(), "1");
  EXPECT_EQ(powerArgs(runner, 4),
            (std::vector<std::string>{"/setactive", "381b4222-f694-41f0-9685-ff5bb260df2e"}));
  EXPECT_FALSE(restarted.cpuPowerSnapshot());

  // Nothing switched any more: undo does nothing.
  runner.calls.clear();
  // The temporary service lives until the end of the full expression, so it outlasts the task that
  // runTask completes.
  test::runTask(PowerPlanService(runner, dir.path()).disableGamingMode());
  EXPECT_TRUE(runner.calls.empty());
}

TEST(PowerPlanServiceTest, AUserAlreadyOnTheFastPlanKeepsIt) {
  test::TempDir dir;
  test::ScriptedCommandRunner runner;
  PowerPlanService service(runner, dir.path());
  // The listing offers no Ultimate plan, so High Performance is the fastest one available and is
  // already active. Two queries and no switch follow, and no previous plan is recorded that a
  // later undo would have to restore.
  runner.then(ScriptedStep::answer(
      0, "Power Scheme GUID: 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c  (High Performance)"));
  runner.then(ScriptedStep::answer(
      0, "Power Scheme GUID: 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c  (High Performance) *"));
  test::runTask(service.switchToHighPerformance());
  EXPECT_EQ(runner.calls.size(), 2U);
  EXPECT_FALSE(service.previousPlanGuid());
}

TEST(PowerPlanServiceTest, AUserOnHighPerformanceIsMovedToUltimateAndGetsHighPerformanceBack) {
  test::TempDir dir;
  test::ScriptedCommandRunner runner;
  PowerPlanService service(runner, dir.path());
  const std::string high = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
  runner.then(ScriptedStep::answer(0, "Power Scheme GUID: " + high + "  (High Performance)"));
  // High Performance is active, but Ultimate is also listed and wins, so being on a fast plan is
  // not enough to skip the switch.
  runner.then(ScriptedStep::answer(0, "Power Scheme GUID: " + high +
                                          "  (High Performance) *\r\n"
                                          "Power Scheme GUID: " +
                                          kUltimate + "  (Ultimate Performance)\r\n"));
  runner.then(ScriptedStep::answer(0));
  test::runTask(service.switchToHighPerformance());
  ASSERT_EQ(runner.calls.size(), 3U);
  EXPECT_EQ(powerArgs(runner, 2), (std::vector<std::string>{"/setactive", kUltimate}));
  EXPECT_EQ(service.previousPlanGuid(), high);

  runner.calls.clear();
  runner.then(ScriptedStep::answer(0));
  test::runTask(service.restoreOriginalPlan());
  ASSERT_EQ(runner.calls.size(), 1U);
  EXPECT_EQ(powerArgs(runner, 0), (std::vector<std::string>{"/setactive", high}));
}

TEST(PowerPlanServiceTest, ParsesSchemeLinesAndSettingIndexes) {
  // Without a parenthesised name, the name comes from the known GUID. The trailing star marks the
  // plan active even though the second argument is false.
  const auto plan =
      parsePowerSchemeLine("GUID du mode : a1841308-3541-4fab-bc81-f71556f20b4a *", false);
  EXPECT_EQ(plan.name, "Power Saver");
  EXPECT_TRUE(plan.isActive);
  EXPECT_EQ(plan.text(), "Power Saver (a1841308-3541-4fab-bc81-f71556f20b4a) *");
  EXPECT_EQ(parsePowerSchemeLine("no guid here", false).name, "Unknown");
  EXPECT_EQ(parseAcSettingIndex("Current AC Power Setting Index: 0x00000064"), 100);
  // Without the full English label, the second to last hex number is taken: of 0x0, 0x64, 0x5 and
  // 0x1 that is 5. A lone number, as in the next check, is ambiguous and gives no value.
  EXPECT_EQ(parseAcSettingIndex("Min 0x0 Max 0x64 AC 0x00000005 DC 0x00000001"), 5);
  EXPECT_EQ(parseAcSettingIndex("only 0x5"), std::nullopt);
}

TEST(ProcessManagerServiceTest, AsksProgramsToCloseAndStopsOnlyListedServices) {
  // The same script runs with and without confirmation; only the /F flag on the close request
  // should differ.
  for (const bool confirmed : {false, true}) {
    SCOPED_TRACE(confirmed);
    test::ScriptedCommandRunner runner;
    ProcessManagerService service(runner);
    runner.then(ScriptedStep::answer(0, "onedrive.EXE    4242 Console"));  // running (mixed case)
    runner.then(ScriptedStep::answer(0));                                  // OneDrive.exe closed
    runner.then(ScriptedStep::answer(0));                                  // updater closed
    // The exit code is 0 even when nothing matches, so whether a program runs has to be read from
    // the output text.
    for (int i = 0; i < 5; ++i) runner.then(ScriptedStep::answer(0, "INFO: No tasks are running"));
    runner.then(ScriptedStep::answer(0, "STATE : 4 RUNNING"));  // wuauserv
    runner.then(ScriptedStep::answer(0));                       // stopped
    runner.then(ScriptedStep::answer(0, "STATE : 4 RUNNING"));  // BITS
    runner.then(ScriptedStep::answer(5));                       // refuses to stop
    // Everything after the script reads as not running.
    const SuspensionState state = test::runTask(service.suspendAll(confirmed));
    EXPECT_TRUE(state.active);
    // Three stops succeed but only two records result, since OneDrive and its updater count as one
    // target. BITS refuses with exit code 5 and becomes a failure, without ending the run or
    // undoing the others.
    ASSERT_EQ(state.suspendedCount(), 2U);
    EXPECT_EQ(state.records[0].target.id, "onedrive");
    EXPECT_EQ(state.records[1].target.id, "windows-update");
    EXPECT_EQ(state.failures, std::vector<std::string>{"Failed to suspend BITS"});
    std::vector<std::string> close{"/IM", "OneDrive.exe"};
    if (confirmed) close.push_back("/F");
    EXPECT_EQ(runner.calls[1].executable, "taskkill.exe");
    EXPECT_EQ(runner.calls[1].arguments, close);
    EXPECT_EQ(runner.calls[0].arguments,
              (std::vector<std::string>{"/FI", "IMAGENAME eq OneDrive.exe"}));
    for (const auto& call : runner.calls) {
      EXPECT_EQ(call.timeout, std::chrono::seconds(30));
      // Query calls are skipped. For both taskkill and sc stop, argument 1 is the name being
      // stopped.
      const bool stops = call.executable == "taskkill.exe" ||
                         (call.executable == "sc.exe" && call.arguments.at(0) == "stop");
      if (stops) {
        // Only names of the catalogue are ever stopped.
        bool listed = false;
        for (const auto& target : suspendableTargets()) {
          for (const auto& name : target.names) {
            // Catalogue names may lack the extension that taskkill is given, so both forms are
            // accepted.
            listed =
                listed || call.arguments.at(1) == name || call.arguments.at(1) == name + ".exe";
          }
        }
        EXPECT_TRUE(listed) << call.arguments.at(1);
      }
    }
    EXPECT_TRUE(service.autoResumeArmed());
    EXPECT_GT(service.autoResumeRemaining(), std::chrono::hours(3));

    runner.calls.clear();
    test::runTask(service.resumeAll());
    // BITS gets no start command because it was never stopped.
    ASSERT_EQ(runner.calls.size(), 1U);  // services restart; programs are not started again
    EXPECT_EQ(runner.calls[0].arguments, (std::vector<std::string>{"start", "wuauserv"}));
    EXPECT_FALSE(service.state().active);
    EXPECT_FALSE(service.autoResumeArmed());
  }
}

TEST(ProcessManagerServiceTest, NothingRunningStillArmsTheTimer) {
  test::ScriptedCommandRunner runner;
  ProcessManagerService service(runner);
  // With no script queued, every query reads as not running. The state stays inactive with no
  // records or failures, yet the timer is armed, so an armed timer does not imply that something
  // was suspended.
  const SuspensionState state = test::runTask(service.suspendAll());
  EXPECT_FALSE(state.active);
  EXPECT_TRUE(state.records.empty() && state.failures.empty());
  EXPECT_TRUE(service.autoResumeArmed());
  EXPECT_TRUE(isProtectedProcessName("Explorer"));
  // The all-capitals spelling is still recognised as protected.
  EXPECT_TRUE(isProtectedProcessName("LANTERNWICK"));
  EXPECT_FALSE(isProtectedProcessName("OneDrive"));
}

}  // namespace
}  // namespace lanternwick
