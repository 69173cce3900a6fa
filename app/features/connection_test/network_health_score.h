#pragma once

#include "app/features/connection_test/readiness_scoring_tables.h"

#include <optional>
#include <string>

namespace lanternwick {

// The figures a readiness score is computed from.
struct ReadinessInputs {
  double downloadMbps = 0;
  double uploadMbps = 0;
  double idleLatencyMs = 0;
  double jitterMs = 0;
  double packetLossPercent = 0;
  double bufferbloatScore = 0;  // 0-100
};

using ReadinessScoring = generated::ReadinessScoring;

// Weighted sum of the six parts, each clamped to 0-100; the sum itself is not clamped.
double gamingScore(const ReadinessInputs& inputs,
                   const ReadinessScoring& scoring = generated::kGamingReadinessScoring);

struct HealthScoreBreakdown {
  int latency = 0;
  int jitter = 0;
  int bufferbloat = 0;

  friend bool operator==(const HealthScoreBreakdown&, const HealthScoreBreakdown&) = default;
};

// The readiness score Home shows next to the last test.
struct NetworkHealthScore {
  int score = 0;  // 0-100
  HealthScoreBreakdown breakdown;

  // From the headline figures of the newest result; the rise is known only by its grade label.
  static NetworkHealthScore compute(const std::optional<std::string>& bufferbloatGrade,
                                    double downloadMbps, double jitterMs, double latencyMs,
                                    double packetLossPercent, double uploadMbps);

  friend bool operator==(const NetworkHealthScore&, const NetworkHealthScore&) = default;
};

}  // namespace lanternwick
