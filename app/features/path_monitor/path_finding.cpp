/*
 * Reduces a run to a short finding: the hop where latency first rises and, where the data allows
 * it, whether the target shares that delay. Load annotations split each series into loaded and
 * idle samples whose medians are compared; with too few of either, or too small a rise at the hop,
 * recent medians decide instead. Nothing is kept between calls, and a question the data cannot
 * answer stays unset in the result.
 */
#include "app/features/path_monitor/path_finding.h"

#include <algorithm>

namespace lanternwick {
namespace {

struct PathLoadWindow {
  DateTime from;
  DateTime to;
};

// Needs at least one value, since with none n / 2 - 1 would wrap around. Sorts its own copy: 40,
// 10, 30, 20 gives (20 + 30) / 2 = 25.
double pathFindingMedian(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// How much the series' answers during load tests sit above its other answers.
std::optional<double> pathFindingRise(const HopSeries& series,
                                      const std::vector<PathLoadWindow>& windows) {
  std::vector<double> loaded;
  std::vector<double> idle;
  for (const auto& sample : series.samples) {
    if (!sample.ms) continue;
    const bool inLoad = std::any_of(windows.begin(), windows.end(), [&](const PathLoadWindow& w) {
      return !(sample.at < w.from) && !(w.to < sample.at);
    });
    (inLoad ? loaded : idle).push_back(*sample.ms);
  }
  if (loaded.size() < 3 || idle.size() < 3) return std::nullopt;
  return pathFindingMedian(loaded) - pathFindingMedian(idle);
}

}  // namespace

std::optional<PathFinding> pathFindingOf(const PathRun& run, DateTime now) {
  const auto riseTtl = run.firstRiseTtl();
  if (!riseTtl) return std::nullopt;
  PathFinding finding;
  finding.hop = *riseTtl;
  const auto riseHop = std::find_if(run.hops.begin(), run.hops.end(),
                                    [&](const HopSeries& s) { return s.hop.ttl == *riseTtl; });
  if (riseHop == run.hops.end()) return finding;
  const HopSeries* destination = run.destination();
  if (destination == &*riseHop) {
    finding.reachesTarget = true;
    return finding;
  }
  const HopSeries& end = destination ? *destination : run.hops.back();
  // A rise at or past the end has no later hop to compare with, so reachesTarget stays unset.
  if (*riseTtl >= end.hop.ttl) return finding;

  std::vector<PathLoadWindow> windows;
  for (const auto& annotation : run.annotations) {
    if (annotation.kind == PathAnnotation::kLoad) {
      windows.push_back({annotation.at, annotation.until.value_or(now)});
    }
  }
  std::optional<double> hopRise;
  std::optional<double> targetRise;
  if (!windows.empty()) {
    hopRise = pathFindingRise(*riseHop, windows);
    targetRise = pathFindingRise(end, windows);
  }
  if (hopRise && targetRise && *hopRise >= 20.0) {
    // A hop rise of 60 ms needs 30 ms at the target; one of 25 ms needs 20, because half of it is
    // under the floor.
    finding.reachesTarget = *targetRise >= 20.0 && *targetRise >= 0.5 * *hopRise;
  } else {
    const auto riseMedian = riseHop->recent().median;
    const auto endMedian = end.recent().median;
    // With the hop at 50 ms, an end at 35 ms still counts as sharing the delay (50 <= 55), one at
    // 25 ms does not (50 > 45).
    if (riseMedian && endMedian) finding.reachesTarget = *riseMedian <= *endMedian + 20.0;
  }
  if (hopRise && targetRise) {
    finding.hopRiseMs = hopRise;
    finding.targetRiseMs = targetRise;
  }
  return finding;
}

}  // namespace lanternwick
