#pragma once

#include "app/features/path_monitor/path_run.h"

#include <optional>

namespace lanternwick {

// Where latency first rises on a run, and whether that delay carries through to the target.
struct PathFinding {
  int hop = 0;
  std::optional<bool> reachesTarget;
  std::optional<double> hopRiseMs;  // both set or both none
  std::optional<double> targetRiseMs;

  friend bool operator==(const PathFinding&, const PathFinding&) = default;
};

// Pure: reads the run and `now` (the end of a load window still open).
std::optional<PathFinding> pathFindingOf(const PathRun& run, DateTime now);

}  // namespace lanternwick
