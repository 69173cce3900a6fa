/*
 * Boils a list of latency samples down to four percentiles and a count, and thins long lists for
 * storage. fromSamples gets each percentile from percentile(), which sorts its own copy, so the
 * caller's list keeps its order.
 */
#include "app/records/latency_profile.h"

#include "app/core/rounding.h"

#include <algorithm>
#include <cmath>

namespace lanternwick {

double LatencyProfile::percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end(), [](double a, double b) {
    // NaN sorts last so that the sort stays a strict weak ordering.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  const auto last = static_cast<std::int64_t>(samples.size()) - 1;
  // Ten samples at 0.95 give 9 * 0.95 = 8.55, rounded to index 9. The clamp keeps a fraction
  // outside 0 to 1 within the list.
  const auto index = std::clamp<std::int64_t>(
      roundHalfAwayFromZero(static_cast<double>(last) * fraction), 0, last);
  return samples[static_cast<std::size_t>(index)];
}

LatencyProfile LatencyProfile::fromSamples(const std::vector<double>& samples) {
  if (samples.empty()) return {};
  return LatencyProfile{
      .floorMs = percentile(samples, 0.25),
      .medianMs = percentile(samples, 0.5),
      .p95Ms = percentile(samples, 0.95),
      .maxMs = percentile(samples, 1.0),
      .sampleCount = static_cast<std::int64_t>(samples.size()),
  };
}

Json LatencyProfile::toJson() const {
  Json out = Json::object();
  out["floorMs"] = floorMs;
  out["medianMs"] = medianMs;
  out["p95Ms"] = p95Ms;
  out["maxMs"] = maxMs;
  out["sampleCount"] = sampleCount;
  return out;
}

std::vector<double> thinSamples(const std::vector<double>& samples) {
  if (samples.size() <= kStoredSampleLimit) return samples;
  const double step = static_cast<double>(samples.size()) / static_cast<double>(kStoredSampleLimit);
  std::vector<double> out;
  out.reserve(kStoredSampleLimit);
  for (std::size_t i = 0; i < kStoredSampleLimit; ++i) {
    // With 150 samples the step is 2.5, so i = 0, 1, 2, 3 take indexes 0, 2, 5, 7 and i = 59 takes
    // 147.
    const auto index = static_cast<std::size_t>(std::floor(static_cast<double>(i) * step));
    out.push_back(samples[std::min(index, samples.size() - 1)]);
  }
  return out;
}

}  // namespace lanternwick
