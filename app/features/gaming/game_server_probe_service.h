#pragma once

#include "app/core/clock.h"
#include "app/core/date_time.h"
#include "app/features/diagnostics/icmp_probe.h"
#include "app/features/diagnostics/native_hop_probe.h"
#include "app/features/gaming/game_endpoint_models.h"

#include <QCoroTask>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

enum class ProbeMethod { icmp, tcpConnect, nearHop };
const char* probeMethodName(ProbeMethod method);

// One measurement of a game server.
struct GameServerProbe {
  DateTime at;
  ProbeMethod method = ProbeMethod::icmp;
  bool success = false;
  double latencyMs = 0;  // 0 unless success
};

// One endpoint's state at one moment.
struct GameServerProbeSummary {
  GameEndpoint endpoint;
  ProbeMethod method = ProbeMethod::icmp;
  std::optional<std::string> hopAddress;  // only for nearHop
  int samples = 0;
  int replies = 0;
  double minLatencyMs = 0;
  double avgLatencyMs = 0;
  std::vector<GameServerProbe> probes;  // successful ones of the current method, oldest first
};

// How long a TCP connection to a server takes to stand.
class TcpConnectProbe {
 public:
  virtual ~TcpConnectProbe() = default;
  virtual QCoro::Task<std::optional<double>> connectMs(std::string address, int port,
                                                       std::chrono::milliseconds timeout) = 0;
};

class SocketTcpConnectProbe final : public TcpConnectProbe {
 public:
  QCoro::Task<std::optional<double>> connectMs(std::string address, int port,
                                               std::chrono::milliseconds timeout) override;
};

// Every 10 s during a session, measures each server a game talks to, one after another: ping
// first; after three lost echoes in a row a TCP server is timed by connecting, a UDP server by
// the last public router toward it (found once by a TTL walk).
class GameServerProbeService {
 public:
  static constexpr std::size_t kMaxProbes = 720;
  static constexpr int kFailuresBeforeSwitch = 3;
  static constexpr std::chrono::seconds kConnectTimeout{2};
  // The near-hop walk: TTLs asked, tries per TTL and the wait for each, and how many silent hops
  // past a public one end it. A walk may outlast the round interval; the ticks meanwhile are lost.
  static constexpr int kMaxWalkTtl = 30;
  static constexpr int kWalkTries = 3;
  static constexpr std::chrono::seconds kWalkProbeTimeout{1};
  static constexpr int kSilentHopsToStop = 5;
  using ProbeListener = std::function<void(const GameServerProbe&)>;
  using ErrorSink = std::function<void(const std::string&)>;

  // `nativeProbe` may be null (no walk). `onError` hears what failed a round.
  GameServerProbeService(IcmpEcho& icmp, TcpConnectProbe& tcp,
                         std::shared_ptr<NativeHopProbe> nativeProbe, const Clock& clock,
                         ErrorSink onError = {},
                         std::chrono::milliseconds interval = std::chrono::seconds(10));
  // The application's: the system's ping through `runner` (5 s) where it is supported, plain TCP
  // sockets, and `nativeProbe`.
  GameServerProbeService(DesktopCommandRunner& runner, std::shared_ptr<NativeHopProbe> nativeProbe,
                         const Clock& clock);
  ~GameServerProbeService();
  void setErrorSink(ErrorSink onError) { onError_ = std::move(onError); }
  GameServerProbeService(const GameServerProbeService&) = delete;
  GameServerProbeService& operator=(const GameServerProbeService&) = delete;

  void setTargets(const std::vector<GameEndpoint>& endpoints);
  void start();
  void stop();
  void reset();
  bool isRunning() const { return timer_.isActive(); }
  bool roundRunning() const { return running_; }
  std::vector<GameServerProbeSummary> summaries() const;

  std::uint64_t addProbeListener(ProbeListener listener);
  void removeProbeListener(std::uint64_t id);

  // One round over every endpoint, as the timer runs it; returns at once while one runs.
  QCoro::Task<void> round();

 private:
  struct EndpointState {
    GameEndpoint endpoint;
    std::vector<GameServerProbe> probes;
    ProbeMethod method = ProbeMethod::icmp;
    int failures = 0;
    bool nearHopTried = false;
    int hopTtl = 0;
    std::optional<std::string> hopAddress;
    int samples = 0;
    int replies = 0;
    double minLatencyMs = std::numeric_limits<double>::infinity();
    double latencySumMs = 0;

    void record(const GameServerProbe& probe);
    void switchTo(ProbeMethod next);
    GameServerProbeSummary summarise() const;
  };
  struct NearHop {
    std::string address;
    int ttl = 0;
  };

  QCoro::Task<GameServerProbe> probe(std::shared_ptr<EndpointState> state);
  // Walks toward `state`'s server; gives up when the endpoint stops being a target meanwhile.
  QCoro::Task<std::optional<NearHop>> findNearHop(std::shared_ptr<EndpointState> state);
  void emit(const GameServerProbe& probe);
  void connectTimer(std::chrono::milliseconds interval);

  std::unique_ptr<IcmpProbe> ownedIcmp_;
  std::unique_ptr<TcpConnectProbe> ownedTcp_;
  IcmpEcho& icmp_;
  TcpConnectProbe& tcp_;
  std::shared_ptr<NativeHopProbe> native_;
  const Clock& clock_;
  ErrorSink onError_;
  std::optional<bool> nativeAvailable_;
  std::vector<std::shared_ptr<EndpointState>> states_;  // first added first
  QTimer timer_;
  bool running_ = false;
  std::map<std::uint64_t, ProbeListener> listeners_;
  std::uint64_t nextListener_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lanternwick
