// The crash watchdog with this system's fault lookup: there is no event log to search here.
#include "app/features/telemetry/native_crash_watchdog.h"

#include "support/run_task.h"
#include "support/scripted_command_runner.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// A run that died without its orderly end is offered at the next start as one, and no
// PowerShell is run for it, even where one is installed (it would search no log, answer
// nothing, and that "no event" would hide every crash).
TEST(NativeCrashWatchdog, WithoutAnEventLogAnUncleanEndIsWorthOffering) {
  test::TempDir dir;
  test::ScriptedCommandRunner runner;
  runner.then(test::ScriptedStep::answer(0, ""));  // an installed PowerShell that finds nothing
  ManualClock clock{std::chrono::sys_days{std::chrono::year{2026} / 5 / 4} + 18h};
  {
    NativeCrashWatchdog crashed(dir.path(), runner, {}, clock, systemFaultLookup(runner));
    test::runTask(crashed.begin());
    clock.advance(90s);
    test::runTask(crashed.heartbeat());
    // The process dies here: no end().
  }
  NativeCrashWatchdog next(dir.path(), runner, {}, clock, systemFaultLookup(runner));
  const auto shutdown = test::runTask(next.takePreviousCrash());
  ASSERT_TRUE(shutdown);
  EXPECT_TRUE(shutdown->worthReporting());
  EXPECT_EQ(shutdown->windowsFault.faultLookup, "failed");
  EXPECT_EQ(shutdown->survivedFor(), 90s);
  EXPECT_TRUE(runner.calls.empty());
  // Taken once: the next start finds nothing.
  EXPECT_FALSE(test::runTask(next.takePreviousCrash()));
}

}  // namespace
}  // namespace lanternwick
