#pragma once

#include "app/platform/network_platform_adapter.h"

namespace lanternwick {

// The Linux tools for the checks that measure round trips: the default route from iproute2 and
// round trips from iputils ping. Traceroute, the don't-fragment ping and DNS lookups are not
// offered here (empty lists, an empty command).
class LinuxNetworkPlatformAdapter final : public NetworkPlatformAdapter {
 public:
  std::string platformName() const override { return "Linux"; }
  std::vector<DesktopCommandSpec> defaultRouteCommands() const override;
  std::optional<RouteDetails> parseDefaultRoute(const std::string& output) const override;
  std::vector<DesktopCommandSpec> tracerouteCommands(const std::string& target) const override;
  DesktopCommandSpec pingNoFragment(const std::string& target, int payloadSize) const override;
  PingRttSpec pingRttCommand(const std::string& target, int count) const override;
  std::vector<DnsQuerySpec> dnsQueryCommands(const std::string& host,
                                             const std::string& server) const override;
};

// Round trips of iputils ping's reply lines ("... ttl=57 time=12.3 ms"), in line order. Pure.
std::vector<double> parseLinuxPingRtts(const std::string& output);

}  // namespace lanternwick
