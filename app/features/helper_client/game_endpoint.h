#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lanternwick {

// A remote endpoint a program talked to. The helper client decodes its answers into it and the
// gaming feature builds on it (app/features/gaming/game_endpoint_models.h), so it sits here, below
// both.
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

// Only public addresses make endpoints: every reserved, private, shared, documentation and
// multicast block is kept out, in both families.
class PublicAddressFilter {
 public:
  static bool isPublic(const std::string& address);
  static std::string _normalise(const std::string& address);
  static bool _isPublicIpv4(const std::string& normalised);
  static bool _isPublicIpv6(const std::string& normalised);
  // The four numbers of a dotted IPv4 text, or none.
  static std::optional<std::array<int, 4>> _ipv4Parts(const std::string& normalised);
  // The 16 bytes of an IPv6 text (with "::" and a dotted IPv4 tail), or none.
  static std::optional<std::array<std::uint8_t, 16>> _ipv6Bytes(const std::string& normalised);
};

// An endpoint from an address text and a port text, or nothing when the port is not 1 to 65535
// or the address is not public.
std::optional<GameEndpoint> buildEndpoint(const std::string& host, const std::string& port,
                                          EndpointProtocol protocol);

}  // namespace lanternwick

template <>
struct std::hash<lanternwick::GameEndpoint> {
  std::size_t operator()(const lanternwick::GameEndpoint& e) const noexcept {
    const std::size_t h = std::hash<std::string>()(e.address);
    return h ^ (std::hash<int>()(e.port * 2 +
                                 (e.protocol == lanternwick::EndpointProtocol::udp ? 1 : 0)) +
                0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
