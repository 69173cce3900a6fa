/*
 * Checks how process lists and command lines are read through PowerShell, with command runners
 * that play back prepared results. The parser is tested directly on text; the lister is tested
 * through the runner, whose recorded calls show what would have been executed. Failed commands
 * must stay distinct from an empty result, and two listings started together must not run at the
 * same time.
 */
#include "app/features/traffic_control/process_lister.h"
#include "app/core/async_signal.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::ScriptedStep;

TEST(ProcessLister, ParsesPowerShellCsv) {
  EXPECT_TRUE(WindowsProcessLister::parseCsv("\"ProcessName\",\"Id\"\r\n").empty());
  // Covers both line endings, a comma inside quotes, doubled quotes and spaces around fields. Rows
  // with an empty id, a non-numeric id or an empty name are dropped, as is the blank line, which
  // leaves four of the seven data rows.
  const auto list = WindowsProcessLister::parseCsv(
      "\"ProcessName\",\"Id\"\r\n\"Code\",\"1234\"\r\n\"a,b\",\"5\"\n\"say \"\"hi\"\"\",\"6\"\n"
      "\"noid\",\"\"\n\"bad\",\"x7\"\n\"\",\"8\"\n\n  \"spaced\" , \" 9 \"  \n");
  EXPECT_EQ(list, (std::vector<RunningProcess>{
                      {"Code", 1234}, {"a,b", 5}, {"say \"hi\"", 6}, {"spaced", 9}}));
  EXPECT_EQ(WindowsProcessLister::parseCsvLine("a,"), (std::vector<std::string>{"a", ""}));
}

TEST(ProcessLister, AFailedListingIsAFailureNotAnEmptyList) {
  test::ScriptedCommandRunner runner;
  // The output is a well-formed header, so only the exit code 1 can mark this listing as failed.
  runner.then(ScriptedStep::answer(1, "\"ProcessName\",\"Id\"\n"));
  runner.then(ScriptedStep::timedOut());
  runner.then(ScriptedStep::missingTool());
  runner.then(ScriptedStep::answer(0, "\"ProcessName\",\"Id\"\n"));
  WindowsProcessLister lister(runner);
  for (int i = 0; i < 3; ++i) EXPECT_THROW(runTask(lister.list()), ProcessListingFailed) << i;
  EXPECT_TRUE(runTask(lister.list()).empty());  // a real answer of nothing running
  ASSERT_EQ(runner.calls.size(), 4u);
  EXPECT_EQ(runner.calls[0].executable, "powershell");
  EXPECT_EQ(runner.calls[0].timeout, 10s);  // the runner kills PowerShell when it passes
}

TEST(ProcessLister, CommandLineTakesOnlyTheDigitsOfTheId) {
  test::ScriptedCommandRunner runner;
  runner.then(ScriptedStep::answer(0, "  game.exe -server eu  \r\n"));
  // Blank output is a successful command with no command line to report, hence `nullopt` and not
  // an empty string.
  runner.then(ScriptedStep::answer(0, "\r\n"));
  runner.then(ScriptedStep::timedOut());
  WindowsProcessLister lister(runner);
  EXPECT_EQ(runTask(lister.commandLineFor(42)), "game.exe -server eu");
  EXPECT_EQ(runTask(lister.commandLineFor(43)), std::nullopt);
  EXPECT_EQ(runTask(lister.commandLineFor(-1)), std::nullopt);
  EXPECT_EQ(runner.calls[0].arguments.back(),
            "(Get-CimInstance Win32_Process -Filter \"ProcessId=42\").CommandLine");
}

// A runner whose first command waits until released, to see polls overlap.
class HeldRunner : public DesktopCommandRunner {
 public:
  using DesktopCommandRunner::run;
  QCoro::Task<DesktopCommandResult> run(std::string, std::vector<std::string>,
                                        std::chrono::milliseconds) override {
    ++running;
    maxRunning = std::max(maxRunning, running);
    // The count goes up before the wait, so two commands in flight would raise `maxRunning` to 2.
    // Once the signal has fired, later commands pass straight through.
    if (!released.fired()) co_await released.wait();
    --running;
    co_return DesktopCommandResult{0, "\"ProcessName\",\"Id\"\n\"x\",\"1\"\n", ""};
  }
  int running = 0;
  int maxRunning = 0;
  AsyncSignal<> released;
};

TEST(ProcessLister, OverlappingPollsRunOneAfterAnother) {
  HeldRunner runner;
  WindowsProcessLister lister(runner);
  // QCoro tasks start running when called, so both listings are under way before the signal fires.
  // Firing has to come before `runTask`, because the first command cannot finish until then.
  auto first = lister.list();
  auto second = lister.list();
  runner.released.fire();
  EXPECT_EQ(runTask(std::move(first)).size(), 1u);
  EXPECT_EQ(runTask(std::move(second)).size(), 1u);
  EXPECT_EQ(runner.maxRunning, 1);
}

}  // namespace
}  // namespace lanternwick
