/*
 * Turns the figures of one test into a 0-100 score and three sub-scores. compute() turns the grade
 * label into a bufferbloat score, passes that with the raw figures to gamingScore(), and rounds
 * the weighted sum. The latency and jitter sub-scores use plainer formulas of their own, so they
 * are not the parts that the total is made of.
 */
#include "app/features/connection_test/network_health_score.h"

#include "app/core/rounding.h"
#include "app/records/bufferbloat_grade.h"

#include <algorithm>

namespace lanternwick {
namespace {

double clampPart(double value) {
  return std::clamp(value, 0.0, 100.0);
}

int roundedPart(double value) {
  return static_cast<int>(roundHalfAwayFromZero(clampPart(value)));
}

}  // namespace

// An idle latency of 35 ms under the gaming table is 20 ms over the threshold, costs 30 points and
// leaves 70.
double gamingScore(const ReadinessInputs& in, const ReadinessScoring& scoring) {
  // std::clamp passes NaN through; a NaN figure then makes the score NaN, which the caller's
  // rounding turns into 0 rather than a made-up value.
  const double latency =
      clampPart(100 - std::max(0.0, in.idleLatencyMs - scoring.latencyPenalty.thresholdMs) *
                          scoring.latencyPenalty.pointsPerMs);
  // A table without a jitter rate gives full marks instead of dropping the weight, so the weights
  // still sum to 1.
  const double jitter =
      scoring.jitterPointsPerMs ? clampPart(100 - in.jitterMs * *scoring.jitterPointsPerMs) : 100;
  const double loss = clampPart(100 - in.packetLossPercent * scoring.lossPointsPerPercent);
  // Speed past the target adds nothing: with a target of 25, 12.5 Mbit/s gives 50 and 300 gives
  // 100.
  const double download = clampPart(in.downloadMbps / scoring.downloadTargetMbps * 100);
  const double upload =
      scoring.uploadTargetMbps ? clampPart(in.uploadMbps / *scoring.uploadTargetMbps * 100) : 100;
  const double bufferbloat = clampPart(in.bufferbloatScore);
  const auto& w = scoring.weights;
  return w.latency * latency + w.jitter * jitter + w.bufferbloat * bufferbloat + w.loss * loss +
         w.download * download + w.upload * upload;
}

NetworkHealthScore NetworkHealthScore::compute(const std::optional<std::string>& bufferbloatGrade,
                                               double downloadMbps, double jitterMs,
                                               double latencyMs, double packetLossPercent,
                                               double uploadMbps) {
  const double bufferbloat =
      scoreBufferbloat(representativeIncreaseForGradeLabel(bufferbloatGrade));
  NetworkHealthScore out;
  // 40 ms gives 80 here, while the latency part inside gamingScore() is 62.5.
  out.breakdown.latency = roundedPart(100 - 0.5 * latencyMs);
  out.breakdown.jitter = roundedPart(100 - 3.3 * jitterMs);
  out.breakdown.bufferbloat = roundedPart(bufferbloat);
  const double total = gamingScore({.downloadMbps = downloadMbps,
                                    .uploadMbps = uploadMbps,
                                    .idleLatencyMs = latencyMs,
                                    .jitterMs = jitterMs,
                                    .packetLossPercent = packetLossPercent,
                                    .bufferbloatScore = bufferbloat});
  out.score = static_cast<int>(std::clamp<std::int64_t>(roundHalfAwayFromZero(total), 0, 100));
  return out;
}

}  // namespace lanternwick
