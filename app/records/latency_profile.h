#pragma once

#include "app/core/tolerant_json_reader.h"

#include <cstdint>
#include <vector>

namespace lanternwick {

// Summary of one latency sample list, in ms.
struct LatencyProfile {
  double floorMs = 0;   // 25th percentile
  double medianMs = 0;  // 50th percentile
  double p95Ms = 0;     // 95th percentile
  double maxMs = 0;     // the largest sample
  std::int64_t sampleCount = 0;

  static LatencyProfile fromSamples(const std::vector<double>& samples);
  // The element at round((n - 1) * fraction) of the sorted samples; 0 for an empty list.
  static double percentile(std::vector<double> samples, double fraction);

  Json toJson() const;

  friend bool operator==(const LatencyProfile&, const LatencyProfile&) = default;
};

// Stored sample lists hold at most this many samples.
inline constexpr std::size_t kStoredSampleLimit = 60;

// Lists longer than 60 become 60 samples spread evenly over the run, keeping the first;
// thinning a thinned list changes nothing.
std::vector<double> thinSamples(const std::vector<double>& samples);

}  // namespace lanternwick
