/*
 * Runs real programs through the shared runner and checks both ways a run can end: a result with
 * exit code and output, or an exception for a missing program or a time-out. It relies on POSIX
 * tools such as sh and sleep, and on /proc to see whether a killed process has been reaped.
 */
#include "app/platform/process_desktop_command_runner.h"

#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

ProcessDesktopCommandRunner& runner() {
  return ProcessDesktopCommandRunner::shared();
}

TEST(ProcessDesktopCommandRunner, ReturnsExitCodeAndBothStreamsWithoutTreatingFailureAsError) {
  const auto result =
      test::runTask(runner().run("sh", {"-c", "echo out; echo err >&2; exit 3"}, 5000ms));
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.stdoutText, "out\n");
  EXPECT_EQ(result.stderrText, "err\n");
}

TEST(ProcessDesktopCommandRunner, PassesEachArgumentAsItStandsWithoutAShell) {
  const auto result =
      test::runTask(runner().run("printf", {"%s|", "a b", "$HOME", "; echo injected"}, 5000ms));
  // printf repeats its format for each argument left, so the bars show where each one ended.
  EXPECT_EQ(result.stdoutText, "a b|$HOME|; echo injected|");
}

TEST(ProcessDesktopCommandRunner, AMissingProgramIsUnavailable) {
  // Caught by hand because the message and the executable name are checked too.
  try {
    test::runTask(runner().run("nslookup-not-installed", {}, 5000ms));
    FAIL() << "expected DesktopCommandUnavailable";
  } catch (const DesktopCommandUnavailable& e) {
    EXPECT_STREQ(e.what(), "Required command is unavailable: nslookup-not-installed");
    EXPECT_EQ(e.executable(), "nslookup-not-installed");
  }
}

TEST(ProcessDesktopCommandRunner, AProgramThatOutlivesItsTimeOutIsKilled) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(test::runTask(runner().run("sleep", {"30"}, 300ms)), DesktopCommandTimeout);
  // Far above the 300 ms limit and far below the 30 s sleep, so a slow machine passes but waiting
  // for the program does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// Whether the killed process was still unreaped when the time-out reached the caller: a runner
// that waits for the killed process on the calling (UI) thread has reaped it by then.
QCoro::Task<bool> killedProcessUnreapedAtTheTimeOut(std::filesystem::path pidFile) {
  // exec keeps the shell's process ID, so the ID in the file is that of the sleep itself.
  const std::string script = "echo $$ > '" + pidFile.string() + "'; exec sleep 30";
  std::vector<std::string> arguments{"-c", script};
  try {
    auto running = runner().run("sh", std::move(arguments), 300ms);
    co_await std::move(running);
  } catch (const DesktopCommandTimeout&) {
    std::string pid;
    std::ifstream(pidFile) >> pid;
    // A killed process keeps its /proc entry until its parent reaps it.
    co_return !pid.empty() && std::filesystem::exists("/proc/" + pid);
  }
  co_return false;
}

TEST(ProcessDesktopCommandRunner, TheTimeOutNeverWaitsForTheKilledProcess) {
  test::TempDir dir;
  const auto pidFile = dir.path() / "pid";
  EXPECT_TRUE(test::runTask(killedProcessUnreapedAtTheTimeOut(pidFile)));
  // The event loop reaps it afterwards: no process is left behind.
  std::string pid;
  std::ifstream(pidFile) >> pid;
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(test::waitUntil([&] { return !std::filesystem::exists("/proc/" + pid); }));
}

TEST(ProcessDesktopCommandRunner, ReadsLargeOutputToTheEnd) {
  // Far more than a pipe holds, so the program would block unless its output is read while it
  // runs.
  const auto result =
      test::runTask(runner().run("sh", {"-c", "head -c 3000000 /dev/zero | tr '\\0' x"}, 10000ms));
  EXPECT_EQ(result.stdoutText.size(), 3000000u);
}

}  // namespace
}  // namespace lanternwick
