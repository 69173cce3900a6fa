#pragma once

// Readiness scoring table.
//
// The readiness score on Home answers "is this connection good for real-time play and calls?".
// It weighs what hurts interactive use most: the rise of latency under load counts most, then
// idle latency and jitter, then packet loss; raw speed matters little once it clears what a game
// or a call needs (25 Mbit/s down, 10 Mbit/s up). Idle latency costs points only above 15 ms,
// where it starts to be felt; each millisecond of jitter and each percent of loss costs a lot,
// because both show up directly as stutter.

#include <optional>

namespace lanternwick::generated {

struct LatencyPenalty {
  double thresholdMs;
  double pointsPerMs;
};

// Weights in the order latency, jitter, bufferbloat, loss, download, upload; they sum to 1.
struct ReadinessWeights {
  double latency;
  double jitter;
  double bufferbloat;
  double loss;
  double download;
  double upload;
};

struct ReadinessScoring {
  LatencyPenalty latencyPenalty;
  std::optional<double> jitterPointsPerMs;
  double lossPointsPerPercent;
  double downloadTargetMbps;
  std::optional<double> uploadTargetMbps;
  ReadinessWeights weights;
};

// The gaming table: the only readiness table the program scores with.
inline constexpr ReadinessScoring kGamingReadinessScoring{
    .latencyPenalty = {.thresholdMs = 15.0, .pointsPerMs = 1.5},
    .jitterPointsPerMs = 5.0,
    .lossPointsPerPercent = 20.0,
    .downloadTargetMbps = 25.0,
    .uploadTargetMbps = 10.0,
    .weights = {.latency = 0.25,
                .jitter = 0.2,
                .bufferbloat = 0.3,
                .loss = 0.15,
                .download = 0.05,
                .upload = 0.05},
};

}  // namespace lanternwick::generated
