/*
 * Turns socket snapshots and UDP captures into targets for the probe service while a game session
 * runs, and holds the results for the session's report. Starting registers a probe listener,
 * starts discovery and, when elevated on Windows, a capture timer. Snapshots and captures each
 * replace their own endpoint list, and the two lists are merged into one target set; probe results
 * come back through the listener into a cached summary list. Stopping clears all of this, so
 * results must be taken first. The listening flag, the process id and a shared alive flag tell
 * late callbacks and suspended captures that their session is over.
 */
#include "app/features/gaming/server_discovery_controller.h"

#include "app/core/background_work.h"

#include <algorithm>

namespace lanternwick {

SessionServerSummary sessionServerFromProbe(const GameServerProbeSummary& probe, int packetEvents,
                                            const DateTime& sessionStart) {
  SessionServerSummary server;
  server.address = probe.endpoint.address;
  server.port = probe.endpoint.port;
  server.protocol = probe.endpoint.protocol == EndpointProtocol::udp ? "udp" : "tcp";
  server.method = probeMethodName(probe.method);
  server.samples = probe.samples;
  server.replies = probe.replies;
  server.averageLatencyMs = probe.avgLatencyMs;
  server.bestLatencyMs = probe.minLatencyMs;
  server.packetEvents = packetEvents;
  server.hopAddress = probe.hopAddress;
  if (!isWebPort(server.port)) {
    for (const auto& answered : probe.probes) {
      // Only the time and latency are filled in; jitter and loss keep their default 0. Seconds are
      // cut, not rounded: an answer 12.9 s into the session is stored at 12.
      SessionPingSnapshot point;
      point.secondsFromStart = std::chrono::duration_cast<std::chrono::seconds>(
                                   answered.at.instant - sessionStart.instant)
                                   .count();
      point.latencyMs = answered.latencyMs;
      server.timeline.push_back(point);
    }
  }
  return server;
}

ServerDiscoveryController::ServerDiscoveryController(
    GameEndpointDiscoveryService* discovery, WindowsUdpDiscovery& udp,
    GameServerProbeService& probes, GameEndpointConsentStore& consent, ServerDiscoveryHost host,
    std::chrono::milliseconds firstCapture, std::chrono::milliseconds captureInterval)
    : discovery_(discovery),
      udp_(udp),
      probes_(probes),
      consent_(consent),
      host_(std::move(host)),
      firstCapture_(firstCapture),
      captureInterval_(captureInterval) {
  // The discovery service keeps its listeners for life: this one listens only while started.
  if (discovery_)
    discovery_->onSnapshot([this](const GameSocketSnapshot& snapshot) { onSnapshot(snapshot); });
  // With the default intervals of 20 s and 180 s, ticks come about 20, 200 and 380 s after the
  // start.
  QObject::connect(&captureTimer_, &QTimer::timeout, [this] {
    // The first capture comes after firstCapture_, the next ones every captureInterval_.
    captureTimer_.setInterval(captureInterval_);
    startDetached(captureStep(captureProcess_));
  });
}

// A suspended captureStep shares ownership of the alive flag, so it can still read it once this
// object is gone and return without touching a member.
ServerDiscoveryController::~ServerDiscoveryController() {
  *alive_ = false;
  listening_ = false;
  if (probeListener_) probes_.removeProbeListener(*probeListener_);
}

void ServerDiscoveryController::start(const DetectedGame& game) {
  if (!canDiscover() || !host_.consentGranted || !host_.consentGranted()) return;
  listening_ = true;
  // A start without a stop in between would otherwise leave the earlier listener registered as
  // well.
  if (probeListener_) probes_.removeProbeListener(*probeListener_);
  probeListener_ = probes_.addProbeListener([this](const GameServerProbe&) {
    summaries_ = probes_.summaries();
    notify();
  });
  discovery_->start(game.processId);
  startUdpTrace(game.processId);
}

void ServerDiscoveryController::stop() {
  listening_ = false;
  if (probeListener_) probes_.removeProbeListener(*probeListener_);
  probeListener_.reset();
  if (discovery_) discovery_->stop();
  captureTimer_.stop();
  gameEndpoints_.clear();
  udpTraceEndpoints_.clear();
  packetEvents_.clear();
  summaries_.clear();
  localPorts_.clear();
  tcpPorts_.clear();
  udpPorts_.clear();
  probes_.reset();
}

ServerDiscoveryTake ServerDiscoveryController::takeAndStop() {
  // Copied before stop(), which clears the port sets and packet counts and resets the probe
  // service.
  ServerDiscoveryTake take{probes_.summaries(), packetEvents_, tcpPorts_, udpPorts_};
  stop();
  return take;
}

void ServerDiscoveryController::clearPorts() {
  tcpPorts_.clear();
  udpPorts_.clear();
}

std::vector<SessionServerSummary> ServerDiscoveryController::liveSessionServers(
    const DateTime& sessionStart) const {
  std::vector<SessionServerSummary> list;
  for (const auto& summary : summaries_) {
    // An endpoint that no capture counted packets for is reported with 0 events.
    const auto events = packetEvents_.find(summary.endpoint);
    list.push_back(sessionServerFromProbe(
        summary, events == packetEvents_.end() ? 0 : events->second, sessionStart));
  }
  return list;
}

void ServerDiscoveryController::onSnapshot(const GameSocketSnapshot& snapshot) {
  if (!listening_) return;
  localPorts_ = snapshot.localPorts;
  const bool collect =
      host_.onWindows && host_.onWindows() && host_.mayCollectPorts && host_.mayCollectPorts();
  if (collect) {
    for (const auto& local : snapshot.localPorts) {
      auto& ports = local.protocol == EndpointProtocol::tcp ? tcpPorts_ : udpPorts_;
      // The cap holds per protocol. Once a set has 20 ports, later ones are ignored, and a port
      // seen again takes no extra place.
      if (ports.size() < kMaxPorts) ports.insert(local.port);
    }
  }
  // No endpoints at all keeps the servers being probed: a game that has just exited loses its
  // connection rows before detection sees it gone, and its report must still name its servers.
  if (!snapshot.endpoints.empty() && snapshot.endpoints != gameEndpoints_) {
    gameEndpoints_ = snapshot.endpoints;
    applyProbeTargets();
  }
  notify();
}

void ServerDiscoveryController::applyProbeTargets() {
  std::vector<GameEndpoint> targets;
  // Capture endpoints go first, so one found by both sources keeps its place from the capture list
  // and is probed once.
  for (const auto* list : {&udpTraceEndpoints_, &gameEndpoints_}) {
    for (const auto& endpoint : *list) {
      if (std::find(targets.begin(), targets.end(), endpoint) == targets.end())
        targets.push_back(endpoint);
    }
  }
  probes_.setTargets(targets);
  if (!targets.empty()) {
    probes_.start();
  } else {
    probes_.stop();
    summaries_.clear();
    notify();
  }
}

void ServerDiscoveryController::startUdpTrace(std::int64_t processId) {
  // Stopped before the checks below, so an earlier session's schedule cannot run on when this one
  // gets no captures.
  captureTimer_.stop();
  // The capture needs an elevated PowerShell: without administrator rights the targets come from
  // discovery alone.
  if (!host_.onWindows || !host_.onWindows() || !host_.elevated || !host_.elevated()) return;
  captureProcess_ = processId;
  captureTimer_.setInterval(firstCapture_);
  captureTimer_.start();
}

bool ServerDiscoveryController::stillFor(std::int64_t processId) const {
  return listening_ && host_.sessionProcessId && host_.sessionProcessId() == processId;
}

QCoro::Task<void> ServerDiscoveryController::captureStep(std::int64_t processId) {
  // The local copy keeps the flag alive across the awaits. After each of them the flag is read
  // before any member, because the controller may have been destroyed meanwhile.
  const auto alive = alive_;
  if (!stillFor(processId)) co_return;
  auto asking = consent_.isGranted();
  if (!co_await std::move(asking) || !*alive) co_return;
  WindowsUdpDiscoveryResult result;
  try {
    auto capturing = udp_.capture(processId);
    result = co_await std::move(capturing);
  } catch (...) {
    // Refused elevation, a capture still running, a time-out or a bad report: the previous
    // capture's endpoints stay in use.
    co_return;
  }
  // The capture takes time, so its session may have ended or given way to another process. Consent
  // is then asked again, as it may have been withdrawn during the capture.
  if (!*alive || !stillFor(processId)) co_return;
  auto askingAgain = consent_.isGranted();
  if (!co_await std::move(askingAgain) || !*alive || !stillFor(processId)) co_return;
  if (result.endpoints.empty()) co_return;
  // Takes the first three at most: of eight endpoints found, five are not probed on the capture's
  // account.
  const auto count = std::min(result.endpoints.size(), kCaptureTargets);
  udpTraceEndpoints_.assign(result.endpoints.begin(),
                            result.endpoints.begin() + static_cast<long>(count));
  packetEvents_ = std::move(result.events);
  applyProbeTargets();
}

}  // namespace lanternwick
