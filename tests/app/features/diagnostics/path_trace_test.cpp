/*
 * Checks how tracert text becomes a list of numbered hops, and when a discovery run yields a path
 * at all. The parse tests hand fixture files and literal lines straight to the parser. The
 * discover tests put a scripted runner behind the trace, so no process starts and the outcome is
 * fixed beforehand. Each runner and trace lives in its own test or block, so no queued outcome or
 * record of runs carries over.
 */
#include "app/features/diagnostics/path_trace.h"

#include "support/fixture_file.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <deque>

namespace lanternwick {
namespace {

std::string fixture(const char* name) {
  return test::readFixture(std::string(WINDOWS_FIXTURES) + "/" + name);
}

TEST(PathTraceParse, ReadsOneHopPerNumberPreferringAnAnsweringLine) {
  const auto hops = PathTrace::parse(fixture("tracert_en.txt"));
  EXPECT_EQ(hops, (std::vector<PathHop>{
                      {1, "192.168.1.1"}, {2, "10.20.0.1"}, {3, "100.64.3.9"}, {4, "1.1.1.1"}}));
}

// "  3  10.20.0.1  reports: Destination net unreachable." names the router of an earlier hop: the
// trace ends before it, in any language tracert speaks.
TEST(PathTraceParse, ARoutersUnreachableReportIsNoHop) {
  EXPECT_EQ(PathTrace::parse(fixture("tracert_unreachable_en.txt")),
            (std::vector<PathHop>{{1, "192.168.1.1"}, {2, "10.20.0.1"}}));
  EXPECT_EQ(PathTrace::parse(fixture("tracert_unreachable_ru.txt")),
            (std::vector<PathHop>{{1, "192.168.1.1"}}));
  EXPECT_EQ(PathTrace::parse("  2  fe80::1  reports: Destination host unreachable.\n"),
            std::vector<PathHop>{});
  // Linux traceroute puts the address first too, followed by times: a hop.
  EXPECT_EQ(PathTrace::parse(" 2  10.20.0.1  0.512 ms  0.498 ms !N\n"),
            (std::vector<PathHop>{{2, "10.20.0.1"}}));
}

TEST(PathTraceParse, KeepsSilentHopsAndIgnoresOtherLines) {
  // A numbered line without an address stays in the list with an empty address, so the hop count
  // survives routers that do not answer.
  EXPECT_EQ(PathTrace::parse(fixture("tracert_silent.txt")),
            (std::vector<PathHop>{{1, std::nullopt}, {2, std::nullopt}}));
  // Hop numbers 70 and 0 are refused, and hop 5 has a time but no address, which gives no entry at
  // all rather than a silent hop.
  EXPECT_EQ(PathTrace::parse(" 70  1 ms 10.0.0.1\n  0  1 ms 10.0.0.2\n  5  1 ms [LOCALHOST]\n"),
            std::vector<PathHop>{});
  EXPECT_EQ(PathTrace::parse(" 2  1 ms  fe80::1\n"), (std::vector<PathHop>{{2, "fe80::1"}}));
}

// Answers each command with the next scripted outcome.
class ScriptedRunner final : public DesktopCommandRunner {
 public:
  struct Outcome {
    std::string stdoutText;
    bool unavailable = false;
  };
  // Queue one outcome for each command a test expects, because run takes the front entry without
  // looking at the size.
  std::deque<Outcome> script;
  std::vector<std::string> ran;

  using DesktopCommandRunner::run;
  QCoro::Task<DesktopCommandResult> run(std::string executable, std::vector<std::string>,
                                        std::chrono::milliseconds) override {
    // Recorded before the throw, so a command that turns out to be unavailable still shows up in
    // the list.
    ran.push_back(executable);
    auto outcome = script.front();
    script.pop_front();
    // In a coroutine the exception is kept in the task and reaches the caller when it awaits the
    // result.
    if (outcome.unavailable) throw DesktopCommandUnavailable(executable);
    co_return DesktopCommandResult{0, outcome.stdoutText, {}};
  }
};

TEST(PathTraceDiscover, ReturnsTheHopsOfATraceWithAnAddress) {
  ScriptedRunner runner;
  runner.script.push_back({fixture("tracert_en.txt")});
  PathTrace trace(NetworkPlatformAdapters::windows(), runner);
  const auto hops = test::runTask(trace.discover("1.1.1.1"));
  ASSERT_TRUE(hops);
  EXPECT_EQ(hops->size(), 4u);
  EXPECT_EQ(runner.ran, std::vector<std::string>{"tracert"});
}

TEST(PathTraceDiscover, GivesNoneWhenEveryHopIsSilentTheToolIsMissingOrTheTargetIsUnsafe) {
  {
    ScriptedRunner runner;
    runner.script.push_back({fixture("tracert_silent.txt")});
    PathTrace trace(NetworkPlatformAdapters::windows(), runner);
    // The parser gives two hops for this fixture, but neither has an address, so discover treats
    // the trace as no path.
    EXPECT_FALSE(test::runTask(trace.discover("1.1.1.1")));
  }
  {
    ScriptedRunner runner;
    runner.script.push_back({"", true});
    PathTrace trace(NetworkPlatformAdapters::windows(), runner);
    EXPECT_FALSE(test::runTask(trace.discover("1.1.1.1")));
  }
  {
    ScriptedRunner runner;
    PathTrace trace(NetworkPlatformAdapters::windows(), runner);
    // A target with a leading dash could be read by tracert as an option. It is turned down before
    // any command runs, which the empty script relies on.
    EXPECT_FALSE(test::runTask(trace.discover("-h 1 1.1.1.1")));
    EXPECT_TRUE(runner.ran.empty());
  }
}

}  // namespace
}  // namespace lanternwick
