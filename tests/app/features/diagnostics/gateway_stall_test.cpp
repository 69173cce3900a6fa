// The gateway stall check: its classification on tables of aligned rounds, and runs over a
// scripted path for discovery, pacing, progress and cancelling. The real datagram probe runs it
// through routers that stall on schedule in bench/gateway_stall_bed.
#include "app/features/diagnostics/gateway_stall_check.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <map>
#include <set>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// A point answering `base` ms every round, `late` ms in the given rounds and nothing in `lost`.
StallPoint stallPointOf(std::string address, int ttl, int rounds, std::set<int> lateRounds,
                        double base = 5, double late = 200, std::set<int> lost = {}) {
  // A point with TTL 64 is the anchor and one with any other TTL is a router, so a table built
  // without a 64 has no anchor at all.
  StallPoint point{std::move(address), ttl, ttl == 64, {}};
  for (int i = 0; i < rounds; ++i) {
    // A round listed as both late and lost counts as lost. The empty entry is pushed rather than
    // left out because index i must mean round i in every point; dropping it would shift later
    // rounds and spoil the comparison between router and anchor.
    if (lost.count(i)) {
      point.rttMs.push_back(std::nullopt);
    } else {
      point.rttMs.push_back(lateRounds.count(i) ? late : base);
    }
  }
  return point;
}

// Lost rounds are left out of the median but keep their index: four answers remain, the middle
// two, 4 and 10, average to 7, and the stall is reported as round 4, its place in the full list,
// not 3, its place among the answers.
TEST(StallPoint, MedianWorstAndStalledRounds) {
  StallPoint even{"192.168.1.1", 1, false, {4.0, std::nullopt, 10.0, 2.0, 90.0}};
  EXPECT_DOUBLE_EQ(*even.medianMs(), 7.0);  // 2, 4, 10, 90
  EXPECT_DOUBLE_EQ(*even.worstMs(), 90.0);
  EXPECT_EQ(even.stalledRounds(), (std::set<std::size_t>{4}));  // 90 >= 7 + 80
  // The median is 5, so a stall starts at 85 and 84.9 falls just short.
  StallPoint justUnder{"192.168.1.1", 1, false, {5.0, 5.0, 84.9}};
  EXPECT_TRUE(justUnder.stalledRounds().empty());
  // With no answer there is no median to measure against; both figures come back empty and the
  // stalled set must be empty too.
  StallPoint silent{"192.168.1.1", 1, false, {std::nullopt, std::nullopt}};
  EXPECT_FALSE(silent.medianMs());
  EXPECT_FALSE(silent.worstMs());
  EXPECT_TRUE(silent.stalledRounds().empty());
  // Slow but steady is never stalled: each point is measured against its own median.
  StallPoint steady{"10.0.0.1", 2, false, std::vector<std::optional<double>>(20, 300.0)};
  EXPECT_TRUE(steady.stalledRounds().empty());
}

// One table row: the points, routers nearest first and the anchor last, and what classifyStall
// must make of them. `stalledRounds` counts the anchor's stalls, so it can be above zero while the
// locus is none. `culprit` is empty for none, and is the anchor's own address for beyond.
struct StallCase {
  const char* name;
  std::vector<StallPoint> points;
  StallLocus locus;
  int stalledRounds;
  std::optional<std::string> culprit;
};

TEST(ClassifyStall, Table) {
  const std::set<int> three = {3, 9, 15};
  // With the default 5 ms base the limit is 85 ms, so each 200 ms round is a stall. A finding
  // needs at least three anchor stalls and at least 3% of the rounds: 2 of 20 is 10% but too few,
  // 3 of 101 is 2.97% and too rare, 3 of 60 is 5% and enough. A router is then blamed only if it
  // shares at least three of those rounds and at least half of them: sharing 3 of 7 is 43%, so the
  // locus stays beyond.
  const std::vector<StallCase> cases = {
      {"no anchor", {stallPointOf("192.168.1.1", 1, 20, three)}, StallLocus::none, 0, {}},
      {"anchor without rounds", {stallPointOf("1.1.1.1", 64, 0, {})}, StallLocus::none, 0, {}},
      {"two anchor stalls are never a finding",
       {stallPointOf("192.168.1.1", 1, 20, {3, 9}), stallPointOf("1.1.1.1", 64, 20, {3, 9})},
       StallLocus::none,
       2,
       {}},
      {"three stalls but under 3% of the rounds",
       {stallPointOf("192.168.1.1", 1, 101, three), stallPointOf("1.1.1.1", 64, 101, three)},
       StallLocus::none,
       3,
       {}},
      {"own router stalls with the internet",
       {stallPointOf("192.168.1.1", 1, 60, three), stallPointOf("10.0.0.1", 2, 60, three),
        stallPointOf("1.1.1.1", 64, 60, three)},
       StallLocus::ownRouter,
       3,
       "192.168.1.1"},
      {"private second router: the provider's gateway",
       {stallPointOf("192.168.1.1", 1, 60, {}), stallPointOf("10.0.0.1", 2, 60, three),
        stallPointOf("1.1.1.1", 64, 60, three)},
       StallLocus::ispGateway,
       3,
       "10.0.0.1"},
      {"public second router: the provider's network",
       {stallPointOf("192.168.1.1", 1, 60, {}), stallPointOf("198.51.100.1", 2, 60, three),
        stallPointOf("1.1.1.1", 64, 60, three)},
       StallLocus::provider,
       3,
       "198.51.100.1"},
      {"carrier-NAT second router counts as the provider's",
       {stallPointOf("192.168.1.1", 1, 60, {}), stallPointOf("100.77.1.1", 2, 60, three),
        stallPointOf("1.1.1.1", 64, 60, three)},
       StallLocus::provider,
       3,
       "100.77.1.1"},
      {"a router overlapping only 2 of 3 is not blamed",
       {stallPointOf("192.168.1.1", 1, 60, {3, 9, 40}), stallPointOf("1.1.1.1", 64, 60, three)},
       StallLocus::beyond,
       3,
       "1.1.1.1"},
      {"overlap under half the anchor's stalls is not enough",
       {stallPointOf("192.168.1.1", 1, 60, {1, 2, 3}),
        stallPointOf("1.1.1.1", 64, 60, {1, 2, 3, 10, 11, 12, 13})},
       StallLocus::beyond,
       7,
       "1.1.1.1"},
      {"the nearest qualifying router wins",
       {stallPointOf("192.168.1.1", 1, 60, {}), stallPointOf("10.0.0.1", 2, 60, three),
        stallPointOf("198.51.100.1", 3, 60, three), stallPointOf("1.1.1.1", 64, 60, three)},
       StallLocus::ispGateway,
       3,
       "10.0.0.1"},
      {"no routers at all: beyond",
       {stallPointOf("1.1.1.1", 64, 30, three)},
       StallLocus::beyond,
       3,
       "1.1.1.1"},
      {"lost probes are data, not stalls",
       {stallPointOf("192.168.1.1", 1, 60, {}, 5, 200, {3, 9, 15}),
        stallPointOf("1.1.1.1", 64, 60, three)},
       StallLocus::beyond,
       3,
       "1.1.1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GatewayStallResult result = classifyStall(c.points);
    EXPECT_EQ(result.locus, c.locus);
    EXPECT_EQ(result.stalledRounds, c.stalledRounds);
    // A classified table counts as measured even with no anchor or no rounds; only the
    // unmeasured() result says otherwise.
    EXPECT_TRUE(result.measured);
    EXPECT_EQ(result.points.size(), c.points.size());
    // Must stop the test on a mismatch, since the address check below dereferences the result's
    // culprit.
    ASSERT_EQ(result.culprit.has_value(), c.culprit.has_value());
    if (c.culprit) {
      EXPECT_EQ(result.culprit->address, *c.culprit);
    }
  }
}

// 3% of 7200 is exactly 216, so 215 stalls give no finding and 216 do: the limit itself counts.
TEST(ClassifyStall, SevenThousandTwoHundredRoundsNeedTwoHundredSixteenStalls) {
  std::set<int> stalls;
  // Multiples of 33 up to 214 * 33 = 7062 stay within the 7200 rounds and are all distinct.
  for (int i = 0; i < 215; ++i) stalls.insert(i * 33);
  auto anchor = stallPointOf("1.1.1.1", 64, 7200, stalls);
  auto router = stallPointOf("192.168.1.1", 1, 7200, stalls);
  EXPECT_EQ(classifyStall({router, anchor}).locus, StallLocus::none);
  // 7199 is no multiple of 33, so this really adds a 216th stall. Both points are then rebuilt,
  // because each holds round trips worked out from the earlier set.
  stalls.insert(7199);
  anchor = stallPointOf("1.1.1.1", 64, 7200, stalls);
  router = stallPointOf("192.168.1.1", 1, 7200, stalls);
  EXPECT_EQ(classifyStall({router, anchor}).locus, StallLocus::ownRouter);
}

TEST(GatewayStallResult, SummaryAndTelemetry) {
  const std::set<int> three = {3, 9, 15};
  auto result = classifyStall(
      {stallPointOf("10.0.0.1", 2, 60, three, 5, 212.5), stallPointOf("1.1.1.1", 64, 60, three)});
  // The router's 212.5 ms rounds up to 213. The anchor's own worst is 200, so the reported figure
  // is not simply the anchor's.
  EXPECT_EQ(result.summary(), (SessionStallSummary{StallLocus::ispGateway, 60, 3, 213}));
  EXPECT_EQ(result.toTelemetry().dump(),
            R"({"locus":"ispGateway","rounds":60,"stalledRounds":3,"points":2,"worstMs":213})");
  const auto quiet = classifyStall({stallPointOf("1.1.1.1", 64, 10, {})});
  // The anchor answered every round in 5 ms, yet without a finding the worst time stays empty, and
  // it becomes a JSON null in the telemetry.
  EXPECT_EQ(quiet.summary(), (SessionStallSummary{StallLocus::none, 10, 0, std::nullopt}));
  EXPECT_EQ(quiet.toTelemetry()["worstMs"], nullptr);
  EXPECT_FALSE(GatewayStallResult::unmeasured().measured);
}

// A path of routers toward the anchor: each router answers TTL-limited probes and, when
// `direct`, echoes to its own address. Rounds are counted by anchor probes; a router or the
// anchor answers late in its listed rounds.
class StallPath final : public NativeHopProbe {
 public:
  // A router's place in `routers` sets its distance: the first entry answers at TTL 1.
  // `lateRounds` counts from 0, as `anchorLate` does.
  struct Router {
    std::string address;
    bool direct = true;
    std::set<int> lateRounds;
  };
  std::vector<Router> routers;
  std::set<int> anchorLate;
  bool reachable = true;
  std::vector<std::pair<std::string, int>> sent;  // (target, ttl) of every probe

  std::string backendName() const override { return "stall-path"; }
  QCoro::Task<bool> available() override { co_return reachable; }
  QCoro::Task<HopReply> probe(std::string target, std::chrono::milliseconds, int ttl) override {
    sent.emplace_back(target, ttl);
    HopReply reply;
    const bool toAnchor = target == "1.1.1.1";
    // A round sends the routers' probes first and the anchor's last.
    const int round = toAnchor && ttl == 64 ? anchorProbes_++ : anchorProbes_;
    // A TTL no larger than the number of routers runs out at one of them, and the reply carries
    // that router's address instead of the target's, which is how discovery learns it. The TTL
    // must be at least 1 for the index to hold.
    if (toAnchor && ttl <= static_cast<int>(routers.size())) {
      const Router& router = routers[static_cast<std::size_t>(ttl - 1)];
      reply.kind = HopReplyKind::timeExceeded;
      reply.address = router.address;
      reply.rttMs = router.lateRounds.count(round) ? 250.0 : 3.0;
    } else if (toAnchor) {
      reply.kind = HopReplyKind::echoReply;
      reply.address = target;
      reply.rttMs = anchorLate.count(round) ? 260.0 : 12.0;
    } else {
      // An unknown address, or a router that is not `direct`, matches nothing here, and the reply
      // goes back without a kind, address or time being set.
      for (const Router& router : routers) {
        if (router.address != target || !router.direct) continue;
        reply.kind = HopReplyKind::echoReply;
        reply.address = target;
        reply.rttMs = router.lateRounds.count(round) ? 250.0 : 2.0;
      }
    }
    co_return reply;
  }

 private:
  // Moves on only with a TTL 64 probe to the anchor, which closes a round. Discovery's shorter
  // TTLs leave it at 0, so the first measured round is round 0. It is not reset between runs on
  // the same path.
  int anchorProbes_ = 0;
};

GatewayStallCheck::Settings stallSettings(int rounds, std::chrono::milliseconds interval) {
  GatewayStallCheck::Settings settings;
  settings.rounds = rounds;
  settings.interval = interval;
  return settings;
}

// The anchor's usual 12 ms puts its limit at 92, and the second router's 3 ms puts its at 83, so
// their 260 and 250 ms answers stall in the same rounds 2, 5 and 8. The first router stays at 2 ms
// and is passed over.
TEST(GatewayStallCheck, MeasuresEachRouterAsItAnswersAndBlamesTheCoincidingOne) {
  auto path = std::make_shared<StallPath>();
  const std::set<int> late = {2, 5, 8};
  // The second router ignores pings to itself: it is timed by TTL expiry toward the anchor.
  path->routers = {{"192.168.1.1", true, {}}, {"10.0.0.1", false, late}};
  path->anchorLate = late;
  GatewayStallCheck check(path, stallSettings(10, 0ms));
  std::vector<std::pair<int, int>> progress;
  GatewayStallCheck::Progress onProgress = [&](int done, int rounds) {
    progress.emplace_back(done, rounds);
  };
  const GatewayStallResult result = runTask(check.run(onProgress));
  EXPECT_EQ(result.locus, StallLocus::ispGateway);
  ASSERT_EQ(result.points.size(), 3u);
  EXPECT_EQ(result.points[0].address, "192.168.1.1");
  EXPECT_EQ(result.points[1].ttl, 2);
  EXPECT_TRUE(result.points[2].isAnchor);
  EXPECT_EQ(result.points[2].ttl, 64);
  for (const auto& point : result.points) EXPECT_EQ(point.rttMs.size(), 10u);
  EXPECT_EQ(result.rounds, 10);
  EXPECT_EQ(result.stalledRounds, 3);
  ASSERT_EQ(progress.size(), 10u);
  EXPECT_EQ(progress.front(), std::make_pair(1, 10));
  EXPECT_EQ(progress.back(), std::make_pair(10, 10));
  // Discovery: TTL 1 to 3 toward the anchor (the third answers as the target), one direct echo
  // per router; then each round: the first router directly, the second by TTL, the anchor.
  const std::vector<std::pair<std::string, int>> firstRound = {
      {"192.168.1.1", 64}, {"1.1.1.1", 2}, {"1.1.1.1", 64}};
  // Five discovery probes and three of the first round make eight; with fewer, the range taken
  // below would run past the end.
  ASSERT_GE(path->sent.size(), 8u);
  EXPECT_EQ(std::vector(path->sent.begin() + 5, path->sent.begin() + 8), firstRound);
}

TEST(GatewayStallCheck, FirstHopIsTheTargetSoOnlyTheAnchorIsMeasured) {
  auto path = std::make_shared<StallPath>();
  // Half of the six rounds are late, so the median lies between 12 and 260, at 136, and the limit
  // is 216: 260 still counts as a stall. A fourth late round would lift the median to 260 and hide
  // them all.
  path->anchorLate = {0, 1, 2};
  GatewayStallCheck check(path, stallSettings(6, 0ms));
  const auto result = runTask(check.run());
  ASSERT_EQ(result.points.size(), 1u);
  EXPECT_EQ(result.locus, StallLocus::beyond);
}

TEST(GatewayStallCheck, WithoutAUsableProbeNothingIsMeasured) {
  GatewayStallCheck none(nullptr, stallSettings(3, 0ms));
  EXPECT_FALSE(runTask(none.run()).measured);
  auto path = std::make_shared<StallPath>();
  path->reachable = false;
  GatewayStallCheck unavailable(path, stallSettings(3, 0ms));
  const auto result = runTask(unavailable.run());
  EXPECT_FALSE(result.measured);
  EXPECT_TRUE(result.points.empty());
  // Availability is asked before discovery, so an unusable probe sends nothing.
  EXPECT_TRUE(path->sent.empty());
}

TEST(GatewayStallCheck, CancelEndsThePacingWaitAtOnceAndKeepsTheRoundsDone) {
  auto path = std::make_shared<StallPath>();
  path->routers = {{"192.168.1.1", true, {}}};
  GatewayStallCheck check(path, stallSettings(100, 60s));
  check.cancel();  // before the run: no effect
  std::vector<int> progress;
  GatewayStallCheck::Progress onProgress = [&](int done, int) { progress.push_back(done); };
  // Rounds 60 s apart: only the cancel can end this run within the task's time-out.
  QTimer::singleShot(50ms, [&check] { check.cancel(); });
  const auto result = runTask(check.run(onProgress), 10s);
  // The first round ends at once and reports progress; the cancel then lands in the 60 s wait
  // before the second.
  EXPECT_EQ(progress, std::vector<int>{1});
  // The result gives the rounds done, not the 100 asked for.
  EXPECT_EQ(result.rounds, 1);
  EXPECT_EQ(result.locus, StallLocus::none);
  // The next run starts with a cleared flag and a fresh signal: it measures a round again.
  QTimer::singleShot(50ms, [&check] { check.cancel(); });
  EXPECT_EQ(runTask(check.run(onProgress), 10s).rounds, 1);
  // Both runs append to the same list, so the second 1 shows that the count of rounds done starts
  // over with each run.
  EXPECT_EQ(progress, (std::vector<int>{1, 1}));
}

}  // namespace
}  // namespace lanternwick
