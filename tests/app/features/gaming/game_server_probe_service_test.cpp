/*
 * Checks how the probe service chooses a way to time each game server and what it records, with
 * echoes, connects and hop replies scripted and time kept on a manual clock. Each round() probes
 * the targets. Three lost echoes in a row move a TCP server to timed connects, and make the
 * service walk the path to an IPv4 UDP server, TTL by TTL, to time the last public hop instead; if
 * the walk finds none, the server stays on ICMP. The walk tests read the TTLs and the number of
 * sends from the scripted hop probe. The final test uses real sockets on loopback.
 */
#include "app/features/gaming/game_server_probe_service.h"

#include "support/run_task.h"
#include "tests/app/features/gaming/scripted_icmp_echo.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// A hop probe that answers by TTL from a table (none: silent) and moves the manual clock by the
// time each probe takes.
class ScriptedHops final : public NativeHopProbe {
 public:
  explicit ScriptedHops(ManualClock& clock) : clock_(clock) {}
  std::string backendName() const override { return "scripted"; }
  QCoro::Task<bool> available() override {
    ++availabilityAsked;
    co_return true;
  }
  QCoro::Task<HopReply> probe(std::string, std::chrono::milliseconds timeout, int ttl) override {
    ++sent;
    ttls.push_back(ttl);
    // Runs before the reply is chosen, so a test can change the targets while a walk is waiting
    // for this very probe.
    if (onProbe) onProbe(ttl);
    const auto found = byTtl.find(ttl);
    if (found == byTtl.end()) {
      clock_.advance(silentCost.value_or(timeout));
      co_return HopReply::timeout();
    }
    // The clock moves a fixed 20 ms whatever round trip the reply reports, so the latency in a
    // summary must come from rttMs and not from the clock.
    clock_.advance(20ms);
    co_return found->second;
  }
  // Time exceeded is the default because that is what a router on the way answers when the TTL
  // runs out there.
  static HopReply from(std::string address, double ms,
                       HopReplyKind kind = HopReplyKind::timeExceeded) {
    HopReply reply;
    reply.kind = kind;
    reply.address = std::move(address);
    reply.rttMs = ms;
    return reply;
  }
  std::map<int, HopReply> byTtl;
  // What a silent hop costs; its time-out when unset (a failing send returns at once).
  std::optional<std::chrono::milliseconds> silentCost;
  std::vector<int> ttls;
  std::function<void(int ttl)> onProbe;
  int sent = 0;
  int availabilityAsked = 0;

 private:
  ManualClock& clock_;
};

// Each connect succeeds with the same time, so a TCP server that has switched method gains a
// sample in each round.
class ScriptedConnect final : public TcpConnectProbe {
 public:
  QCoro::Task<std::optional<double>> connectMs(std::string, int,
                                               std::chrono::milliseconds) override {
    ++connects;
    co_return 31.5;
  }
  int connects = 0;
};

using test::echoLost;
using test::echoReply;

struct ProbeBed {
  ProbeBed()
      : clock(std::chrono::system_clock::time_point(1'900'000'000s)),
        hops(std::make_shared<ScriptedHops>(clock)),
        service(icmp, connect, hops, clock,
                [this](const std::string& why) { errors.push_back(why); }) {
    service.addProbeListener([this](const GameServerProbe& probe) { heard.push_back(probe); });
  }
  // Each round is awaited to its end, including a walk it starts, so the hop counts are final when
  // this returns.
  void rounds(int count) {
    for (int i = 0; i < count; ++i) test::runTask(service.round());
  }
  GameServerProbeSummary summaryOf(const GameEndpoint& endpoint) {
    for (const auto& s : service.summaries()) {
      if (s.endpoint == endpoint) return s;
    }
    // Marks the test as failed but lets it go on with a default summary, since a fatal assertion
    // cannot be used in a function that returns a value.
    ADD_FAILURE() << "no summary for " << endpoint.toString();
    return {};
  }
  ManualClock clock;
  test::ScriptedIcmpEcho icmp;
  ScriptedConnect connect;
  std::shared_ptr<ScriptedHops> hops;
  std::vector<std::string> errors;
  std::vector<GameServerProbe> heard;
  // Declared last because members are initialised in this order and the service is given the ones
  // above. It is also destroyed first, before the lists its callbacks write to.
  GameServerProbeService service;
};

const GameEndpoint kTcpServer{"8.8.8.8", 443, EndpointProtocol::tcp};
const GameEndpoint kUdpServer{"9.9.9.9", 3074, EndpointProtocol::udp};
const GameEndpoint kUdpV6{"2606:4700::1", 3074, EndpointProtocol::udp};

// In the first case the fourth round already connects, and its one sample shows that the switch
// starts the counts afresh. In the second the longest run of losses is two, so the method stays
// and all five samples count. In the third five losses change nothing, because the walk is for
// IPv4 only.
TEST(GameServerProbeService, SwitchesMethodAfterThreeLostEchoesInARow) {
  struct Case {
    const char* name;
    GameEndpoint endpoint;
    std::vector<bool> echoes;  // true: answered
    ProbeMethod method;
    int samples;
  };
  const std::vector<Case> cases{
      {"tcp after three losses",
       kTcpServer,
       {false, false, false, true},
       ProbeMethod::tcpConnect,
       1},
      {"a success resets the count",
       kTcpServer,
       {false, false, true, false, false},
       ProbeMethod::icmp,
       5},
      {"ipv6 udp never walks", kUdpV6, {false, false, false, false, false}, ProbeMethod::icmp, 5},
  };
  for (const auto& c : cases) {
    ProbeBed bed;
    for (bool answered : c.echoes) bed.icmp.then(answered ? echoReply(18) : echoLost());
    bed.service.setTargets({c.endpoint});
    bed.rounds(static_cast<int>(c.echoes.size()));
    const auto summary = bed.summaryOf(c.endpoint);
    EXPECT_EQ(summary.method, c.method) << c.name;
    EXPECT_EQ(summary.samples, c.samples) << c.name;
    EXPECT_EQ(bed.hops->sent, 0) << c.name;
    // The listener hears one probe for each round, the lost ones and the one that brings the
    // switch included.
    EXPECT_EQ(bed.heard.size(), c.echoes.size()) << c.name;
  }
}

TEST(GameServerProbeService, AUdpServerIsTimedAtTheLastPublicHopFoundOnce) {
  ProbeBed bed;
  // Home router and carrier NAT hops are not public; 4 and 6 are; 3, 5 and 7 onward stay silent,
  // each costing its three 1 s waits.
  bed.hops->byTtl = {{1, ScriptedHops::from("192.168.1.1", 1)},
                     {2, ScriptedHops::from("100.64.0.1", 5)},
                     {4, ScriptedHops::from("62.155.1.1", 9)},
                     {6, ScriptedHops::from("80.81.192.5", 14)}};
  for (int i = 0; i < 3; ++i) bed.icmp.then(echoLost());
  bed.service.setTargets({kUdpServer});
  bed.rounds(3);
  auto summary = bed.summaryOf(kUdpServer);
  ASSERT_EQ(summary.method, ProbeMethod::nearHop);
  EXPECT_EQ(summary.hopAddress, "80.81.192.5");
  // The three lost echoes do not carry over: the statistics start again with the new method.
  EXPECT_EQ(summary.samples, 0);
  // The walk stopped after five silent hops past the last public one: 7 to 11, each tried 3 times.
  EXPECT_EQ(bed.hops->ttls.back(), 11);
  EXPECT_EQ(bed.hops->availabilityAsked, 1);

  bed.rounds(2);
  summary = bed.summaryOf(kUdpServer);
  EXPECT_EQ(summary.samples, 2);
  EXPECT_EQ(summary.replies, 2);
  // Both replies come from the hop at TTL 6, scripted with 14 ms.
  EXPECT_DOUBLE_EQ(summary.avgLatencyMs, 14);
  // Timing the hop means sending with its own TTL, so the last TTL used is 6 and no new walk has
  // begun.
  EXPECT_EQ(bed.hops->ttls.back(), 6);
}

TEST(GameServerProbeService, AWalkThatFindsNothingIsNeverRepeated) {
  // Every hop silent: all 30 TTLs are asked three times each, then never again.
  ProbeBed bed;
  // Five losses are scripted although three start the walk, because the server stays on ICMP and
  // the two later rounds take an echo each.
  for (int i = 0; i < 5; ++i) bed.icmp.then(echoLost());
  bed.service.setTargets({kUdpServer});
  bed.rounds(3);
  EXPECT_EQ(bed.summaryOf(kUdpServer).method, ProbeMethod::icmp);
  EXPECT_EQ(bed.hops->sent, 90);
  bed.rounds(2);
  EXPECT_EQ(bed.hops->sent, 90) << "a second walk started";
}

// Silent hops cost what they cost on a real line (three 1 s waits each, on the manual clock) and
// still never end the walk before a public hop answered.
TEST(GameServerProbeService, SilentHopsDoNotUseUpTheWalk) {
  struct Case {
    const char* name;
    std::map<int, HopReply> byTtl;
    std::optional<std::string> hop;  // none: stays on ICMP
    // The TTL of the walk's last probe. It is 30 at most, and five above the last public hop when
    // only silence follows that hop.
    int lastTtl;
    // The sums follow the path: an answering hop costs one probe, a silent one three. 1 + 9 + 2 +
    // 15 is TTL 1 answering, 2 to 4 silent, 5 and 6 answering and 7 to 11 silent. 1 + 60 + 1 + 15
    // is TTL 1, then 2 to 21 silent, 22 answering and 23 to 27 silent.
    int sent;
  };
  const auto home = ScriptedHops::from("192.168.1.1", 1);
  const std::vector<Case> cases{
      {"three silent hops behind the home router",
       {{1, home},
        {5, ScriptedHops::from("62.155.1.1", 9)},
        {6, ScriptedHops::from("80.81.192.5", 14)}},
       "80.81.192.5",
       11,
       1 + 9 + 2 + 15},
      {"the server's own answer ends it",
       {{1, home},
        {5, ScriptedHops::from("80.81.192.5", 14)},
        {6, ScriptedHops::from("9.9.9.9", 20, HopReplyKind::echoReply)}},
       "9.9.9.9",
       6,
       1 + 9 + 2},
      {"a public hop after twenty silent ones",
       {{1, home}, {22, ScriptedHops::from("80.81.192.5", 30)}},
       "80.81.192.5",
       27,
       1 + 60 + 1 + 15},
      {"a public hop at the last TTL",
       {{30, ScriptedHops::from("80.81.192.5", 30)}},
       "80.81.192.5",
       30,
       87 + 1},
      {"five silent hops past a public one end it",
       {{1, home}, {2, ScriptedHops::from("62.155.1.1", 9)}},
       "62.155.1.1",
       7,
       2 + 15},
      {"unreachable ends it",
       {{1, home}, {2, ScriptedHops::from("80.81.192.5", 9, HopReplyKind::unreachable)}},
       "80.81.192.5",
       2,
       2},
      {"only home hops answer", {{1, home}}, std::nullopt, 30, 1 + 87},
  };
  for (const auto& c : cases) {
    ProbeBed bed;
    bed.hops->byTtl = c.byTtl;
    for (int i = 0; i < 3; ++i) bed.icmp.then(echoLost());
    bed.service.setTargets({kUdpServer});
    bed.rounds(3);
    const auto summary = bed.summaryOf(kUdpServer);
    EXPECT_EQ(summary.method, c.hop ? ProbeMethod::nearHop : ProbeMethod::icmp) << c.name;
    // Both sides are optional, so a walk without a public hop must leave the address unset.
    EXPECT_EQ(summary.hopAddress, c.hop) << c.name;
    ASSERT_FALSE(bed.hops->ttls.empty()) << c.name;
    EXPECT_EQ(bed.hops->ttls.back(), c.lastTtl) << c.name;
    EXPECT_EQ(bed.hops->sent, c.sent) << c.name;
  }
}

// TTL 1 answers, 2 and 3 are silent and tried three times each, and the first try at 4 empties the
// targets. That probe still finishes but is not repeated, which makes 1 + 3 + 3 + 1 = 8.
TEST(GameServerProbeService, AWalkEndsWhenItsServerIsNoLongerATarget) {
  ProbeBed bed;
  bed.hops->byTtl = {{1, ScriptedHops::from("192.168.1.1", 1)}};
  bed.hops->onProbe = [&](int ttl) {
    if (ttl == 4) bed.service.setTargets({});
  };
  for (int i = 0; i < 3; ++i) bed.icmp.then(echoLost());
  bed.service.setTargets({kUdpServer});
  bed.rounds(3);
  EXPECT_EQ(bed.hops->ttls.back(), 4);
  EXPECT_EQ(bed.hops->sent, 1 + 3 + 3 + 1);
  // The walk was still running when its server was dropped; its end must not bring the summary
  // back.
  EXPECT_TRUE(bed.service.summaries().empty());
  EXPECT_FALSE(bed.service.roundRunning());
}

TEST(GameServerProbeService, RecordsKeepTheirBoundsAndTargetsKeepTheirHistory) {
  ProbeBed bed;
  bed.service.setTargets({kTcpServer, kUdpServer});
  // Each round takes two echoes in target order, an answer for the TCP server and a loss for the
  // UDP one. The pairing holds for all rounds because no hop answers the UDP server's walk, so it
  // stays on ICMP and goes on taking its echo.
  for (int i = 0; i < 725; ++i) {
    bed.icmp.then(echoReply(10 + i % 7));
    bed.icmp.then(echoLost());
  }
  bed.rounds(725);
  auto tcp = bed.summaryOf(kTcpServer);
  // Only the list of single probes is bounded; the counters and the minimum cover all 725 rounds.
  EXPECT_EQ(tcp.probes.size(), GameServerProbeService::kMaxProbes);
  EXPECT_EQ(tcp.samples, 725);
  EXPECT_DOUBLE_EQ(tcp.minLatencyMs, 10);
  const auto udp = bed.summaryOf(kUdpServer);
  EXPECT_EQ(udp.replies, 0);
  // Without any reply the latencies stay 0, so a reader has to look at replies before using them.
  EXPECT_EQ(udp.minLatencyMs, 0);
  EXPECT_EQ(udp.avgLatencyMs, 0);

  // Another order keeps the first order and the history; an empty list forgets everything.
  bed.service.setTargets({kUdpServer, kTcpServer});
  EXPECT_EQ(bed.service.summaries().front().endpoint, kTcpServer);
  EXPECT_EQ(bed.summaryOf(kTcpServer).samples, 725);
  bed.service.setTargets({});
  EXPECT_TRUE(bed.service.summaries().empty());
  EXPECT_TRUE(bed.errors.empty());
}

// A round that meets an error logs it and leaves the service ready for the next round.
class ThrowingConnect final : public TcpConnectProbe {
 public:
  QCoro::Task<std::optional<double>> connectMs(std::string, int,
                                               std::chrono::milliseconds) override {
    throw std::runtime_error("socket layer broke");
    // Never reached, but a co_return is what makes this function a coroutine. The exception is
    // thereby stored in the task and thrown where the service awaits it, not out of the call
    // itself.
    co_return std::nullopt;
  }
};

TEST(GameServerProbeService, AnErrorInARoundIsCaughtAndLogged) {
  ManualClock clock(std::chrono::system_clock::time_point(1'900'000'000s));
  test::ScriptedIcmpEcho icmp;
  ThrowingConnect connect;
  std::vector<std::string> errors;
  // No hop probe is passed: a TCP server switches to connects and never needs a walk.
  GameServerProbeService service(icmp, connect, nullptr, clock,
                                 [&](const std::string& why) { errors.push_back(why); });
  service.setTargets({kTcpServer});
  for (int i = 0; i < 4; ++i) test::runTask(service.round());
  // One error in four rounds: the first three pass on echoes, and only the fourth reaches the
  // connect that throws.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("socket layer broke"), std::string::npos);
  EXPECT_FALSE(service.roundRunning());
}

TEST(SocketTcpConnectProbe, TimesAConnectionOnLoopbackAndNothingWhenRefused) {
  QTcpServer server;
  // Without a port argument the system picks a free one, so parallel runs do not collide.
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  SocketTcpConnectProbe probe;
  const auto ms = test::runTask(probe.connectMs("127.0.0.1", server.serverPort(), 2s));
  ASSERT_TRUE(ms.has_value());
  EXPECT_GE(*ms, 0);
  // Read before close(), since a server that no longer listens reports port 0.
  const quint16 port = server.serverPort();
  server.close();
  // The port has just been released, so loopback refuses the connection, and a refusal gives no
  // time at all.
  EXPECT_FALSE(test::runTask(probe.connectMs("127.0.0.1", port, 2s)).has_value());
}

}  // namespace
}  // namespace lanternwick
