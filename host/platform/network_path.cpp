/*
 * Picks the connection kind from route rows that a platform reader has filled in, so the choice
 * follows the same rules on each system and needs no system calls.
 */
#include "host/platform/network_path.h"

#include <limits>

namespace lanternwick {

const char* connectionKindForInterfaceType(std::uint32_t interfaceType) {
  switch (interfaceType) {
    case 71:
      return "wifi";
    case 6:
      return "ethernet";
    case 243:
    case 244:
      return "cellular";
    default:
      return "other";
  }
}

std::string chooseConnectionKind(const std::vector<RouteRow>& routes) {
  std::string kind = "none";
  std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
  for (const RouteRow& route : routes) {
    if (route.prefixLength != 0 || route.loopback) continue;
    if (!route.interfaceReadable || !route.interfaceUp || !route.ipInterfaceReadable) continue;
    // Widened before adding: two large 32-bit metrics could otherwise wrap around and make a
    // costly route look cheapest.
    const std::uint64_t cost =
        std::uint64_t{route.routeMetric} + std::uint64_t{route.interfaceMetric};
    if (cost < best) {
      best = cost;
      kind = connectionKindForInterfaceType(route.interfaceType);
    }
  }
  return kind;
}

}  // namespace lanternwick
