#include "app/features/monitoring/ping_monitor_service.h"
#include "app/features/monitoring/icmp_echo_probe.h"

#include "support/run_task.h"
#include "support/scripted_command_runner.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <deque>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// Answers pings from a script; past its end every ping succeeds in 10 ms.
class ScriptedIcmpProbe final : public EchoProbe {
 public:
  std::deque<EchoResult> script;
  std::chrono::milliseconds delay{0};
  std::vector<std::string> targets;   // as asked
  std::vector<std::string> answered;  // as answered, in order
  int inFlight = 0;
  int maxInFlight = 0;

  QCoro::Task<EchoResult> probe(std::string target) override {
    targets.push_back(target);
    ++inFlight;
    maxInFlight = std::max(maxInFlight, inFlight);
    if (delay.count() > 0) co_await sleepPrecisely(delay);
    --inFlight;
    EchoResult result{EchoOutcome::success, 10};
    if (!script.empty()) {
      result = script.front();
      script.pop_front();
    }
    answered.push_back(target);
    co_return result;
  }
};

struct PingRig {
  ScriptedIcmpProbe probe;
  ManualClock clock{std::chrono::system_clock::now()};
  PingMonitorService service{probe, clock, 15ms, "8.8.8.8"};
  std::vector<PingDataPoint> points;
  std::vector<std::string> pointTargets;  // the answer each point was published for
  PingRig() {
    // Pings never overlap and a point is published as its answer arrives: the last answer is its.
    service.addPointListener([this](const PingDataPoint& p) {
      points.push_back(p);
      pointTargets.push_back(probe.answered.back());
    });
  }
  // A ping still sleeping in the probe would resume after the rig is gone, in whatever the next
  // test put at this address (it once took the next rig's scripted answer).
  ~PingRig() {
    service.stop();
    test::waitUntil([&] { return probe.inFlight == 0; });
  }
};

TEST(PingMonitorService, OwnersShareOneTimerAndTheLastReleaseStopsIt) {
  PingRig rig;
  rig.service.acquire("live-ping-strip");
  rig.service.acquire("live-incidents");
  EXPECT_TRUE(rig.service.running());
  rig.service.release("never-acquired");
  rig.service.release("live-ping-strip");
  EXPECT_TRUE(rig.service.running());
  ASSERT_TRUE(test::waitUntil([&] { return rig.points.size() >= 2; }));
  rig.service.release("live-incidents");
  EXPECT_FALSE(rig.service.running());
}

TEST(PingMonitorService, WindowKeepsTwentyAndGivesLossAndJitter) {
  std::deque<std::pair<bool, double>> window;
  for (int i = 0; i < 25; ++i) {
    window.emplace_back(i % 5 != 0, i % 5 != 0 ? 10.0 : 0.0);
    while (window.size() > PingMonitorService::kWindow) window.pop_front();
  }
  EXPECT_EQ(window.size(), 20u);
  EXPECT_DOUBLE_EQ(PingMonitorService::lossOf(window), 20.0);
  EXPECT_DOUBLE_EQ(PingMonitorService::jitterOf({{true, 10}}), 0);
  EXPECT_DOUBLE_EQ(PingMonitorService::jitterOf({{true, 10}, {true, 30}, {false, 0}}), 10);
  EXPECT_DOUBLE_EQ(PingMonitorService::lossOf({{true, 10}, {false, 0}, {false, 0}, {true, 1}}), 50);
}

TEST(PingMonitorService, PublishedPointsCarryLossOverTheWindow) {
  PingRig rig;
  for (int i = 0; i < 25; ++i) {
    rig.probe.script.push_back(i >= 20 ? EchoResult{EchoOutcome::failed, 0}
                                       : EchoResult{EchoOutcome::success, 10});
  }
  rig.service.acquire("live-incidents");
  ASSERT_TRUE(test::waitUntil([&] { return rig.points.size() >= 25; }));
  rig.service.release("live-incidents");
  EXPECT_DOUBLE_EQ(rig.points[24].packetLossPercent, 25.0);
  EXPECT_FALSE(rig.points[24].success);
  EXPECT_DOUBLE_EQ(rig.points[24].latencyMs, 0);
  EXPECT_DOUBLE_EQ(rig.points[24].jitterMs, 0);
}

TEST(PingMonitorService, ASlowPingIsNeverOverlapped) {
  PingRig rig;
  rig.probe.delay = 50ms;  // more than three intervals
  rig.service.acquire("a");
  ASSERT_TRUE(test::waitUntil([&] { return rig.points.size() >= 3; }));
  rig.service.release("a");
  EXPECT_EQ(rig.probe.maxInFlight, 1);
}

TEST(PingMonitorService, TargetChangeEmptiesTheWindowAndDropsTheOldTargetsAnswer) {
  PingRig rig;
  rig.probe.delay = 40ms;
  rig.service.acquire("a");
  ASSERT_TRUE(test::waitUntil([&] { return rig.points.size() >= 1; }));
  ASSERT_TRUE(test::waitUntil([&] { return rig.probe.inFlight == 1; }));
  const auto before = rig.points.size();
  const auto answeredBefore = rig.probe.answered.size();
  rig.service.setTarget("1.1.1.1");
  EXPECT_FALSE(rig.service.latest().has_value());
  EXPECT_TRUE(rig.service.running());
  ASSERT_TRUE(test::waitUntil([&] { return rig.points.size() > before; }));
  // The answer for 8.8.8.8 arrived after the change and published nothing: every point since
  // is for the new target. (Counting points at a moment instead raced the next 1.1.1.1 answer.)
  ASSERT_GT(rig.probe.answered.size(), answeredBefore);
  EXPECT_EQ(rig.probe.answered[answeredBefore], "8.8.8.8");
  for (std::size_t i = before; i < rig.pointTargets.size(); ++i) {
    EXPECT_EQ(rig.pointTargets[i], "1.1.1.1") << "point " << i;
  }
  EXPECT_EQ(rig.probe.targets.back(), "1.1.1.1");
  EXPECT_DOUBLE_EQ(rig.points.back().packetLossPercent, 0);
  rig.service.release("a");
}

TEST(PingMonitorService, ThreeUnparseableInARowStopButTwoThenASuccessDoNot) {
  PingRig rig;
  const EchoResult odd{EchoOutcome::unparseable, 0};
  rig.probe.script = {odd, odd, {EchoOutcome::success, 5}, odd, odd, odd};
  rig.service.acquire("a");
  ASSERT_TRUE(test::waitUntil([&] { return !rig.service.running(); }));
  EXPECT_EQ(rig.points.size(), 1u);  // only the success
  EXPECT_TRUE(rig.service.stoppedOnItsOwn());
  // A further owner brings it back at once instead of leaving the feed silent.
  rig.service.acquire("b");
  EXPECT_TRUE(rig.service.running());
  rig.service.release("a");
  rig.service.release("b");
}

TEST(PingMonitorService, AMissingPingToolStopsItAndAnOwnerStillHoldingGetsItBack) {
  PingRig rig;
  rig.probe.script = {{EchoOutcome::unavailable, 0}};
  rig.service.acquire("live-incidents");
  ASSERT_TRUE(test::waitUntil([&] { return !rig.service.running(); }));
  EXPECT_TRUE(rig.service.holds("live-incidents"));
  // The retry after a stop of its own (30 s) is not waited for here; releasing cancels it.
  rig.service.release("live-incidents");
  EXPECT_FALSE(rig.service.running());
}

TEST(SocketEchoProbe, EchoesLoopback) {
  SocketEchoProbe probe;
  const EchoResult result = test::runTask(probe.probe("127.0.0.1"));
  ASSERT_EQ(result.outcome, EchoOutcome::success);
  EXPECT_GE(result.roundTripMs, 0);
  EXPECT_LT(result.roundTripMs, 1000);
}

// Where the system's ping is not the one the probe speaks to, the monitor's echo through it is
// unavailable and runs nothing (the Windows build's tests read Windows' ping through it).
TEST(IcmpEchoProbe, IsUnavailableWhereThePingToolIsNotSupported) {
  ASSERT_FALSE(IcmpProbe::supported());
  test::ScriptedCommandRunner runner;
  runner.then(
      test::ScriptedStep::answer(0, "64 bytes from 1.1.1.1: icmp_seq=1 ttl=57 time=7 ms\n"));
  IcmpEchoProbe probe(runner, 5s);
  EXPECT_EQ(test::runTask(probe.probe("1.1.1.1")).outcome, EchoOutcome::unavailable);
  EXPECT_TRUE(runner.calls.empty());
}

}  // namespace
}  // namespace lanternwick
