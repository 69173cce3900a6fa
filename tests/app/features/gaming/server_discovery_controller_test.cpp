// A gaming session end to end with server discovery: a process list that starts and ends a game,
// a connection table that names its servers, a UDP capture that finds more, scripted pings and
// hop replies, and a manual clock.
#include "app/features/gaming/server_discovery_controller.h"
#include "app/features/gaming/gaming_controller.h"

#include "support/run_task.h"
#include "support/scripted_command_runner.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tests/app/features/gaming/counted_background.h"
#include "tests/app/features/gaming/scripted_icmp_echo.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// Holds the runner in a base of its own. Bases are built in the order they are listed, so the
// runner exists before WindowsProcessLister's constructor receives it; as a plain member it would
// be built after that base.
struct ServersListerRunner {
  test::ScriptedCommandRunner runner;
};

class ServersProcessList final : private ServersListerRunner, public WindowsProcessLister {
 public:
  ServersProcessList() : WindowsProcessLister(runner) {}
  // Copies running on each poll, so a test starts a game by assigning one entry and ends it by
  // assigning an empty list.
  QCoro::Task<std::vector<RunningProcess>> list() override {
    std::vector<RunningProcess> now = running;
    co_return now;
  }
  // No command line is given, so the game has to be recognized from its process entry alone.
  QCoro::Task<std::optional<std::string>> commandLineFor(std::int64_t) override {
    co_return std::nullopt;
  }
  std::vector<RunningProcess> running;
};

// Answers the session's own latency ping with 15 ms, which keeps it apart from the 23 ms scripted
// for the server probes. Each echo also moves the shared manual clock on by one second, so session
// time passes with the pings and not with real time.
class ServersEcho final : public EchoProbe {
 public:
  explicit ServersEcho(ManualClock& clock) : clock_(clock) {}
  QCoro::Task<EchoResult> probe(std::string) override {
    clock_.advance(1s);
    co_return EchoResult{EchoOutcome::success, 15};
  }

 private:
  ManualClock& clock_;
};

// Plays the connection table of the game's process.
class ServersTable final : public GameEndpointEnumerator {
 public:
  QCoro::Task<GameSocketSnapshot> snapshotFor(std::int64_t processId) override {
    // Counted before the id is looked at, so a read for another process shows up too; such a read
    // gets an empty snapshot.
    ++reads;
    GameSocketSnapshot snapshot = processId == 4242 ? table : GameSocketSnapshot{};
    co_return snapshot;
  }
  GameSocketSnapshot table;
  int reads = 0;
};

// Plays the elevated capture: five peers, busiest first.
class ServersCapture final : public WindowsUdpDiscovery {
 public:
  explicit ServersCapture(DesktopCommandRunner& runner) : WindowsUdpDiscovery(runner, {}, true) {}
  // Replaces the whole capture, so no command is run through the runner. The throw makes a capture
  // of the wrong process fail loudly instead of returning another game's peers.
  QCoro::Task<WindowsUdpDiscoveryResult> capture(std::int64_t processId) override {
    ++captures;
    if (processId != 4242) throw std::logic_error("wrong process");
    WindowsUdpDiscoveryResult result = found;
    co_return result;
  }
  WindowsUdpDiscoveryResult found;
  int captures = 0;
};

// Lets the event loop run for a while.
void serversPause(std::chrono::milliseconds span) {
  // The condition never holds, so waitUntil runs for the full span. Tests use this before
  // asserting that something did not happen.
  test::waitUntil([] { return false; }, span);
}

GameEndpoint serversUdp(const std::string& address, int port) {
  return GameEndpoint{address, port, EndpointProtocol::udp};
}

// Wires the real gaming and discovery controllers over the played parts. Members are built in the
// order they are declared, not in the order of the initializer list, and many take earlier ones in
// their constructors, so a new member has to be declared after everything it is given.
struct ServersBed {
  ServersBed()
      : clock(std::chrono::system_clock::time_point(1'900'000'000s)),
        echo(clock),
        ping(echo, clock, 10ms, "192.0.2.1"),
        detection(lister, 20ms),
        sessions(clock),
        consent(temp.path(), clock),
        discovery(consent, &table, 50ms),
        capture(captureRunner),
        probes(icmp, tcp, nullptr, clock, {}, 40ms),
        gaming(detection, sessions, ping, consent, lister, clock, host()),
        servers(&discovery, capture, probes, consent, serversHost(), 30ms, 10s) {
    // The controllers need each other: gaming gets a pointer to servers, and servers asks gaming
    // through its host callbacks. The link is therefore made here, once both exist.
    gaming.attachServerDiscovery(&servers);
  }

  GamingHost host() {
    GamingHost h;
    h.notify = [] {};
    // Keeps the last properties per event name; a second event with the same name replaces the
    // first.
    h.event = [this](std::string name, Json properties) { events[name] = std::move(properties); };
    h.mayShareGamePorts = [] { return true; };
    // The count in running covers work started in the background, so a test can wait for zero
    // before it reads results.
    h.startBackground = gaming_test::countedBackground(running);
    return h;
  }

  ServerDiscoveryHost serversHost() {
    ServerDiscoveryHost h;
    h.notify = [] {};
    // Gives an id only while a session is active and its game is known, 4242 in these tests;
    // otherwise discovery has no process to look at.
    h.sessionProcessId = [this]() -> std::optional<std::int64_t> {
      if (!gaming.isGameSessionActive() || !gaming.currentGame()) return std::nullopt;
      return gaming.currentGame()->processId;
    };
    h.consentGranted = [this] { return gaming.consent() == GameEndpointConsent::granted; };
    h.onWindows = [] { return true; };
    // Read at each call, so a test can change elevated after the bed is built. Consent above is
    // looked up the same way.
    h.elevated = [this] { return elevated; };
    h.mayCollectPorts = [] { return true; };
    return h;
  }

  // Lists what is being probed as address:port, in the order the probe service keeps, which the
  // tests compare exactly.
  std::vector<std::string> targets() const {
    std::vector<std::string> list;
    for (const auto& summary : probes.summaries()) list.push_back(summary.endpoint.display());
    return list;
  }

  test::TempDir temp;
  ManualClock clock;
  ServersEcho echo;
  PingMonitorService ping;
  ServersProcessList lister;
  GameDetectionService detection;
  GamingSessionService sessions;
  FileGameEndpointConsentStore consent;
  ServersTable table;
  GameEndpointDiscoveryService discovery;
  test::ScriptedCommandRunner captureRunner;
  ServersCapture capture;
  test::ScriptedIcmpEcho icmp;
  SocketTcpConnectProbe tcp;
  GameServerProbeService probes;
  std::map<std::string, Json> events;
  int running = 0;
  bool elevated = true;
  GamingController gaming;
  ServerDiscoveryController servers;
};

TEST(ServerDiscovery, ASessionFindsProbesAndReportsItsServers) {
  ServersBed bed;
  // Consent comes before detection starts, so discovery may run from the first moment of the
  // session.
  test::runTask(bed.gaming.setConsent(true));
  bed.table.table.endpoints = {serversUdp("185.34.106.17", 3074),
                               serversUdp("155.133.248.34", 27019)};
  bed.table.table.localPorts = {{EndpointProtocol::udp, 3074}, {EndpointProtocol::tcp, 27015}};
  const std::vector<GameEndpoint> peers{serversUdp("155.133.248.34", 27019),
                                        serversUdp("8.8.4.4", 9000), serversUdp("9.9.9.9", 9001),
                                        serversUdp("1.0.0.1", 9002), serversUdp("8.8.8.8", 9003)};
  bed.capture.found.endpoints = peers;
  for (int i = 0; i < 5; ++i)
    bed.capture.found.events[peers[static_cast<std::size_t>(i)]] = 500 - i * 100;
  // Every echo answers in 23 ms.
  for (int i = 0; i < 400; ++i) bed.icmp.then(test::echoReply(23));

  // The id has to be the 4242 that ServersTable and ServersCapture answer for.
  bed.lister.running = {{"cs2", 4242}};
  bed.gaming.startGameDetection();
  ASSERT_TRUE(
      test::waitUntil([&] { return bed.capture.captures >= 1 && bed.targets().size() == 4; }, 10s))
      << bed.targets().size();
  // The capture's three busiest join the table's two; the server found by both is probed once.
  // Servers probed before the capture keep their place and history.
  EXPECT_EQ(bed.targets(), (std::vector<std::string>{"155.133.248.34:27019", "185.34.106.17:3074",
                                                     "8.8.4.4:9000", "9.9.9.9:9001"}));
  // Waits until the last server listed has a reply as well, because the session event checked
  // below expects all four to have replied.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        return bed.servers.summaries().size() == 4 && bed.servers.summaries().back().replies > 0;
      },
      10s));
  EXPECT_EQ(bed.servers.observedLocalPorts().size(), 2u);
  ASSERT_TRUE(test::waitUntil([&] { return bed.sessions.pointCount() >= 3; }, 10s));

  bed.lister.running = {};
  ASSERT_TRUE(test::waitUntil([&] { return !bed.gaming.isGameSessionActive(); }, 10s));
  // Background work can outlast the session, so the report and the events are read once the count
  // is back to zero.
  ASSERT_TRUE(test::waitUntil([&] { return bed.running == 0; }, 10s));

  ASSERT_TRUE(bed.gaming.lastSessionReport());
  const auto& report = *bed.gaming.lastSessionReport();
  ASSERT_EQ(report.servers.size(), 4u);
  EXPECT_EQ(report.servers[0].packetEvents, 500);
  EXPECT_EQ(report.servers[1].packetEvents, 0);  // seen in the table only
  EXPECT_EQ(report.servers[3].packetEvents, 300);
  EXPECT_DOUBLE_EQ(report.servers[0].averageLatencyMs, 23);
  ASSERT_TRUE(report.gameServer());
  EXPECT_EQ(report.gameServer()->address, "155.133.248.34");
  // The whole object is compared, so the event must carry these counts and nothing else; an
  // address added to it would fail here.
  EXPECT_EQ(bed.events["game_server.session"],
            (Json{{"servers", 4}, {"tcp", 0}, {"udp", 4}, {"replied", 4}}));
  EXPECT_EQ(bed.events["game_ports.observed"]["udpPorts"], Json::array({3074}));
  EXPECT_EQ(bed.events["game_ports.observed"]["tcpPorts"], Json::array({27015}));
  // Discovery stopped with the session and forgot everything.
  EXPECT_TRUE(bed.servers.summaries().empty());
  EXPECT_TRUE(bed.servers.observedLocalPorts().empty());
  EXPECT_TRUE(bed.probes.summaries().empty());
  EXPECT_FALSE(bed.probes.isRunning());
}

TEST(ServerDiscovery, AGameThatExitsBeforeDetectionNoticesKeepsItsServersInTheReport) {
  ServersBed bed;
  // Without elevation no capture adds peers, which leaves the table as the one source of servers.
  bed.elevated = false;
  test::runTask(bed.gaming.setConsent(true));
  bed.table.table.endpoints = {serversUdp("185.34.106.17", 3074)};
  for (int i = 0; i < 400; ++i) bed.icmp.then(test::echoReply(23));
  bed.lister.running = {{"cs2", 4242}};
  bed.gaming.startGameDetection();
  ASSERT_TRUE(test::waitUntil(
      [&] {
        return !bed.servers.summaries().empty() && bed.servers.summaries().front().replies > 0;
      },
      10s));
  ASSERT_TRUE(test::waitUntil([&] { return bed.sessions.pointCount() >= 1; }, 10s));

  // The process is gone from the table first (its rows went with it), the process list after.
  bed.table.table = GameSocketSnapshot{};
  // The count rises when a read begins, so the first new read may not have been handled yet. A
  // second one shows that an empty table has gone through discovery before the targets are
  // checked.
  const int reads = bed.table.reads;
  ASSERT_TRUE(test::waitUntil([&] { return bed.table.reads >= reads + 2; }, 10s));
  EXPECT_EQ(bed.targets(), std::vector<std::string>{"185.34.106.17:3074"});
  bed.lister.running = {};
  ASSERT_TRUE(
      test::waitUntil([&] { return !bed.gaming.isGameSessionActive() && bed.running == 0; }, 10s));
  ASSERT_TRUE(bed.gaming.lastSessionReport());
  ASSERT_TRUE(bed.gaming.lastSessionReport()->gameServer());
  EXPECT_EQ(bed.gaming.lastSessionReport()->gameServer()->display(), "185.34.106.17:3074");
}

TEST(ServerDiscovery, ConsentAndRightsDecideWhatRuns) {
  ServersBed bed;
  bed.elevated = false;
  bed.table.table.endpoints = {serversUdp("185.34.106.17", 3074)};
  // A peer the table does not have: if a capture ran without rights, it would appear as a second
  // target.
  bed.capture.found.endpoints = {serversUdp("8.8.4.4", 9000)};
  for (int i = 0; i < 400; ++i) bed.icmp.then(test::echoReply(23));
  bed.lister.running = {{"cs2", 4242}};
  bed.gaming.startGameDetection();
  // The session has to be running first; otherwise the missing table reads could be due to there
  // being no game rather than no consent.
  ASSERT_TRUE(test::waitUntil(
      [&] { return bed.gaming.isGameSessionActive() && bed.sessions.active(); }, 10s));
  // No consent: no table read, nothing probed.
  serversPause(150ms);
  EXPECT_EQ(bed.table.reads, 0);
  EXPECT_TRUE(bed.targets().empty());

  // Granting during the session starts discovery; without administrator rights no capture runs.
  test::runTask(bed.gaming.setConsent(true));
  ASSERT_TRUE(test::waitUntil([&] { return bed.targets().size() == 1; }, 10s));
  serversPause(150ms);
  EXPECT_EQ(bed.capture.captures, 0);
  ASSERT_TRUE(test::waitUntil([&] { return !bed.servers.summaries().empty(); }, 10s));

  // Denying stops discovery and probing at once and empties what the screens show.
  test::runTask(bed.gaming.setConsent(false));
  // Checked without waiting, so everything must be emptied by the time setConsent returns.
  EXPECT_TRUE(bed.servers.summaries().empty());
  EXPECT_TRUE(bed.servers.gameEndpoints().empty());
  EXPECT_TRUE(bed.probes.summaries().empty());
  // Compares counts across a pause of three 50 ms discovery intervals, so a poll that was still
  // scheduled would show up.
  const int reads = bed.table.reads;
  serversPause(150ms);
  EXPECT_EQ(bed.table.reads, reads);
  bed.lister.running = {};
  ASSERT_TRUE(
      test::waitUntil([&] { return !bed.gaming.isGameSessionActive() && bed.running == 0; }, 10s));
}

}  // namespace
}  // namespace lanternwick
