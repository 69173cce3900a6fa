/*
 * Checks how pathFindingOf picks the first hop where latency rises and decides whether that rise
 * carries through to the target. Each case builds a PathRun from synthetic hops and compares the
 * finding's hop number, its reachesTarget answer and, for runs with a load window, how far hop and
 * target rose. The times are fixed offsets from one base second, so the outcome does not depend on
 * the real clock. The second test concerns only how the target hop is recognised when the run was
 * started with a host name.
 */
#include "app/features/path_monitor/path_finding.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

DateTime findingAt(int seconds) {
  return DateTime{std::chrono::sys_seconds{std::chrono::seconds(1797242400 + seconds)}, true};
}

// A hop whose samples are `idle` values at 0, 1, 2 s and `loaded` values at 100, 150, 200 s.
HopSeries findingHop(int ttl, std::optional<std::string> address, std::vector<double> idle,
                     std::vector<double> loaded = {}) {
  // The idle answers lie before the load window of 100 to 200 s and the loaded ones at its start,
  // middle and end, so both edges of the window have to count as loaded.
  HopSeries series{PathHop{ttl, std::move(address)}, {}, {}};
  int t = 0;
  for (double v : idle) series.samples.push_back(HopSample{findingAt(t++), v});
  const int loadTimes[] = {100, 150, 200};
  // The index wraps at three, so a longer list would reuse the three load times rather than read
  // past the array.
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    series.samples.push_back(HopSample{findingAt(loadTimes[i % 3]), loaded[i]});
  }
  return series;
}

// The first hop counts as a rise from 30 ms on; 29.9 does not. A later hop counts when it is
// clearly above the one before it: 10 to 25 is not enough, 25 to 45 is. With no usable load
// figures the medians decide, and a target at 40 behind a hop at 60 still feels the delay while
// one at 39 does not. With load figures the target must rise at least half as much as the hop: 20
// against 40 passes, 19.9 fails.
TEST(PathFinding, NamesTheFirstRiseAndWhetherItReachesTheTarget) {
  struct Case {
    const char* name;
    std::vector<HopSeries> hops;
    bool loadWindow;
    std::optional<PathFinding> expected;
  };
  const std::string target = "203.0.113.10";
  const std::vector<Case> cases{
      {"no rise",
       {findingHop(1, "192.168.1.1", {1}), findingHop(2, target, {15})},
       false,
       std::nullopt},
      {"first hop at 30 ms",
       {findingHop(1, "192.168.1.1", {30}), findingHop(2, target, {35})},
       false,
       PathFinding{1, true, {}, {}}},
      {"29.9 then 52 ms",
       {findingHop(1, "192.168.1.1", {29.9}), findingHop(2, "100.64.0.1", {52}),
        findingHop(3, target, {60})},
       false,
       PathFinding{2, true, {}, {}}},
      {"10, 25, 45 ms",
       {findingHop(1, "192.168.1.1", {10}), findingHop(2, "100.64.0.1", {25}),
        findingHop(3, "198.51.100.1", {45}), findingHop(4, target, {50})},
       false,
       PathFinding{3, true, {}, {}}},
      {"the rise is the target",
       {findingHop(1, "192.168.1.1", {5}), findingHop(2, target, {40})},
       false,
       PathFinding{2, true, {}, {}}},
      {"target not among the hops, rise at the last hop",
       {findingHop(1, "192.168.1.1", {5}), findingHop(2, "100.64.0.1", {40})},
       false,
       PathFinding{2, std::nullopt, {}, {}}},
      {"median rule: 60 against 40",
       {findingHop(1, "192.168.1.1", {10}), findingHop(2, "100.64.0.1", {60}),
        findingHop(3, target, {40})},
       false,
       PathFinding{2, true, {}, {}}},
      {"median rule: 60 against 39",
       {findingHop(1, "192.168.1.1", {10}), findingHop(2, "100.64.0.1", {60}),
        findingHop(3, target, {39})},
       false,
       PathFinding{2, false, {}, {}}},
      {"load: hop 40, target 20",
       {findingHop(1, "192.168.1.1", {5, 5, 5}),
        findingHop(2, "100.64.0.1", {10, 10, 10}, {50, 50, 50}),
        findingHop(3, target, {20, 20, 20}, {40, 40, 40})},
       true,
       PathFinding{2, true, 40.0, 20.0}},
      {"load: hop 40, target 19.9",
       {findingHop(1, "192.168.1.1", {5, 5, 5}),
        findingHop(2, "100.64.0.1", {10, 10, 10}, {50, 50, 50}),
        findingHop(3, target, {20, 20, 20}, {39.9, 39.9, 39.9})},
       true,
       PathFinding{2, false, 40.0, 19.9}},
      {"load: hop 18 falls back to the medians",
       {findingHop(1, "192.168.1.1", {5, 5, 5}),
        findingHop(2, "100.64.0.1", {40, 40, 40}, {58, 58, 58}),
        findingHop(3, target, {40, 40, 40}, {50, 50, 50})},
       true,
       PathFinding{2, true, 18.0, 10.0}},
      {"load: too few loaded answers",
       {findingHop(1, "192.168.1.1", {5, 5, 5}),
        findingHop(2, "100.64.0.1", {40, 40, 40}, {50, 50}),
        findingHop(3, target, {20, 20, 20}, {40, 40, 40})},
       true,
       PathFinding{2, true, {}, {}}},
  };
  for (const auto& c : cases) {
    PathRun run;
    run.target = target;
    run.hops = c.hops;
    // The window is added only on request. Its samples may be present either way, but the rises
    // are measured between times inside and before an annotated load.
    if (c.loadWindow)
      run.annotations.push_back(PathAnnotation{findingAt(100), "load", findingAt(200)});
    const auto finding = pathFindingOf(run, findingAt(300));
    ASSERT_EQ(finding.has_value(), c.expected.has_value()) << c.name;
    // Both sides are empty here, as the assertion above has just established, so there is nothing
    // left to compare.
    if (!finding) continue;
    EXPECT_EQ(finding->hop, c.expected->hop) << c.name;
    EXPECT_EQ(finding->reachesTarget, c.expected->reachesTarget) << c.name;
    ASSERT_EQ(finding->hopRiseMs.has_value(), c.expected->hopRiseMs.has_value()) << c.name;
    // The two rises are expected to be set together, which is why testing the hop's value is
    // enough before reading the target's.
    if (finding->hopRiseMs) {
      // A tolerance is needed because a rise is a difference of doubles: 39.9 - 20.0 is not
      // exactly 19.9.
      EXPECT_NEAR(*finding->hopRiseMs, *c.expected->hopRiseMs, 1e-9) << c.name;
      EXPECT_NEAR(*finding->targetRiseMs, *c.expected->targetRiseMs, 1e-9) << c.name;
    }
  }
}

// A run to a host name probes the address the name was looked up to: that hop is the target.
TEST(PathFinding, AHostNameTargetIsFoundByItsAddress) {
  struct Case {
    const char* name;
    std::optional<std::string> address;
    std::vector<HopSeries> hops;
    std::optional<bool> reachesTarget;
  };
  const std::string resolved = "203.0.113.10";
  const std::vector<Case> cases{
      {"the rise is at the resolved address",
       resolved,
       {findingHop(1, "192.168.1.1", {5}), findingHop(2, "100.64.0.1", {8}),
        findingHop(3, resolved, {40})},
       true},
      {"the rise carries to the resolved address",
       resolved,
       {findingHop(1, "192.168.1.1", {5}), findingHop(2, "100.64.0.1", {60}),
        findingHop(3, resolved, {62}), findingHop(4, std::nullopt, {})},
       true},
      {"the resolved address answers quickly",
       resolved,
       {findingHop(1, "192.168.1.1", {5}), findingHop(2, "100.64.0.1", {60}),
        findingHop(3, resolved, {30}), findingHop(4, std::nullopt, {})},
       false},
      // A run saved before the address was kept cannot tell which hop is the target.
      {"no address kept",
       std::nullopt,
       {findingHop(1, "192.168.1.1", {5}), findingHop(2, "100.64.0.1", {8}),
        findingHop(3, resolved, {40})},
       std::nullopt},
  };
  for (const auto& c : cases) {
    PathRun run;
    // No hop carries this name as its address, so a match can come only from run.address. Without
    // it reachesTarget stays empty, even though the rise is at the last hop.
    run.target = "game.example";
    run.address = c.address;
    run.hops = c.hops;
    const auto finding = pathFindingOf(run, findingAt(300));
    // A missing address must not suppress the finding itself; only the question about the target
    // goes unanswered.
    ASSERT_TRUE(finding) << c.name;
    EXPECT_EQ(finding->reachesTarget, c.reachesTarget) << c.name;
  }
}

}  // namespace
}  // namespace lanternwick
