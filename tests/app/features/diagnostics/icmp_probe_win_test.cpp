// The ping tool probe where the system's ping speaks its options: the command it runs and how
// the tool's outcomes read.
#include "app/features/diagnostics/icmp_probe.h"

#include "support/run_task.h"
#include "support/scripted_command_runner.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using test::ScriptedStep;

TEST(IcmpProbeRun, MapsTheToolsOutcomes) {
  struct Case {
    const char* name;
    ScriptedStep step;
    IcmpResult expected;
  };
  // The exit code outranks the text: a time printed with exit 1 is still a failure. A clean exit
  // without a time is unparseable, and a tool that ran out of time counts as failed, not as
  // unavailable.
  const Case cases[] = {
      {"reply",
       ScriptedStep::answer(0, "Reply from 1.1.1.1: bytes=32 time=12ms TTL=57"),
       {IcmpOutcome::success, 12}},
      {"exit 1 with a time", ScriptedStep::answer(1, "time=12ms"), {IcmpOutcome::failed, 0}},
      {"no time", ScriptedStep::answer(0, "General failure."), {IcmpOutcome::unparseable, 0}},
      {"missing tool", ScriptedStep::missingTool(), {IcmpOutcome::unavailable, 0}},
      {"time-out", ScriptedStep::timedOut(), {IcmpOutcome::failed, 0}},
  };
  for (const auto& c : cases) {
    // A fresh runner for each case keeps the call count below at one.
    test::ScriptedCommandRunner runner;
    runner.then(c.step);
    IcmpProbe probe(runner, std::chrono::seconds(5));
    EXPECT_EQ(test::runTask(probe.probe("1.1.1.1")), c.expected) << c.name;
    ASSERT_EQ(runner.calls.size(), 1u);
    // One echo with a wait of 2000 ms, well inside the 5 s given to the runner, so ping can report
    // a lost reply itself before it is stopped.
    EXPECT_EQ(runner.calls[0].arguments,
              (std::vector<std::string>{"-n", "1", "-w", "2000", "1.1.1.1"}));
    EXPECT_EQ(runner.calls[0].timeout, std::chrono::seconds(5));
  }
}

// The target ends up as an argument of ping, where -t would mean pinging until stopped.
TEST(IcmpProbeRun, RefusesTargetsThatCouldReadAsOptions) {
  test::ScriptedCommandRunner runner;
  IcmpProbe probe(runner, std::chrono::seconds(5));
  EXPECT_EQ(test::runTask(probe.probe("-t")).outcome, IcmpOutcome::unavailable);
  EXPECT_EQ(test::runTask(probe.probe("1.1.1.1 && calc")).outcome, IcmpOutcome::unavailable);
  // No step was scripted and no call was recorded: the refusal comes before a command is started.
  EXPECT_TRUE(runner.calls.empty());
  EXPECT_TRUE(IcmpProbe::supported());
}

}  // namespace
}  // namespace lanternwick
