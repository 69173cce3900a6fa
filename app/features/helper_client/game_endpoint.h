#pragma once

#include <optional>
#include <string>

namespace lanternwick {

// A remote endpoint a program talked to. (The gaming feature shares this record; it lives here
// until that feature arrives.)
enum class EndpointProtocol { tcp, udp };

struct GameEndpoint {
  std::string address;  // lower-case public IPv4 or IPv6, no brackets, no zone
  int port = 0;
  EndpointProtocol protocol = EndpointProtocol::tcp;

  bool operator==(const GameEndpoint&) const = default;
  bool isIpv6() const { return address.find(':') != std::string::npos; }
  std::string display() const;
  std::string toString() const;
};

// Only public addresses make endpoints.
class PublicAddressFilter {
 public:
  static bool isPublic(const std::string& address);
  static std::string _normalise(const std::string& address);
  static bool _isPublicIpv4(const std::string& normalised);
  static bool _isPublicIpv6(const std::string& normalised);
};

// An endpoint from an address text and a port text, or nothing when the port is not 1 to 65535
// or the address is not public.
std::optional<GameEndpoint> buildEndpoint(const std::string& host, const std::string& port,
                                          EndpointProtocol protocol);

}  // namespace lanternwick
