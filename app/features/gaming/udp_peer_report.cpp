/*
 * Runs one UDP capture for a process, sends an ICMP echo to each peer it found and formats the
 * outcome as text. Echo results are tied to peers by position alone, so both lists must keep the
 * same order from sending to printing.
 */
#include "app/features/gaming/udp_peer_report.h"

#include "app/features/gaming/game_endpoint_models.h"

#include <cstdio>

namespace lanternwick {
namespace {

const char* udpPeerOutcomeName(EchoOutcome outcome) {
  switch (outcome) {
    case EchoOutcome::success:
      return "success";
    case EchoOutcome::failed:
      return "failed";
    case EchoOutcome::unparseable:
      return "unparseable";
    case EchoOutcome::unavailable:
      return "unavailable";
  }
  // Reached only for a value outside the named outcomes, which then reads as a failure.
  return "failed";
}

std::string udpPeerLine(const GameEndpoint& endpoint, const EchoResult& echo) {
  std::string line = protocolDisplayName(endpoint.protocol) + " " + endpoint.display() + ": ICMP ";
  if (echo.outcome == EchoOutcome::success) {
    char rtt[32];
    // One decimal: 23.46 prints as "23.5 ms". snprintf cuts the text to the buffer if the number
    // is very long.
    std::snprintf(rtt, sizeof rtt, "%.1f ms", echo.roundTripMs);
    return line + rtt;
  }
  return line + udpPeerOutcomeName(echo.outcome) + "; no UDP probe sent";
}

}  // namespace

std::string udpPeerReportText(std::uint32_t processId, const WindowsUdpDiscoveryResult& result,
                              const std::vector<EchoResult>& echoes) {
  std::string text = "Local-only UDP observations for PID " + std::to_string(processId) + "\n";
  if (result.endpoints.empty()) {
    text += "No public UDP peers observed during the 10-second capture.";
  }
  for (std::size_t i = 0; i < result.endpoints.size(); ++i) {
    if (i > 0) text += "\n";
    // A peer without an echo at its index is shown as failed, so a shorter echo list never reads
    // past its end.
    const EchoResult echo = i < echoes.size() ? echoes[i] : EchoResult{EchoOutcome::failed, 0};
    text += udpPeerLine(result.endpoints[i], echo);
  }
  text += std::string("\nIncomplete: ") + (result.incomplete ? "true" : "false") +
          ". One ICMP echo per peer; this is not game protocol latency. Peers may include voice "
          "or telemetry services. No endpoints are attached or uploaded. Results are discarded "
          "on closing.";
  return text;
}

QCoro::Task<std::string> findUdpPeers(std::shared_ptr<WindowsUdpDiscovery> discovery,
                                      std::shared_ptr<EchoProbe> echo, std::uint32_t processId) {
  // The parameters are held by value, so the coroutine keeps both services alive while suspended.
  // An exception from the capture passes to the caller and no report is made.
  auto capturing = discovery->capture(processId);
  const WindowsUdpDiscoveryResult result = co_await std::move(capturing);
  // All echoes are sent before the first answer is awaited.
  std::vector<QCoro::Task<EchoResult>> sent;
  sent.reserve(result.endpoints.size());
  for (const auto& endpoint : result.endpoints) sent.push_back(echo->probe(endpoint.address));
  std::vector<EchoResult> echoes;
  // Awaited in sending order, whichever answer arrives first, so echo i belongs to endpoint i.
  for (auto& answer : sent) echoes.push_back(co_await std::move(answer));
  co_return udpPeerReportText(processId, result, echoes);
}

}  // namespace lanternwick
