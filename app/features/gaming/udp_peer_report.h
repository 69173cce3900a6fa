#pragma once

#include "app/features/gaming/windows_udp_discovery.h"
#include "app/features/monitoring/echo_probe.h"

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lanternwick {

// The UDP peer tool of the Windows assistance panel: the public UDP peers of one process from a
// one-time capture, each pinged once. Its text is local-only (never attached, never redacted).
// `echoes` holds one answer per captured endpoint, in the same order.
std::string udpPeerReportText(std::uint32_t processId, const WindowsUdpDiscoveryResult& result,
                              const std::vector<EchoResult>& echoes);

// Captures the peers, pings all of them at the same time and writes the text. A refused
// elevation or a failed capture fails. Both services are shared so that a closed panel cannot
// take them away from a run still in flight.
QCoro::Task<std::string> findUdpPeers(std::shared_ptr<WindowsUdpDiscovery> discovery,
                                      std::shared_ptr<EchoProbe> echo, std::uint32_t processId);

}  // namespace lanternwick
