#pragma once

#include "app/platform/network_platform_adapter.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace lanternwick {

// The Linux tools: the default route from iproute2, round trips and the don't-fragment probe
// from iputils ping, the route trace from traceroute or tracepath, and DNS lookups through the
// system's own resolver (getent, which asks getaddrinfo) or, for a chosen resolver, a question
// the program sends itself (no standard tool asks a chosen server).
class LinuxNetworkPlatformAdapter final : public NetworkPlatformAdapter {
 public:
  struct Settings {
    // Where a chosen resolver is asked: its own address unless one is given here (tests send
    // every question to a loopback resolver), on this port.
    std::string resolverAddress;
    std::uint16_t dnsPort = 53;
    // Where the system names its resolver: the system's own resolver is asked by the program
    // too, timed as the chosen ones are (a lookup through a started process carried the
    // process's start and read as a resolver several times slower).
    std::filesystem::path resolvConf = "/etc/resolv.conf";
  };

  LinuxNetworkPlatformAdapter() : LinuxNetworkPlatformAdapter(Settings{}) {}
  explicit LinuxNetworkPlatformAdapter(Settings settings) : settings_(std::move(settings)) {}

  std::string platformName() const override { return "Linux"; }
  std::vector<DesktopCommandSpec> defaultRouteCommands() const override;
  std::optional<RouteDetails> parseDefaultRoute(const std::string& output) const override;
  std::vector<DesktopCommandSpec> tracerouteCommands(const std::string& target) const override;
  DesktopCommandSpec pingNoFragment(const std::string& target, int payloadSize) const override;
  bool echoReplied(const std::string& output) const override;
  PingRttSpec pingRttCommand(const std::string& target, int count) const override;
  std::vector<DnsQuerySpec> dnsQueryCommands(const std::string& host,
                                             const std::string& server) const override;

 private:
  Settings settings_;
};

// Round trips of iputils ping's reply lines ("... ttl=57 time=12.3 ms"), in line order. Pure.
std::vector<double> parseLinuxPingRtts(const std::string& output);

// Whether `getent ahostsv4` printed an address line. Pure.
bool getentResolved(const std::string& output);
// The first IPv4 "nameserver" of a resolv.conf; none when the file names none (or is missing).
std::optional<std::string> systemNameserver(const std::filesystem::path& resolvConf);

}  // namespace lanternwick
