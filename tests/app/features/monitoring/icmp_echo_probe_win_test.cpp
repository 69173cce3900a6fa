/*
 * Runs IcmpEchoProbe against a scripted command runner, so no real ping starts and the exact
 * command line can be checked. Each scripted step stands for one way the tool can end, and the
 * probe must turn it into an outcome and a round-trip time. The last part passes a target that
 * looks like an option and expects no command at all.
 */
#include "app/features/monitoring/icmp_echo_probe.h"

#include "support/run_task.h"
#include "support/scripted_command_runner.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// Windows: the monitor pings through the diagnostics' ping probe, whose outcomes it passes on.
TEST(IcmpEchoProbe, ReadsTheWindowsPingThroughTheDiagnosticsProbe) {
  struct Case {
    const char* name;
    test::ScriptedStep step;
    EchoOutcome outcome;
    double roundTripMs;
  };
  // The English and German replies differ in the word before the time, yet 12 and 7 must both be
  // read. An answer of 0 without a time is unparseable, not a success.
  const Case cases[] = {
      {"no reply", test::ScriptedStep::answer(1), EchoOutcome::failed, 0},
      {"no time", test::ScriptedStep::answer(0, "Ping statistics only"), EchoOutcome::unparseable,
       0},
      {"English", test::ScriptedStep::answer(0, "Reply from 1.1.1.1: bytes=32 time=12ms TTL=57\n"),
       EchoOutcome::success, 12},
      {"German", test::ScriptedStep::answer(0, "Antwort von 1.1.1.1: Bytes=32 Zeit=7ms TTL=57\n"),
       EchoOutcome::success, 7},
      {"no ping tool", test::ScriptedStep::missingTool(), EchoOutcome::unavailable, 0},
      {"time-out", test::ScriptedStep::timedOut(), EchoOutcome::failed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedCommandRunner runner;
    runner.then(c.step);
    IcmpEchoProbe probe(runner, 5s);
    const EchoResult result = test::runTask(probe.probe("1.1.1.1"));
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_DOUBLE_EQ(result.roundTripMs, c.roundTripMs);
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].executable, "ping");
    // Asks for one echo request with a reply wait of 2000 milliseconds, and puts the target last.
    EXPECT_EQ(runner.calls[0].arguments,
              (std::vector<std::string>{"-n", "1", "-w", "2000", "1.1.1.1"}));
  }
  {
    SCOPED_TRACE("an IPv6 peer is pinged as it is");
    test::ScriptedCommandRunner runner;
    // This reply has no byte count or TTL, so the time must be found without them.
    runner.then(test::ScriptedStep::answer(0, "Reply from 2606:4700::1: time=9ms\n"));
    IcmpEchoProbe probe(runner, 5s);
    const EchoResult result = test::runTask(probe.probe("2606:4700::1"));
    EXPECT_EQ(result.outcome, EchoOutcome::success);
    EXPECT_DOUBLE_EQ(result.roundTripMs, 9);
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].arguments,
              (std::vector<std::string>{"-n", "1", "-w", "2000", "2606:4700::1"}));
  }
  // A target that could pass for an option never reaches the tool.
  test::ScriptedCommandRunner runner;
  IcmpEchoProbe probe(runner, 5s);
  EXPECT_EQ(test::runTask(probe.probe("-t")).outcome, EchoOutcome::unavailable);
  EXPECT_TRUE(runner.calls.empty());
}

}  // namespace
}  // namespace lanternwick
