#pragma once

#include "app/features/helper_client/game_endpoint.h"

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lanternwick {

// "TCP" or "UDP", as displays show a protocol.
std::string protocolDisplayName(EndpointProtocol protocol);

// A port on which the game's own process listens or receives.
struct ObservedLocalPort {
  EndpointProtocol protocol = EndpointProtocol::tcp;
  int port = 0;

  bool operator==(const ObservedLocalPort&) const = default;
  // TCP before UDP, then by port.
  auto operator<=>(const ObservedLocalPort&) const = default;
  std::string display() const;
};

// What one enumeration saw for one process. The default value is the empty snapshot: nothing
// known.
struct GameSocketSnapshot {
  std::vector<GameEndpoint> endpoints;
  std::vector<ObservedLocalPort> localPorts;

  bool operator==(const GameSocketSnapshot&) const = default;
  bool empty() const { return endpoints.empty() && localPorts.empty(); }
};

// Host and port text of an "address:port" text as the connection table prints it ("[v6]:port"
// keeps the brackets), or none: "*:*", "*", no colon, or a colon first or last.
std::optional<std::pair<std::string, std::string>> splitHostPort(const std::string& text);

// The operator of a known address block ("Demonware" for 185.34.104.0/22), or none.
std::optional<std::string> knownNetworkOwner(const std::string& address);

}  // namespace lanternwick

template <>
struct std::hash<lanternwick::ObservedLocalPort> {
  std::size_t operator()(const lanternwick::ObservedLocalPort& p) const noexcept {
    return std::hash<int>()(p.port * 2 +
                            (p.protocol == lanternwick::EndpointProtocol::udp ? 1 : 0));
  }
};
