/*
 * Runs the game session recorder on a hand-driven clock and checks what comes out: the report's
 * statistics and grade, the thinned timeline, the choice of game server and the JSON form. Data
 * flows one way: a session is started, ping points are added while the clock moves, and ending the
 * session yields the report. Points count only between start and end, so that order matters. The
 * remaining tests build server summaries, reports or JSON by hand and need no recorder. The
 * expected numbers are exact, so a changed threshold or rounding rule shows up as a failing row.
 */
#include "app/features/gaming/gaming_session_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

using std::chrono::seconds;

// A whole second, so any fraction in a stored time comes from what a test adds to it.
const auto kSessionStart = std::chrono::system_clock::time_point(seconds(1'800'000'000));

// One point a second: a latency for a success, none for a failed ping.
std::optional<GamingSessionReport> recordSession(const std::vector<std::optional<double>>& pings,
                                                 double jitter = 1) {
  // Time moves only through advance(). The service has to read this same clock, not a copy,
  // because the tests advance it after the service is built.
  ManualClock clock(kSessionStart);
  GamingSessionService service(clock);
  service.startSession("cs2", "Counter-Strike 2", 0, "gaming");
  for (const auto& ping : pings) {
    clock.advance(seconds(1));
    PingDataPoint point;
    point.timestamp = DateTime::local(clock.now());
    point.success = ping.has_value();
    // A failed ping carries latency 0. The service must leave it out of the latency figures: 10
    // followed by a failure still has minimum and average 10, not 0 and 5.
    point.latencyMs = ping.value_or(0);
    point.jitterMs = ping ? jitter : 0;
    service.addDataPoint(point);
  }
  return service.endSession();
}

// Loss events count runs of failures, not single failures: failures at 1, 2 and 5 of six points
// are 50 % loss but two events. A session of failures alone still has a report, with latencies of
// 0.
TEST(GamingSessionReportStats, TableOfSessions) {
  struct Case {
    const char* name;
    std::vector<std::optional<double>> pings;
    double avg, min, max, p95, loss;
    int lossEvents, spikes;
    const char* grade;
  };
  const std::optional<double> lost;
  std::vector<std::optional<double>> twenty, twentyOne;
  // The values 1 to 20 average 10.5. With 21 values, index 19 of the sorted list holds 20 while
  // the maximum is 21, so the two long rows tell the 95th percentile from the maximum.
  for (int i = 1; i <= 20; ++i) twenty.push_back(i);
  for (int i = 1; i <= 21; ++i) twentyOne.push_back(i);
  const std::vector<Case> cases{
      {"ten clean pings", std::vector<std::optional<double>>(10, 10.0), 10, 10, 10, 10, 0, 0, 0,
       "A+"},
      {"success then failure", {10.0, lost}, 10, 10, 10, 10, 50, 1, 0, "F"},
      {"failure then success", {lost, 10.0}, 10, 10, 10, 10, 50, 1, 0, "F"},
      {"failures at 1, 2 and 5",
       {lost, lost, 10.0, 10.0, lost, 10.0},
       10,
       10,
       10,
       10,
       50,
       2,
       0,
       "F"},
      {"only failures", {lost, lost, lost}, 0, 0, 0, 0, 100, 1, 0, "F"},
      {"one latency is its own 95th percentile", {42.0}, 42, 42, 42, 42, 0, 0, 0, "B"},
      {"k = 20 takes index 19", twenty, 10.5, 1, 20, 20, 0, 0, 0, "A+"},
      {"k = 21 takes index 19", twentyOne, 11, 1, 21, 20, 0, 0, 0, "A+"},
      // Average 10: 20 is exactly twice and no spike, 40 is one.
      {"twice the average is no spike",
       {5.0, 5.0, 5.0, 5.0, 20.0, 5.0, 5.0, 5.0, 5.0, 40.0},
       10,
       5,
       40,
       40,
       0,
       0,
       1,
       "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = recordSession(c.pings);
    // Fatal on purpose: the lines below dereference the report.
    ASSERT_TRUE(report);
    EXPECT_DOUBLE_EQ(report->avgLatencyMs, c.avg);
    EXPECT_DOUBLE_EQ(report->minLatencyMs, c.min);
    EXPECT_DOUBLE_EQ(report->maxLatencyMs, c.max);
    EXPECT_DOUBLE_EQ(report->p95LatencyMs, c.p95);
    EXPECT_DOUBLE_EQ(report->totalPacketLossPercent, c.loss);
    EXPECT_EQ(report->packetLossEvents, c.lossEvents);
    EXPECT_EQ(report->latencySpikeCount, c.spikes);
    EXPECT_EQ(report->connectionGrade, c.grade);
  }
}

// The worst of the four figures decides: 10 ms with 20 spikes is an F. Limits belong to the lower
// grade, so 14.9 ms can be an A+ while 15 ms is an A, and a loss of 0.1 % is already a B.
TEST(GamingSessionReportStats, GradeBoundaries) {
  struct Case {
    double latency, jitter, loss;
    int spikes;
    const char* grade;
  };
  const std::vector<Case> cases{
      {14.9, 2.9, 0, 0, "A+"},   {15, 2, 0, 0, "A"},     {10, 3, 0, 0, "A"},
      {10, 1, 0.05, 0, "A"},     {10, 1, 0.1, 0, "B"},   {10, 1, 0, 2, "B"},
      {49.9, 9.9, 0.49, 4, "B"}, {79, 19, 0.99, 9, "C"}, {119, 29, 2.9, 19, "D"},
      {120, 1, 0, 0, "F"},       {10, 1, 3, 0, "F"},     {10, 1, 0, 20, "F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sessionConnectionGrade(c.latency, c.jitter, c.loss, c.spikes), c.grade)
        << c.latency << " ms, " << c.jitter << " ms jitter, " << c.loss << " % loss, " << c.spikes;
  }
}

TEST(GamingSessionRecorder, KeepsEveryFifthPointAndNothingOutsideASession) {
  ManualClock clock(kSessionStart);
  GamingSessionService service(clock);
  PingDataPoint early;
  early.timestamp = DateTime::local(clock.now());
  early.success = true;
  early.latencyMs = 99;
  service.addDataPoint(early);
  EXPECT_FALSE(service.endSession()) << "no session: no report";

  // The gap shows that offsets count from the session's start. Counted from the clock's first
  // instant, the snapshots would lie at 37 and 45 seconds.
  clock.advance(seconds(30));
  service.startSession("valorant", "VALORANT", 2, "streaming");
  EXPECT_EQ(service.pointCount(), 0);
  // Twelve points 1.5 s apart: the fifth falls at 7.5 s and the tenth at 15 s. The last two make
  // no snapshot, yet their time counts in the 18 s duration.
  for (int i = 1; i <= 12; ++i) {
    clock.advance(std::chrono::milliseconds(1500));
    PingDataPoint point;
    point.timestamp = DateTime::local(clock.now());
    point.success = true;
    point.latencyMs = i;
    point.jitterMs = 0.5;
    point.packetLossPercent = 5;
    service.addDataPoint(point);
  }
  const auto timeline = service.liveTimeline();
  ASSERT_EQ(timeline.size(), 2u);
  EXPECT_EQ(timeline[0], (SessionPingSnapshot{7, 5, 0.5, 5})) << "7.5 s truncated to 7";
  EXPECT_EQ(timeline[1], (SessionPingSnapshot{15, 10, 0.5, 5}));

  const auto report = service.endSession();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->gameId, "valorant");
  EXPECT_EQ(report->profileUsed, "streaming");
  EXPECT_EQ(report->processesSuspended, 2);
  EXPECT_EQ(report->pingTimeline, timeline);
  EXPECT_EQ(report->duration(), seconds(18));
  EXPECT_FALSE(service.endSession()) << "a second end yields no second report";

  service.startSession("valorant", "VALORANT", 0, "gaming");
  EXPECT_FALSE(service.endSession()) << "a session without a point has no report";
}

// The address is derived from the port, so servers with different ports in a row get different
// addresses; the remainder stays below 250 and fits the last octet. Replies may exceed the fixed
// 10 samples, as the pick depends on plain counts.
SessionServerSummary gamingServer(std::string protocol, int port, int events, int replies) {
  SessionServerSummary server;
  server.address = "203.0.113." + std::to_string(port % 250);
  server.port = port;
  server.protocol = std::move(protocol);
  server.packetEvents = events;
  server.replies = replies;
  server.samples = 10;
  return server;
}

// Servers on web ports and servers without a reply drop out first. Among the rest UDP goes before
// TCP, then more packet events win, then more replies. With nobody left there is no pick.
TEST(GamingSessionReportServers, PicksTheGameServer) {
  using List = std::vector<SessionServerSummary>;
  struct Case {
    const char* name;
    List servers;
    std::optional<int> pickedPort;
  };
  const std::vector<Case> cases{
      {"UDP before busier TCP",
       {gamingServer("tcp", 27015, 10, 5), gamingServer("udp", 27016, 3, 5)},
       27016},
      {"equal events: more replies",
       {gamingServer("udp", 3000, 4, 2), gamingServer("udp", 3001, 4, 9)},
       3001},
      {"web port never", {gamingServer("udp", 443, 99, 99), gamingServer("tcp", 9000, 0, 1)}, 9000},
      {"only web ports",
       {gamingServer("udp", 8080, 5, 5), gamingServer("tcp", 8443, 5, 5)},
       std::nullopt},
      {"nobody answered",
       {gamingServer("udp", 3000, 5, 0), gamingServer("tcp", 3001, 5, 0)},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto picked = GamingSessionReport::pickGameServer(c.servers);
    ASSERT_EQ(picked.has_value(), c.pickedPort.has_value());
    // The assertion above has matched both sides, so a pick here means the expected port is set
    // too.
    if (picked) {
      EXPECT_EQ(picked->port, *c.pickedPort);
    }
  }
}

TEST(GamingSessionReportServers, DerivedValues) {
  auto server = gamingServer("udp", 3074, 0, 3);
  server.averageLatencyMs = 20;
  // Without a timeline the average stands in for the latest and the highest latency.
  EXPECT_EQ(server.latestLatencyMs(), 20);
  EXPECT_EQ(server.maxLatencyMs(), 20);
  EXPECT_EQ(server.spikeCount(), 0);
  // The stored average of 20 sets the spike limit at 40, so only 41 counts. An average taken from
  // these points would be 30.25 and leave no spike at all.
  server.timeline = {{1, 18, 0, 0}, {2, 40, 0, 0}, {3, 41, 0, 0}, {4, 22, 0, 0}};
  EXPECT_EQ(server.latestLatencyMs(), 22);
  EXPECT_EQ(server.maxLatencyMs(), 41);
  EXPECT_EQ(server.spikeCount(), 1) << "exactly twice the average is no spike";
  EXPECT_EQ(server.display(), "203.0.113.74:3074");
  // An IPv6 address needs brackets, or its own colons would run into the one before the port.
  server.address = "2001:db8::7";
  EXPECT_EQ(server.display(), "[2001:db8::7]:3074");
}

TEST(GamingSessionReportJson, RoundTripsFieldByField) {
  GamingSessionReport report;
  report.gameId = "cs2";
  report.gameName = "Counter-Strike 2";
  report.startedAt = DateTime::local(kSessionStart + std::chrono::microseconds(123'456));
  // Seven microseconds need their leading zeros: written as ".7" they would read back as 700,000.
  report.endedAt = DateTime::local(kSessionStart + seconds(3600) + std::chrono::microseconds(7));
  report.profileUsed = "custom";
  report.avgLatencyMs = 21.5;
  report.minLatencyMs = 12;
  report.maxLatencyMs = 90.25;
  report.p95LatencyMs = 60;
  report.avgJitterMs = 2.5;
  report.totalPacketLossPercent = 0.3;
  report.packetLossEvents = 2;
  report.latencySpikeCount = 3;
  report.processesSuspended = 4;
  report.connectionGrade = "B";
  report.pingTimeline = {{5, 20, 1, 0}, {10, 22.5, 1.5, 5}};
  auto server = gamingServer("udp", 27015, 12, 8);
  server.method = "nearHop";
  server.hopAddress = "198.51.100.1";
  server.averageLatencyMs = 30.5;
  server.bestLatencyMs = 25;
  server.timeline = {{3, 31, 0, 0}};
  // The second server has no packet events and no timeline. Both keys are left out of the JSON,
  // and the final comparison shows that missing keys read back as 0 and empty.
  report.servers = {server, gamingServer("tcp", 443, 0, 2)};
  report.stall = SessionStallSummary{StallLocus::ispGateway, 120, 14, 380};

  const Json json = report.toJson();
  const std::string started = json["startedAt"].get<std::string>();
  EXPECT_TRUE(started.ends_with(".123456")) << started << ": microseconds kept, no zone suffix";
  EXPECT_FALSE(json["servers"][1].contains("packetEvents"));
  EXPECT_FALSE(json["servers"][1].contains("timeline"));
  // Going through text also covers how numbers are written. The fallback time differs from both
  // stored times, so using it by mistake would break the equality.
  const auto back = GamingSessionReport::fromJson(Json::parse(json.dump()), DateTime::local({}));
  EXPECT_EQ(back, report);
}

// Missing keys take defaults, and a missing start takes the time passed in. A wrong type in a main
// field throws, while the stall is lenient: an unknown locus drops it whole, a bad worstMs drops
// just that value.
TEST(GamingSessionReportJson, ReadingRules) {
  const DateTime now = DateTime::local(kSessionStart);
  const auto minimal = GamingSessionReport::fromJson(Json::object(), now);
  EXPECT_EQ(minimal.startedAt, now);
  EXPECT_EQ(minimal.profileUsed, "gaming");
  EXPECT_EQ(minimal.connectionGrade, "F");
  EXPECT_TRUE(minimal.servers.empty());
  EXPECT_FALSE(minimal.stall);

  const auto truncated = GamingSessionReport::fromJson(
      Json{{"packetLossEvents", 2.9},
           {"stall", {{"locus", "upstairs"}, {"rounds", 3}, {"stalledRounds", 1}}}},
      now);
  EXPECT_EQ(truncated.packetLossEvents, 2);
  EXPECT_FALSE(truncated.stall) << "an unknown locus reads as none";
  const auto noWorst = GamingSessionReport::fromJson(
      Json{
          {"stall", {{"locus", "beyond"}, {"rounds", 40}, {"stalledRounds", 2}, {"worstMs", "x"}}}},
      now);
  ASSERT_TRUE(noWorst.stall);
  EXPECT_FALSE(noWorst.stall->worstMs);

  const std::vector<Json> broken{
      Json{{"avgLatencyMs", "fast"}},
      Json{{"startedAt", "yesterday"}},
      Json{{"startedAt", 5}},
      Json{{"pingTimeline", Json::array({1, 2})}},
      Json{{"servers", Json::array({Json{{"port", "27015"}}})}},
      Json::array(),
  };
  for (const auto& value : broken) {
    // Only this exception type passes, so an error raised by the JSON library has to reach the
    // caller as a SessionRecordError.
    EXPECT_THROW(GamingSessionReport::fromJson(value, now), SessionRecordError) << value.dump();
  }
}

}  // namespace
}  // namespace lanternwick
