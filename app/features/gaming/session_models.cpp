/*
 * Converts session reports, their servers, timelines and stall summaries to and from JSON, and
 * derives figures such as the game server and the grade from them. Reading goes through a few
 * shared helpers that treat a missing or null member as its default but throw SessionRecordError
 * for one of the wrong type, which fails the whole record. The stall summary is the exception: a
 * malformed one is dropped and the rest of the report is kept. Writing leaves out optional parts
 * that are empty, and the readers' defaults fill them in again.
 */
#include "app/features/gaming/session_models.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace lanternwick {

namespace {

// Null counts as absent, so callers have one case for both. The pointer refers into `object` and
// is valid only as long as that is unchanged.
const Json* sessionMember(const Json& object, std::string_view key) {
  const auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

double sessionNumber(const Json& object, std::string_view key) {
  const Json* value = sessionMember(object, key);
  if (!value) return 0;
  if (!value->is_number()) throw SessionRecordError("\"" + std::string(key) + "\" is not a number");
  const double number = value->get<double>();
  // Infinity and NaN become 0, so the averages, comparisons and integer casts built on this value
  // never meet them.
  return std::isfinite(number) ? number : 0;
}

// Integers may be stored with a fraction; the fraction is cut off.
std::int64_t sessionInteger(const Json& object, std::string_view key) {
  // Cutting goes toward zero: 3.9 gives 3 and -3.9 gives -3. The clamp comes before the cast
  // because converting a double outside the integer's range is undefined; 9.0e15 also lies just
  // below 2^53, where doubles still hold each whole number exactly.
  const double number = std::trunc(sessionNumber(object, key));
  constexpr double limit = 9.0e15;
  return static_cast<std::int64_t>(std::clamp(number, -limit, limit));
}

int sessionInt(const Json& object, std::string_view key) {
  const auto value = sessionInteger(object, key);
  // Values beyond the range of int stop at its ends instead of wrapping: 3000000000 reads as
  // 2147483647 with a 32-bit int.
  return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

std::string sessionText(const Json& object, std::string_view key, std::string fallback) {
  const Json* value = sessionMember(object, key);
  if (!value) return fallback;
  if (!value->is_string()) throw SessionRecordError("\"" + std::string(key) + "\" is not text");
  return value->get<std::string>();
}

// A missing time becomes `now`, while text that does not parse is an error. Both results are in
// local time.
DateTime sessionTime(const Json& object, std::string_view key, DateTime now) {
  const Json* value = sessionMember(object, key);
  if (!value) return now.toLocal();
  if (!value->is_string()) throw SessionRecordError("\"" + std::string(key) + "\" is not text");
  const auto parsed = parseIso8601(value->get_ref<const std::string&>());
  if (!parsed) throw SessionRecordError("\"" + std::string(key) + "\" is not an ISO-8601 time");
  return parsed->toLocal();
}

// Calls `read` for each entry in list order. An absent list calls nothing, so the target stays
// empty; one entry that is not an object throws, after the entries before it have already been
// read.
template <typename Read>
void sessionObjects(const Json& object, std::string_view key, Read read) {
  const Json* list = sessionMember(object, key);
  if (!list) return;
  if (!list->is_array()) throw SessionRecordError("\"" + std::string(key) + "\" is not a list");
  for (const Json& element : *list) {
    if (!element.is_object()) {
      throw SessionRecordError("an entry of \"" + std::string(key) + "\" is not an object");
    }
    read(element);
  }
}

Json sessionTimelineJson(const std::vector<SessionPingSnapshot>& points) {
  Json list = Json::array();
  for (const auto& point : points) list.push_back(point.toJson());
  return list;
}

// Accepts a float with no fraction, so 3.0 counts as an integer and 3.5 does not. Stricter than
// sessionInteger, which would cut 3.5 to 3.
bool sessionIsInteger(const Json& value) {
  if (value.is_number_integer()) return true;
  if (!value.is_number_float()) return false;
  const double number = value.get<double>();
  return std::isfinite(number) && std::trunc(number) == number;
}

}  // namespace

std::optional<StallLocus> stallLocusFromName(std::string_view name) {
  // Compares against the names that stallLocusName writes, so reading and writing share one
  // spelling. A new place must be added to this list, or its stored name will not be recognised.
  for (const auto locus : {StallLocus::none, StallLocus::ownRouter, StallLocus::ispGateway,
                           StallLocus::provider, StallLocus::beyond}) {
    if (std::string_view(stallLocusName(locus)) == name) return locus;
  }
  return std::nullopt;
}

Json SessionPingSnapshot::toJson() const {
  return Json{{"secondsFromStart", secondsFromStart},
              {"latencyMs", latencyMs},
              {"jitterMs", jitterMs},
              {"packetLossPercent", packetLossPercent}};
}

SessionPingSnapshot SessionPingSnapshot::fromJson(const Json& value) {
  if (!value.is_object()) throw SessionRecordError("a timeline point is not an object");
  SessionPingSnapshot point;
  point.secondsFromStart = sessionInteger(value, "secondsFromStart");
  point.latencyMs = sessionNumber(value, "latencyMs");
  point.jitterMs = sessionNumber(value, "jitterMs");
  point.packetLossPercent = sessionNumber(value, "packetLossPercent");
  return point;
}

bool isWebPort(int port) {
  return port == 80 || port == 443 || port == 8080 || port == 8443;
}

std::string SessionServerSummary::display() const {
  const std::string portText = std::to_string(port);
  // Only IPv6 text contains a colon; without brackets its last group could not be told from the
  // port.
  if (address.find(':') != std::string::npos) return "[" + address + "]:" + portText;
  return address + ":" + portText;
}

double SessionServerSummary::latestLatencyMs() const {
  // Takes the last point in the list, not the one with the highest time, so points must be
  // appended in time order. Web ports have no timeline and show the average.
  return timeline.empty() ? averageLatencyMs : timeline.back().latencyMs;
}

double SessionServerSummary::maxLatencyMs() const {
  if (timeline.empty()) return averageLatencyMs;
  double highest = timeline.front().latencyMs;
  for (const auto& point : timeline) highest = std::max(highest, point.latencyMs);
  return highest;
}

int SessionServerSummary::spikeCount() const {
  // Written as a negated comparison so that a NaN average also gives 0.
  if (timeline.empty() || !(averageLatencyMs > 0)) return 0;
  return static_cast<int>(std::count_if(timeline.begin(), timeline.end(), [&](const auto& point) {
    // Strictly above twice the average: with an average of 40 ms, a point at 80 is no spike and
    // one at 81 is.
    return point.latencyMs > 2 * averageLatencyMs;
  }));
}

double SessionServerSummary::lossPercent() const {
  // 50 samples with 48 replies give 2 * 100.0 / 50 = 4 percent. The 100.0 makes the division a
  // floating-point one.
  return samples > 0 ? (samples - replies) * 100.0 / samples : 0;
}

Json SessionServerSummary::toJson() const {
  Json json = Json::object();
  json["address"] = address;
  json["port"] = port;
  json["protocol"] = protocol;
  json["method"] = method;
  json["samples"] = samples;
  json["replies"] = replies;
  json["averageLatencyMs"] = averageLatencyMs;
  json["bestLatencyMs"] = bestLatencyMs;
  // These three are written only when they hold something. Their absence reads back as 0, no hop
  // and an empty timeline, so the round trip keeps equality.
  if (packetEvents > 0) json["packetEvents"] = packetEvents;
  if (hopAddress) json["hopAddress"] = *hopAddress;
  if (!timeline.empty()) json["timeline"] = sessionTimelineJson(timeline);
  return json;
}

SessionServerSummary SessionServerSummary::fromJson(const Json& value) {
  if (!value.is_object()) throw SessionRecordError("a server is not an object");
  SessionServerSummary server;
  server.address = sessionText(value, "address", "");
  server.port = sessionInt(value, "port");
  server.protocol = sessionText(value, "protocol", "udp");
  server.method = sessionText(value, "method", "icmp");
  server.samples = sessionInt(value, "samples");
  server.replies = sessionInt(value, "replies");
  server.averageLatencyMs = sessionNumber(value, "averageLatencyMs");
  server.bestLatencyMs = sessionNumber(value, "bestLatencyMs");
  server.packetEvents = sessionInt(value, "packetEvents");
  // Tested first so that a missing hop stays empty instead of becoming an empty string.
  if (sessionMember(value, "hopAddress")) server.hopAddress = sessionText(value, "hopAddress", "");
  sessionObjects(value, "timeline", [&](const Json& point) {
    server.timeline.push_back(SessionPingSnapshot::fromJson(point));
  });
  return server;
}

Json stallSummaryToJson(const SessionStallSummary& summary) {
  Json json = Json::object();
  json["locus"] = stallLocusName(summary.locus);
  json["rounds"] = summary.rounds;
  json["stalledRounds"] = summary.stalledRounds;
  if (summary.worstMs) json["worstMs"] = *summary.worstMs;
  return json;
}

// Returns none where the other readers throw, so a stall entry of an unknown shape does not cost
// the report it sits in.
std::optional<SessionStallSummary> stallSummaryFromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto locusText = value.find("locus");
  if (locusText == value.end() || !locusText->is_string()) return std::nullopt;
  const auto locus = stallLocusFromName(locusText->get_ref<const std::string&>());
  if (!locus) return std::nullopt;
  const auto rounds = value.find("rounds");
  const auto stalled = value.find("stalledRounds");
  if (rounds == value.end() || stalled == value.end() || !sessionIsInteger(*rounds) ||
      !sessionIsInteger(*stalled)) {
    return std::nullopt;
  }
  SessionStallSummary summary;
  summary.locus = *locus;
  summary.rounds = sessionInt(value, "rounds");
  summary.stalledRounds = sessionInt(value, "stalledRounds");
  const auto worst = value.find("worstMs");
  // A missing, null or fractional worst time leaves the field unset; the summary itself is still
  // valid.
  if (worst != value.end() && sessionIsInteger(*worst))
    summary.worstMs = sessionInt(value, "worstMs");
  return summary;
}

GamingSessionReport GamingSessionReport::withServers(std::vector<SessionServerSummary> list) const {
  GamingSessionReport copy = *this;
  copy.servers = std::move(list);
  return copy;
}

GamingSessionReport GamingSessionReport::withStall(
    std::optional<SessionStallSummary> summary) const {
  GamingSessionReport copy = *this;
  copy.stall = std::move(summary);
  return copy;
}

std::optional<SessionServerSummary> GamingSessionReport::pickGameServer(
    const std::vector<SessionServerSummary>& servers) {
  const SessionServerSummary* best = nullptr;
  const auto key = [](const SessionServerSummary& s) {
    // Arrays compare element by element, so a later figure counts only when the earlier ones tie.
    // UDP with 0 events and 3 replies, {1, 0, 3}, beats TCP with 500 events and 100 replies, {0,
    // 500, 100}.
    return std::array<int, 3>{s.protocol == "udp" ? 1 : 0, s.packetEvents, s.replies};
  };
  for (const auto& server : servers) {
    if (server.replies <= 0 || isWebPort(server.port)) continue;
    // Strictly greater, so on a full tie the server listed first stays.
    if (!best || key(server) > key(*best)) best = &server;
  }
  if (!best) return std::nullopt;
  return *best;
}

Json GamingSessionReport::toJson() const {
  Json json = Json::object();
  json["gameId"] = gameId;
  json["gameName"] = gameName;
  json["startedAt"] = formatIso8601(startedAt.toLocal());
  json["endedAt"] = formatIso8601(endedAt.toLocal());
  json["profileUsed"] = profileUsed;
  json["avgLatencyMs"] = avgLatencyMs;
  json["minLatencyMs"] = minLatencyMs;
  json["maxLatencyMs"] = maxLatencyMs;
  json["p95LatencyMs"] = p95LatencyMs;
  json["avgJitterMs"] = avgJitterMs;
  json["totalPacketLossPercent"] = totalPacketLossPercent;
  json["packetLossEvents"] = packetLossEvents;
  json["latencySpikeCount"] = latencySpikeCount;
  json["processesSuspended"] = processesSuspended;
  json["connectionGrade"] = connectionGrade;
  json["pingTimeline"] = sessionTimelineJson(pingTimeline);
  // Servers and stall are left out when absent, but the ping timeline is always written, even as
  // an empty list.
  if (!servers.empty()) {
    Json list = Json::array();
    for (const auto& server : servers) list.push_back(server.toJson());
    json["servers"] = std::move(list);
  }
  if (stall) json["stall"] = stallSummaryToJson(*stall);
  return json;
}

// Missing members take the same defaults as the struct, such as profile "gaming" and grade "F". A
// wrong type in any nested timeline point or server throws out of here too, and no partial report
// is returned.
GamingSessionReport GamingSessionReport::fromJson(const Json& value, DateTime now) {
  if (!value.is_object()) throw SessionRecordError("a session report is not an object");
  GamingSessionReport report;
  report.gameId = sessionText(value, "gameId", "");
  report.gameName = sessionText(value, "gameName", "");
  report.startedAt = sessionTime(value, "startedAt", now);
  report.endedAt = sessionTime(value, "endedAt", now);
  report.profileUsed = sessionText(value, "profileUsed", "gaming");
  report.avgLatencyMs = sessionNumber(value, "avgLatencyMs");
  report.minLatencyMs = sessionNumber(value, "minLatencyMs");
  report.maxLatencyMs = sessionNumber(value, "maxLatencyMs");
  report.p95LatencyMs = sessionNumber(value, "p95LatencyMs");
  report.avgJitterMs = sessionNumber(value, "avgJitterMs");
  report.totalPacketLossPercent = sessionNumber(value, "totalPacketLossPercent");
  report.packetLossEvents = sessionInt(value, "packetLossEvents");
  report.latencySpikeCount = sessionInt(value, "latencySpikeCount");
  report.processesSuspended = sessionInt(value, "processesSuspended");
  report.connectionGrade = sessionText(value, "connectionGrade", "F");
  sessionObjects(value, "pingTimeline", [&](const Json& point) {
    report.pingTimeline.push_back(SessionPingSnapshot::fromJson(point));
  });
  sessionObjects(value, "servers", [&](const Json& server) {
    report.servers.push_back(SessionServerSummary::fromJson(server));
  });
  if (const Json* stall = sessionMember(value, "stall")) {
    report.stall = stallSummaryFromJson(*stall);
  }
  return report;
}

std::string sessionConnectionGrade(double latency, double jitter, double loss, int spikes) {
  struct Row {
    const char* grade;
    double latencyBelow;
    double jitterBelow;
    double lossBelow;  // 0: loss must be exactly 0
    int spikesAtMost;
  };
  static constexpr std::array<Row, 5> rows{{{"A+", 15, 3, 0, 0},
                                            {"A", 25, 5, 0.1, 1},
                                            {"B", 50, 10, 0.5, 4},
                                            {"C", 80, 20, 1, 9},
                                            {"D", 120, 30, 3, 19}}};
  // Rows run from strictest to loosest and the first one met in all four figures wins, so their
  // order matters and the worst figure decides. Latency 22, jitter 4, loss 0.05 and 2 spikes pass
  // A on all but the spikes, where 1 is the limit, and get B.
  for (const auto& row : rows) {
    // No loss is below 0, so the top row needs its own test for exactly 0.
    const bool lossOk = row.lossBelow == 0 ? loss == 0 : loss < row.lossBelow;
    if (latency < row.latencyBelow && jitter < row.jitterBelow && lossOk &&
        spikes <= row.spikesAtMost) {
      return row.grade;
    }
  }
  // Limits are exclusive apart from the spikes: a latency of exactly 120 misses the D row and ends
  // here.
  return "F";
}

}  // namespace lanternwick
