/*
 * Collects ping points between a session's start and end, then reduces them to one report.
 * Starting clears the previous recording, adding appends to it, and ending stops it and computes
 * the figures in a single pass plus a sort. The collected points stay readable after the end,
 * until the next start.
 */
#include "app/features/gaming/gaming_session_service.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace lanternwick {

// The start time is given the moment of construction, so it holds a real date before the first
// session.
GamingSessionService::GamingSessionService(const Clock& clock)
    : clock_(clock), startedAt_(DateTime::local(clock.now())) {}

void GamingSessionService::startSession(std::string gameId, std::string gameName,
                                        int processesSuspended, std::string profileUsed) {
  active_ = true;
  gameId_ = std::move(gameId);
  gameName_ = std::move(gameName);
  processesSuspended_ = processesSuspended;
  profileUsed_ = std::move(profileUsed);
  startedAt_ = DateTime::local(clock_.now());
  dataPoints_.clear();
  timeline_.clear();
  pointCount_ = 0;
}

void GamingSessionService::addDataPoint(const PingDataPoint& point) {
  if (!active_) return;
  dataPoints_.push_back(point);
  ++pointCount_;
  // Points 5, 10 and 15 reach the timeline; point 12 counts only toward the report.
  if (pointCount_ % 5 != 0) return;
  SessionPingSnapshot snapshot;
  // Uses the point's own timestamp, not its arrival, and drops fractions: 9.8 s becomes 9.
  snapshot.secondsFromStart =
      std::chrono::duration_cast<std::chrono::seconds>(point.timestamp.instant - startedAt_.instant)
          .count();
  snapshot.latencyMs = point.latencyMs;
  snapshot.jitterMs = point.jitterMs;
  snapshot.packetLossPercent = point.packetLossPercent;
  timeline_.push_back(snapshot);
}

std::optional<GamingSessionReport> GamingSessionService::endSession() {
  if (!active_) return std::nullopt;
  // Cleared before the check for points, so a session that received none is over too.
  active_ = false;
  const DateTime endedAt = DateTime::local(clock_.now());
  if (dataPoints_.empty()) return std::nullopt;
  return buildReport(endedAt);
}

GamingSessionReport GamingSessionService::buildReport(DateTime endedAt) const {
  GamingSessionReport report;
  report.gameId = gameId_;
  report.gameName = gameName_;
  report.profileUsed = profileUsed_;
  report.processesSuspended = processesSuspended_;
  report.startedAt = startedAt_;
  report.endedAt = endedAt;

  std::vector<double> latencies;
  double jitterSum = 0;
  int failed = 0;
  // Starts as true so that a failure on the very first point opens a loss event. Fail, fail,
  // success, fail gives three failed points but two events.
  bool previousSucceeded = true;
  for (const auto& point : dataPoints_) {
    if (point.success) {
      latencies.push_back(point.latencyMs);
      jitterSum += point.jitterMs;
    } else {
      ++failed;
      // A run of consecutive failures is one loss event.
      if (previousSucceeded) ++report.packetLossEvents;
    }
    previousSucceeded = point.success;
  }
  std::sort(latencies.begin(), latencies.end());
  const std::size_t k = latencies.size();
  // When every ping failed, the latency and jitter figures keep the report's defaults and no
  // division by zero occurs.
  if (k > 0) {
    double sum = 0;
    for (const double latency : latencies) sum += latency;
    report.avgLatencyMs = sum / static_cast<double>(k);
    report.minLatencyMs = latencies.front();
    report.maxLatencyMs = latencies.back();
    // Position in the sorted list: 50 latencies give 47.5, floored to 47, the 48th smallest; with
    // 10 it is index 9, the largest.
    const auto index = std::min<std::size_t>(
        static_cast<std::size_t>(std::floor(static_cast<double>(k) * 0.95)), k - 1);
    report.p95LatencyMs = latencies[index];
    report.avgJitterMs = jitterSum / static_cast<double>(k);
  }
  // The divisor cannot be zero, because a session without points never gets this far.
  report.totalPacketLossPercent =
      static_cast<double>(failed) / static_cast<double>(dataPoints_.size()) * 100.0;
  if (report.avgLatencyMs > 0) {
    // The average includes the spikes themselves: nine pings of 20 ms and one of 120 average 30,
    // so only the one above 60 counts.
    report.latencySpikeCount =
        static_cast<int>(std::count_if(latencies.begin(), latencies.end(), [&](double latency) {
          return latency > 2 * report.avgLatencyMs;
        }));
  }
  report.connectionGrade =
      sessionConnectionGrade(report.avgLatencyMs, report.avgJitterMs, report.totalPacketLossPercent,
                             report.latencySpikeCount);
  report.pingTimeline = timeline_;
  return report;
}

}  // namespace lanternwick
