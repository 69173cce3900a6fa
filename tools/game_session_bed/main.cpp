// One gaming session on the bed (bench/game_session_bed), inside the client's namespace: the real
// game detection, session recording with its stall check, endpoint discovery and game-server
// probing, over a Linux process list and socket table of its own. Three modes:
//   --serve-game PORT        the game server: answers every datagram on PORT
//   --play-game ADDR:PORT    the game: a connected UDP socket, one datagram every 50 ms
//   (none)                   the session: waits for the game, follows it until it ends and
//                            prints the session report as one JSON line
#include "app/core/background_work.h"
#include "app/core/clock.h"
#include "app/features/diagnostics/darwin_icmp_probe.h"
#include "app/features/diagnostics/icmp_probe.h"
#include "app/features/diagnostics/native_hop_probe.h"
#include "app/features/gaming/game_detection_service.h"
#include "app/features/gaming/game_endpoint_consent.h"
#include "app/features/gaming/game_endpoint_discovery_service.h"
#include "app/features/gaming/game_server_probe_service.h"
#include "app/features/gaming/gaming_controller.h"
#include "app/features/gaming/gaming_session_service.h"
#include "app/features/gaming/server_discovery_controller.h"
#include "app/features/gaming/windows_udp_discovery.h"
#include "app/features/monitoring/echo_probe.h"
#include "app/features/monitoring/ping_monitor_service.h"
#include "app/features/traffic_control/procfs_process_lister.h"
#include "app/platform/process_desktop_command_runner.h"
#include "tools/game_session_bed/proc_endpoint_enumerator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>
#include <filesystem>
#include <iostream>

using namespace lanternwick;

namespace {

// The probing's echo step through the Linux ping ("ping -n -c 1 -W 2 <address>"), whose
// "time=0.105 ms" the ping tool's parser reads as it reads Windows'.
class LinuxPingEcho final : public IcmpEcho {
 public:
  explicit LinuxPingEcho(DesktopCommandRunner& runner) : runner_(runner) {}
  // Turns one ping run into an outcome. A non-zero exit, which ping gives when no reply came, is a
  // failure; a zero exit without a readable time is unparseable.
  QCoro::Task<IcmpResult> probe(std::string target) override {
    try {
      // One echo is sent and ping stops waiting for its reply after two seconds, well inside the
      // five seconds given to the runner.
      auto run = runner_.run("ping", {"-n", "-c", "1", "-W", "2", std::move(target)},
                             std::chrono::seconds(5));
      const DesktopCommandResult result = co_await std::move(run);
      if (result.exitCode != 0) co_return IcmpResult{IcmpOutcome::failed, 0};
      const auto latency = IcmpProbe::parseLatencyMs(result.stdoutText);
      if (!latency) co_return IcmpResult{IcmpOutcome::unparseable, 0};
      co_return IcmpResult{IcmpOutcome::success, *latency};
    } catch (const DesktopCommandUnavailable&) {
      co_return IcmpResult{IcmpOutcome::unavailable, 0};
    } catch (...) {
      // Other exceptions count as a failed probe too, so none of them reaches the probing that
      // awaits this task.
      co_return IcmpResult{IcmpOutcome::failed, 0};
    }
  }

 private:
  // Not owned: the runner has to outlive this object and its running probes.
  DesktopCommandRunner& runner_;
};

// Echoes datagrams until the process is ended. A port that can't be bound gives exit code 2.
int serveGame(QCoreApplication& app, quint16 port) {
  QUdpSocket socket;
  if (!socket.bind(QHostAddress::AnyIPv4, port)) {
    std::fprintf(stderr, "game server: cannot bind %u\n", port);
    return 2;
  }
  QObject::connect(&socket, &QUdpSocket::readyRead, [&socket] {
    // Reads until the queue is empty, because QUdpSocket doesn't signal again for new datagrams
    // while one is left unread.
    while (socket.hasPendingDatagrams()) {
      const QNetworkDatagram datagram = socket.receiveDatagram();
      // makeReply() swaps sender and receiver, so the same bytes go back to the address and port
      // they came from.
      socket.writeDatagram(datagram.makeReply(datagram.data()));
    }
  });
  // Printed once the port is bound, and flushed because stdout is buffered when it is a pipe: a
  // script can wait for this line before it starts the game.
  std::printf("serving\n");
  std::fflush(stdout);
  return app.exec();
}

int playGame(QCoreApplication& app, const QString& server) {
  const auto colon = server.lastIndexOf(QLatin1Char(':'));
  QUdpSocket socket;
  // Connected, as game clients are: the peer shows in the socket table.
  socket.connectToHost(QHostAddress(server.left(colon)), server.mid(colon + 1).toUShort());
  // The echoes are read and dropped. Left in the queue, they would stop further readyRead signals.
  QObject::connect(&socket, &QUdpSocket::readyRead, [&socket] {
    while (socket.hasPendingDatagrams()) socket.receiveDatagram();
  });
  QTimer tick;
  tick.setInterval(50);
  // At 50 ms a tick this makes 20 datagrams, or 1280 payload bytes, a second.
  const QByteArray payload(64, 'g');
  QObject::connect(&tick, &QTimer::timeout, [&socket, payload] { socket.write(payload); });
  tick.start();
  return app.exec();
}

// Replaces a server's timeline with its number of points, which keeps the report line short.
Json serverJson(const SessionServerSummary& s) {
  Json json = s.toJson();
  json.erase("timeline");
  json["points"] = s.timeline.size();
  return json;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addOption(
      {QStringLiteral("serve-game"), QStringLiteral("game server port"), QStringLiteral("port")});
  parser.addOption(
      {QStringLiteral("play-game"), QStringLiteral("game server"), QStringLiteral("addr:port")});
  parser.addOption({QStringLiteral("ping-target"), QStringLiteral("the ping monitor's target"),
                    QStringLiteral("ip"), QStringLiteral("1.1.1.1")});
  parser.addOption({QStringLiteral("discovery-ms"), QStringLiteral("discovery poll"),
                    QStringLiteral("ms"), QStringLiteral("20000")});
  parser.addOption({QStringLiteral("stall-interval-ms"),
                    QStringLiteral("stall check round interval"), QStringLiteral("ms"),
                    QStringLiteral("2000")});
  parser.addOption({QStringLiteral("wait-s"), QStringLiteral("give up after"), QStringLiteral("s"),
                    QStringLiteral("600")});
  parser.process(app);
  // Both game modes return here, before any of the session's services exist.
  if (parser.isSet(QStringLiteral("serve-game"))) {
    return serveGame(app, parser.value(QStringLiteral("serve-game")).toUShort());
  }
  if (parser.isSet(QStringLiteral("play-game"))) {
    return playGame(app, parser.value(QStringLiteral("play-game")));
  }

  const Clock& clock = SystemClock::instance();
  ProcessDesktopCommandRunner runner;
  ProcFsProcessLister lister;
  SocketEchoProbe echo;
  PingMonitorService ping(echo, clock, std::chrono::seconds(1),
                          parser.value(QStringLiteral("ping-target")).toStdString());
  GameDetectionService detection(lister);
  GamingSessionService sessions(clock);
  const auto folder = std::filesystem::temp_directory_path() / "lanternwick-game-session-bed";
  std::filesystem::create_directories(folder);
  FileGameEndpointConsentStore consent(folder, clock);
  // Stores a granted consent without asking, so the session can run unattended. It is started
  // ahead of loadConsent() below, which takes the consent from the same store.
  startDetached(consent.write(GameEndpointConsent::granted));
  ProcEndpointEnumerator table;
  GameEndpointDiscoveryService discovery(
      consent, &table,
      std::chrono::milliseconds(parser.value(QStringLiteral("discovery-ms")).toInt()));
  WindowsUdpDiscovery udp(runner, std::filesystem::temp_directory_path(), false);
  // Shared by the server probing and the stall checks, each of which keeps its own reference to
  // the probe.
  const std::shared_ptr<NativeHopProbe> hopProbe = std::make_shared<DarwinIcmpProbe>();
  LinuxPingEcho pingEcho(runner);
  SocketTcpConnectProbe tcp;
  GameServerProbeService probes(pingEcho, tcp, hopProbe, clock);
  probes.setErrorSink(
      [](const std::string& why) { std::fprintf(stderr, "probe round: %s\n", why.c_str()); });

  GamingController* gamingPtr = nullptr;
  GamingHost host;
  host.event = [](std::string name, Json properties) {
    std::fprintf(stderr, "event %s %s\n", name.c_str(), properties.dump().c_str());
  };
  host.startBackground = [](QCoro::Task<void> task) { startDetached(std::move(task)); };
  const int stallInterval = parser.value(QStringLiteral("stall-interval-ms")).toInt();
  // Builds a fresh check per call. With the default interval of 2000 ms, 7200 rounds cover 14400
  // seconds, or four hours; a shorter interval shortens that span in proportion.
  host.stallCheck = [hopProbe, &clock, stallInterval] {
    GatewayStallCheck::Settings session;
    session.target = "1.1.1.1";
    session.rounds = 7200;
    session.interval = std::chrono::milliseconds(stallInterval);
    session.probeTimeout = std::chrono::seconds(2);
    session.discoveryHops = 3;
    return std::make_unique<GatewayStallCheck>(hopProbe, session, clock);
  };
  GamingController gaming(detection, sessions, ping, consent, lister, clock, std::move(host));
  // The lambdas below copy this pointer's value, so it must be set before they are created.
  gamingPtr = &gaming;
  startDetached(gaming.loadConsent());

  ServerDiscoveryHost serversHost;
  // Gives no process id unless a session is active and its game is known, so a game from an ended
  // session isn't looked up.
  serversHost.sessionProcessId = [gamingPtr]() -> std::optional<std::int64_t> {
    if (!gamingPtr->isGameSessionActive() || !gamingPtr->currentGame()) return std::nullopt;
    return gamingPtr->currentGame()->processId;
  };
  serversHost.consentGranted = [gamingPtr] {
    return gamingPtr->consent() == GameEndpointConsent::granted;
  };
  serversHost.onWindows = [] { return false; };
  serversHost.elevated = [] { return false; };
  serversHost.mayCollectPorts = [] { return false; };
  ServerDiscoveryController servers(&discovery, udp, probes, consent, std::move(serversHost));
  gaming.attachServerDiscovery(&servers);

  // Live lines while the game runs: the ping monitor's figure and the probed servers.
  bool seen = false;
  QTimer live;
  live.setInterval(10000);
  QObject::connect(&live, &QTimer::timeout, [&] {
    if (!gaming.isGameSessionActive()) return;
    // Before the first ping has come in there is no value, and the line shows 0.0 ms.
    const auto latest = gaming.latestPing();
    std::fprintf(stderr, "live ping %.1f ms, servers:", latest ? latest->latencyMs : 0.0);
    for (const auto& s : servers.liveSessionServers(gaming.liveSessionStartedAt())) {
      std::fprintf(stderr, " %s %s %d/%d %.1f ms", s.display().c_str(), s.method.c_str(), s.replies,
                   s.samples, s.averageLatencyMs);
    }
    std::fprintf(stderr, "\n");
  });
  live.start();
  QTimer watch;
  watch.setInterval(200);
  // Polls for the end of the session. `seen` stays set once a session was active, so the idle time
  // before the game starts isn't taken for an end.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (gaming.isGameSessionActive()) seen = true;
    // A session that has ended without its report being ready yet just waits for the next tick,
    // 200 ms later.
    if (!seen || gaming.isGameSessionActive() || !gaming.lastSessionReport()) return;
    const GamingSessionReport& report = *gaming.lastSessionReport();
    Json out = report.toJson();
    out.erase("pingTimeline");
    Json list = Json::array();
    for (const auto& s : report.servers) list.push_back(serverJson(s));
    out["servers"] = list;
    const auto picked = report.gameServer();
    // Stays in the output as null when the report picks no game server, so readers find the key
    // either way.
    out["gameServer"] = picked ? Json(picked->display()) : Json(nullptr);
    out["durationSeconds"] =
        std::chrono::duration_cast<std::chrono::seconds>(report.duration()).count();
    // std::endl flushes the line before the event loop is told to quit; quit() leaves exit code 0.
    std::cout << out.dump() << std::endl;
    QCoreApplication::quit();
  });
  watch.start();
  // The limit runs from launch, not from the game's start: with the default 600 it fires after
  // 600000 ms, even if a session is still being followed, and the exit code is 3.
  QTimer::singleShot(parser.value(QStringLiteral("wait-s")).toInt() * 1000, [] {
    std::fprintf(stderr, "no session ended in time\n");
    QCoreApplication::exit(3);
  });
  // Comes last, so the server discovery and both timers are in place before a game can be
  // detected.
  gaming.startGameDetection();
  return app.exec();
}
