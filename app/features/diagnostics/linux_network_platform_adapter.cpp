#include "app/features/diagnostics/linux_network_platform_adapter.h"

#include "app/features/diagnostics/dns_lookup.h"
#include "app/features/diagnostics/icmp_packet.h"
#include "app/platform/command_target.h"

#include <charconv>
#include <fstream>
#include <regex>
#include <sstream>

namespace lanternwick {

std::vector<DesktopCommandSpec> LinuxNetworkPlatformAdapter::defaultRouteCommands() const {
  return {{"ip", {"-4", "route", "show", "default"}}};
}

// "default via 192.168.1.1 dev wlan0 proto dhcp metric 600": the first line with a gateway or
// a device. The gateway must be an IPv4 literal, since it goes on to ping.
std::optional<RouteDetails> LinuxNetworkPlatformAdapter::parseDefaultRoute(
    const std::string& output) const {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word != "default") continue;
    RouteDetails route;
    std::string previous;
    while (words >> word) {
      if (previous == "via" && IcmpPacket::parseIpv4(word)) route.nextHop = word;
      if (previous == "dev") route.interfaceAlias = word;
      previous = word;
    }
    if (route.nextHop || route.interfaceAlias) return route;
  }
  return std::nullopt;
}

// Numeric output, at most 15 hops, one probe a hop with a 1 s wait where the tool lets us say
// so: the same walk as the Windows trace.
std::vector<DesktopCommandSpec> LinuxNetworkPlatformAdapter::tracerouteCommands(
    const std::string& target) const {
  const std::string valid = requireValidCommandTarget(target);
  return {{"traceroute", {"-n", "-m", "15", "-q", "1", "-w", "1", valid}},
          {"tracepath", {"-n", "-m", "15", valid}}};
}

// "-M do" forbids fragmentation locally and on the path; an oversized packet ends in an error
// line ("message too long", "Frag needed") and a non-zero exit.
DesktopCommandSpec LinuxNetworkPlatformAdapter::pingNoFragment(const std::string& target,
                                                               int payloadSize) const {
  return {"ping",
          {"-n", "-M", "do", "-s", std::to_string(payloadSize), "-c", "1", "-W", "2",
           requireValidCommandTarget(target)}};
}

bool LinuxNetworkPlatformAdapter::echoReplied(const std::string& output) const {
  return !parseLinuxPingRtts(output).empty();
}

PingRttSpec LinuxNetworkPlatformAdapter::pingRttCommand(const std::string& target,
                                                        int count) const {
  return {
      {"ping", {"-n", "-c", std::to_string(count), "-W", "2", requireValidCommandTarget(target)}},
      parseLinuxPingRtts};
}

std::vector<DnsQuerySpec> LinuxNetworkPlatformAdapter::dnsQueryCommands(
    const std::string& host, const std::string& server) const {
  const std::string name = requireValidCommandTarget(host);
  std::string resolver;
  if (server.empty()) {
    // The system's resolver as the system names it; without one named, getaddrinfo's answer.
    const auto named = systemNameserver(settings_.resolvConf);
    if (!named) return {{{"getent", {"ahostsv4", name}}, getentResolved, {}}};
    resolver = *named;
  } else {
    resolver = requireValidCommandTarget(server);
  }
  if (!settings_.resolverAddress.empty()) resolver = settings_.resolverAddress;
  DnsQuerySpec query;
  const std::uint16_t port = settings_.dnsPort;
  query.lookup = [resolver, name, port](std::chrono::milliseconds timeout) {
    return resolveThroughServer(resolver, name, timeout, port);
  };
  return {std::move(query)};
}

std::optional<std::string> systemNameserver(const std::filesystem::path& resolvConf) {
  std::ifstream file(resolvConf);
  std::string line;
  // A resolv.conf is a few lines; a file that is not one is not read to its end.
  for (int read = 0; read < 200 && std::getline(file, line); ++read) {
    std::istringstream words(line);
    std::string keyword, address;
    if (!(words >> keyword >> address) || keyword != "nameserver") continue;
    if (IcmpPacket::parseIpv4(address)) return address;
  }
  return std::nullopt;
}

bool getentResolved(const std::string& output) {
  // "142.250.185.68  STREAM www.google.com": the first word of some line is an IPv4 address.
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first;
    if (words >> first && IcmpPacket::parseIpv4(first)) return true;
  }
  return false;
}

std::vector<double> parseLinuxPingRtts(const std::string& output) {
  static const std::regex rtt(R"(\bttl=\d+ time[=<](\d+(?:\.\d+)?) ms)");
  std::vector<double> rtts;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (!std::regex_search(line, match, rtt)) continue;
    const std::string number = match[1].str();
    double value = 0;
    // from_chars: the C locale's decimal point whatever the process's locale says.
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec == std::errc() && end == number.data() + number.size()) rtts.push_back(value);
  }
  return rtts;
}

}  // namespace lanternwick
