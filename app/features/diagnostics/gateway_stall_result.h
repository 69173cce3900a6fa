#pragma once

#include "app/core/tolerant_json_reader.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lanternwick {

// Where short latency stalls sit on the line. The router check screen shows them in this order.
enum class StallLocus { none, ownRouter, ispGateway, provider, beyond };

const char* stallLocusName(StallLocus locus);

// One measured point: a nearby router, or the internet anchor. One entry per round, aligned
// across all points of a run; none for a probe that went unanswered.
struct StallPoint {
  std::string address;
  int ttl = 0;  // 64 for the anchor
  bool isAnchor = false;
  std::vector<std::optional<double>> rttMs;

  std::optional<double> medianMs() const;
  std::optional<double> worstMs() const;
  // Rounds whose answer came at least 80 ms above this point's own median: a router that is slow
  // but steady never counts as stalled.
  std::set<std::size_t> stalledRounds() const;

  friend bool operator==(const StallPoint&, const StallPoint&) = default;
};

// What a gaming session keeps of a stall check in its report.
struct SessionStallSummary {
  StallLocus locus = StallLocus::none;
  int rounds = 0;
  int stalledRounds = 0;
  std::optional<std::int64_t> worstMs;

  friend bool operator==(const SessionStallSummary&, const SessionStallSummary&) = default;
};

struct GatewayStallResult {
  StallLocus locus = StallLocus::none;
  std::vector<StallPoint> points;  // routers by TTL, the anchor last
  int rounds = 0;                  // the anchor's entry count
  int stalledRounds = 0;           // the anchor's stalled rounds
  std::optional<StallPoint> culprit;
  bool measured = true;  // false only without a usable hop probe

  static GatewayStallResult unmeasured();
  SessionStallSummary summary() const;
  Json toTelemetry() const;
};

// Blames the nearest router whose late answers coincide with the anchor's (pure).
GatewayStallResult classifyStall(std::vector<StallPoint> points);

}  // namespace lanternwick
