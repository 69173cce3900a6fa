#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/diagnostics/gateway_stall_result.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// A stored session record of the wrong shape (text where a number belongs, a list member that
// is not an object, a time that is not ISO-8601 text).
class SessionRecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stall check's place names ("ownRouter", ...) back to the place.
std::optional<StallLocus> stallLocusFromName(std::string_view name);

// One point of a session timeline.
struct SessionPingSnapshot {
  std::int64_t secondsFromStart = 0;
  double latencyMs = 0;
  double jitterMs = 0;
  double packetLossPercent = 0;

  Json toJson() const;
  static SessionPingSnapshot fromJson(const Json& value);
  friend bool operator==(const SessionPingSnapshot&, const SessionPingSnapshot&) = default;
};

// Ports of web traffic: kept in reports, never the game server, and never given a timeline.
bool isWebPort(int port);

// One probed game server of a session.
struct SessionServerSummary {
  std::string address;  // IPv4, or IPv6 without brackets
  int port = 0;
  std::string protocol = "udp";
  std::string method = "icmp";  // "icmp", "tcpConnect" or "nearHop"
  int samples = 0;
  int replies = 0;
  double averageLatencyMs = 0;
  double bestLatencyMs = 0;
  int packetEvents = 0;
  std::vector<SessionPingSnapshot> timeline;
  std::optional<std::string> hopAddress;

  // "[address]:port" for IPv6, "address:port" otherwise.
  std::string display() const;
  bool isNearHop() const { return method == "nearHop"; }
  double latestLatencyMs() const;
  double maxLatencyMs() const;
  // Timeline points above twice the average; 0 without a timeline or a positive average.
  int spikeCount() const;
  // The probes that got no reply, in percent of those sent; 0 when none was sent.
  double lossPercent() const;

  Json toJson() const;
  static SessionServerSummary fromJson(const Json& value);
  friend bool operator==(const SessionServerSummary&, const SessionServerSummary&) = default;
};

// The stall check's summary (app/features/diagnostics) as a session report stores it.
Json stallSummaryToJson(const SessionStallSummary& summary);
// None unless the value is an object with a known "locus" and integer round counts.
std::optional<SessionStallSummary> stallSummaryFromJson(const Json& value);

// One finished gaming session.
struct GamingSessionReport {
  std::string gameId;
  std::string gameName;
  DateTime startedAt;
  DateTime endedAt;
  std::string profileUsed = "gaming";
  double avgLatencyMs = 0;
  double minLatencyMs = 0;
  double maxLatencyMs = 0;
  double p95LatencyMs = 0;
  double avgJitterMs = 0;
  double totalPacketLossPercent = 0;
  int packetLossEvents = 0;
  int latencySpikeCount = 0;
  int processesSuspended = 0;
  std::string connectionGrade = "F";
  std::vector<SessionPingSnapshot> pingTimeline;
  std::vector<SessionServerSummary> servers;
  std::optional<SessionStallSummary> stall;

  std::chrono::microseconds duration() const { return endedAt.instant - startedAt.instant; }
  std::optional<SessionServerSummary> gameServer() const { return pickGameServer(servers); }
  GamingSessionReport withServers(std::vector<SessionServerSummary> list) const;
  GamingSessionReport withStall(std::optional<SessionStallSummary> summary) const;

  // The server that answered, off the web ports: UDP first, then more packet events, then more
  // replies. None when no such server answered.
  static std::optional<SessionServerSummary> pickGameServer(
      const std::vector<SessionServerSummary>& servers);

  // Times are written as local time without a zone. `now` stands in for missing times. Throws
  // SessionRecordError for a member of the wrong type.
  Json toJson() const;
  static GamingSessionReport fromJson(const Json& value, DateTime now);
  friend bool operator==(const GamingSessionReport&, const GamingSessionReport&) = default;
};

// The grade of a session from its four figures, "A+" to "F".
std::string sessionConnectionGrade(double avgLatencyMs, double avgJitterMs, double lossPercent,
                                   int spikes);

}  // namespace lanternwick
