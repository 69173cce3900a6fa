#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// One row of the route table as far as the connection kind needs it.
struct RouteRow {
  int prefixLength = -1;             // of the destination; 0 is a default route
  bool loopback = false;             // a loopback route
  bool interfaceReadable = false;    // the interface row of the route's interface could be read
  bool interfaceUp = false;          // its operational status is up
  bool ipInterfaceReadable = false;  // the IP interface entry of the route's family could be read
  std::uint32_t routeMetric = 0;
  std::uint32_t interfaceMetric = 0;
  std::uint32_t interfaceType = 0;  // IANA ifType: 6 Ethernet, 71 IEEE 802.11, 243/244 mobile
};

// "wifi", "ethernet", "cellular" or "other" for an IANA interface type.
const char* connectionKindForInterfaceType(std::uint32_t interfaceType);

// The kind of the interface that carries the default route of lowest total metric (route plus
// interface metric) among interfaces that are up; the first such route in table order wins a
// tie; "none" without a usable default route.
std::string chooseConnectionKind(const std::vector<RouteRow>& routes);

// Reads the system's route table (both address families) and names the connection kind; nothing
// when the table cannot be read.
class NetworkPathReader {
 public:
  virtual ~NetworkPathReader() = default;
  virtual std::optional<std::string> connectionKind() = 0;
};

std::unique_ptr<NetworkPathReader> createNetworkPathReader();

}  // namespace lanternwick
