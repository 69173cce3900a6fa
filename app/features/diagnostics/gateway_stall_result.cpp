/*
 * Judges where latency stalls arise from the per-round times of several points. StallPoint
 * measures its rounds against its own median, and classifyStall compares the resulting round
 * indexes with the anchor's, so the series must be aligned by round. summary and toTelemetry then
 * reduce the result to the locus, counts and the culprit's worst time.
 */
#include "app/features/diagnostics/gateway_stall_result.h"

#include "app/core/rounding.h"
#include "app/features/diagnostics/icmp_packet.h"

#include <algorithm>

namespace lanternwick {

namespace {

constexpr double kStallMarginMs = 80.0;

std::vector<double> stallAnswered(const StallPoint& point) {
  std::vector<double> answered;
  for (const auto& rtt : point.rttMs)
    if (rtt) answered.push_back(*rtt);
  return answered;
}

std::optional<std::int64_t> stallWorstRounded(const std::optional<StallPoint>& point) {
  if (!point) return std::nullopt;
  const auto worst = point->worstMs();
  if (!worst) return std::nullopt;
  return roundHalfAwayFromZero(*worst);
}

}  // namespace

const char* stallLocusName(StallLocus locus) {
  switch (locus) {
    case StallLocus::none:
      return "none";
    case StallLocus::ownRouter:
      return "ownRouter";
    case StallLocus::ispGateway:
      return "ispGateway";
    case StallLocus::provider:
      return "provider";
    case StallLocus::beyond:
      return "beyond";
  }
  return "none";
}

std::optional<double> StallPoint::medianMs() const {
  auto answered = stallAnswered(*this);
  if (answered.empty()) return std::nullopt;
  std::sort(answered.begin(), answered.end());
  // For 10, 12, 14 and 200 ms the middle pair gives 13, so one late answer hardly moves the
  // baseline.
  const std::size_t middle = answered.size() / 2;
  if (answered.size() % 2 == 1) return answered[middle];
  return (answered[middle - 1] + answered[middle]) / 2.0;
}

std::optional<double> StallPoint::worstMs() const {
  const auto answered = stallAnswered(*this);
  if (answered.empty()) return std::nullopt;
  return *std::max_element(answered.begin(), answered.end());
}

std::set<std::size_t> StallPoint::stalledRounds() const {
  std::set<std::size_t> stalled;
  const auto median = medianMs();
  if (!median) return stalled;
  for (std::size_t i = 0; i < rttMs.size(); ++i) {
    // An unanswered round is not a stall. With a median of 12 ms, 92 ms counts and 91 ms does not.
    if (rttMs[i] && *rttMs[i] >= *median + kStallMarginMs) stalled.insert(i);
  }
  return stalled;
}

GatewayStallResult GatewayStallResult::unmeasured() {
  GatewayStallResult result;
  result.measured = false;
  return result;
}

SessionStallSummary GatewayStallResult::summary() const {
  return SessionStallSummary{locus, rounds, stalledRounds, stallWorstRounded(culprit)};
}

Json GatewayStallResult::toTelemetry() const {
  Json out = Json::object();
  out["locus"] = stallLocusName(locus);
  out["rounds"] = rounds;
  out["stalledRounds"] = stalledRounds;
  // The number of points is written, not their addresses.
  out["points"] = points.size();
  const auto worst = stallWorstRounded(culprit);
  out["worstMs"] = worst ? Json(*worst) : Json(nullptr);
  return out;
}

GatewayStallResult classifyStall(std::vector<StallPoint> points) {
  GatewayStallResult result;
  const auto anchor =
      std::find_if(points.begin(), points.end(), [](const StallPoint& p) { return p.isAnchor; });
  if (anchor != points.end()) result.rounds = static_cast<int>(anchor->rttMs.size());
  // Without an anchor or its rounds there is nothing to compare with: locus stays none, while
  // measured stays true.
  if (anchor == points.end() || result.rounds == 0) {
    result.points = std::move(points);
    return result;
  }
  const std::set<std::size_t> anchorStalls = anchor->stalledRounds();
  const auto stalled = static_cast<int>(anchorStalls.size());
  result.stalledRounds = stalled;
  // At least 3 stalled rounds and 3% of the rounds, so that a stray late answer is no finding.
  if (stalled < 3 || stalled * 100 < 3 * result.rounds) {
    // Locus stays none, but the stalled count is kept. In 60 rounds the minimum of 3 decides; in
    // 200 rounds the share does, and 6 are needed.
    result.points = std::move(points);
    return result;
  }
  std::optional<StallPoint> culprit;
  // The first match wins, so the points must come sorted by TTL, with the anchor after them, for
  // the nearest router to be blamed.
  for (auto it = points.begin(); it != anchor; ++it) {
    if (it->isAnchor) continue;
    int together = 0;
    for (const std::size_t round : it->stalledRounds()) together += anchorStalls.count(round);
    // At least half of the anchor's stalls must coincide: with 7 of them, 3 shared rounds are too
    // few (6 < 7) and 4 are enough.
    if (together >= 3 && together * 2 >= stalled) {
      culprit = *it;
      if (it->ttl <= 1) {
        result.locus = StallLocus::ownRouter;
      } else if (IcmpPacket::isCustomerAddress(it->address)) {
        result.locus = StallLocus::ispGateway;
      } else {
        result.locus = StallLocus::provider;
      }
      break;
    }
  }
  if (!culprit) {
    result.locus = StallLocus::beyond;
    culprit = *anchor;
  }
  result.culprit = std::move(culprit);
  // The culprit is a copy, so moving the points here leaves it intact; the iterators are not used
  // after this.
  result.points = std::move(points);
  return result;
}

}  // namespace lanternwick
