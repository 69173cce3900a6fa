#include "app/platform/process_desktop_command_runner.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <chrono>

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
  EXPECT_EQ(result.stdout, "out\n");
  EXPECT_EQ(result.stderr, "err\n");
}

TEST(ProcessDesktopCommandRunner, PassesEachArgumentAsItStandsWithoutAShell) {
  const auto result =
      test::runTask(runner().run("printf", {"%s|", "a b", "$HOME", "; echo injected"}, 5000ms));
  EXPECT_EQ(result.stdout, "a b|$HOME|; echo injected|");
}

TEST(ProcessDesktopCommandRunner, AMissingProgramIsUnavailable) {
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
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(ProcessDesktopCommandRunner, ReadsLargeOutputToTheEnd) {
  const auto result =
      test::runTask(runner().run("sh", {"-c", "head -c 3000000 /dev/zero | tr '\\0' x"}, 10000ms));
  EXPECT_EQ(result.stdout.size(), 3000000u);
}

}  // namespace
}  // namespace lanternwick
