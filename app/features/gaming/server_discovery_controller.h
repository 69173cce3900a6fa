#pragma once

#include "app/features/gaming/game_endpoint_consent.h"
#include "app/features/gaming/game_endpoint_discovery_service.h"
#include "app/features/gaming/game_models.h"
#include "app/features/gaming/game_server_probe_service.h"
#include "app/features/gaming/session_models.h"
#include "app/features/gaming/windows_udp_discovery.h"

#include <QCoroTask>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace lanternwick {

// What server discovery reads of the rest of the application.
struct ServerDiscoveryHost {
  std::function<void()> notify;
  // The process id of the running session's game; none without a session.
  std::function<std::optional<std::int64_t>()> sessionProcessId;
  std::function<bool()> consentGranted;
  std::function<bool()> onWindows;
  // Administrator rights: what the UDP capture's schedule needs.
  std::function<bool()> elevated;
  // Both the port-sharing choice and the telemetry preference are on.
  std::function<bool()> mayCollectPorts;
};

// What a session's end takes before discovery stops.
struct ServerDiscoveryTake {
  std::vector<GameServerProbeSummary> summaries;
  std::unordered_map<GameEndpoint, int> packetEvents;
  std::set<int> tcpPorts;
  std::set<int> udpPorts;
};

// The report's server line of one probe summary; web ports get no timeline.
SessionServerSummary sessionServerFromProbe(const GameServerProbeSummary& probe, int packetEvents,
                                            const DateTime& sessionStart);

// Ties discovery, the UDP capture and probing to a gaming session: started with a session (with
// consent), snapshots and captures become probe targets, and everything is cleared at its end.
class ServerDiscoveryController {
 public:
  static constexpr std::size_t kMaxPorts = 20;
  static constexpr std::size_t kCaptureTargets = 3;

  // `discovery` is null where no enumerator exists.
  ServerDiscoveryController(GameEndpointDiscoveryService* discovery, WindowsUdpDiscovery& udp,
                            GameServerProbeService& probes, GameEndpointConsentStore& consent,
                            ServerDiscoveryHost host,
                            std::chrono::milliseconds firstCapture = std::chrono::seconds(20),
                            std::chrono::milliseconds captureInterval = std::chrono::seconds(180));
  ~ServerDiscoveryController();
  ServerDiscoveryController(const ServerDiscoveryController&) = delete;
  ServerDiscoveryController& operator=(const ServerDiscoveryController&) = delete;

  bool canDiscover() const { return discovery_ != nullptr; }
  void start(const DetectedGame& game);
  // Clears every list without notifying; callers notify.
  void stop();
  // The end of a session: what was measured, then stop().
  ServerDiscoveryTake takeAndStop();
  void clearPorts();

  const std::vector<GameEndpoint>& gameEndpoints() const { return gameEndpoints_; }
  const std::vector<GameEndpoint>& udpTraceEndpoints() const { return udpTraceEndpoints_; }
  const std::vector<GameServerProbeSummary>& summaries() const { return summaries_; }
  const std::vector<ObservedLocalPort>& observedLocalPorts() const { return localPorts_; }
  const std::set<int>& tcpPorts() const { return tcpPorts_; }
  const std::set<int>& udpPorts() const { return udpPorts_; }
  std::vector<SessionServerSummary> liveSessionServers(const DateTime& sessionStart) const;

  // One step of the capture schedule for that process, as its timer runs it.
  QCoro::Task<void> captureStep(std::int64_t processId);

 private:
  void onSnapshot(const GameSocketSnapshot& snapshot);
  void applyProbeTargets();
  void startUdpTrace(std::int64_t processId);
  bool stillFor(std::int64_t processId) const;
  void notify() const {
    if (host_.notify) host_.notify();
  }

  GameEndpointDiscoveryService* discovery_;
  WindowsUdpDiscovery& udp_;
  GameServerProbeService& probes_;
  GameEndpointConsentStore& consent_;
  ServerDiscoveryHost host_;
  std::chrono::milliseconds firstCapture_;
  std::chrono::milliseconds captureInterval_;

  bool listening_ = false;
  std::optional<std::uint64_t> probeListener_;
  QTimer captureTimer_;
  std::int64_t captureProcess_ = 0;
  std::vector<GameEndpoint> gameEndpoints_;
  std::vector<GameEndpoint> udpTraceEndpoints_;
  std::unordered_map<GameEndpoint, int> packetEvents_;
  std::vector<GameServerProbeSummary> summaries_;
  std::vector<ObservedLocalPort> localPorts_;
  std::set<int> tcpPorts_;
  std::set<int> udpPorts_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lanternwick
