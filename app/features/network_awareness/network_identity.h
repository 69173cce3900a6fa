#pragma once

#include "app/core/tolerant_json_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lanternwick {

// The kind of link the computer reaches its network over.
enum class NetworkInterfaceType { wifi, ethernet, cellular, unknown };

// "wifi", "ethernet", "cellular" or "unknown": the one text form, in JSON, in the fingerprint and
// in a test result's context.
std::string_view networkInterfaceTypeName(NetworkInterfaceType type);

// Which network this is. The fingerprint stays the same while the computer sits behind the same
// gateway, on the same subnet, over the same kind of link; it is empty when the network could not
// be told apart from any other.
struct NetworkIdentity {
  NetworkInterfaceType type = NetworkInterfaceType::unknown;
  std::string fingerprint;  // 16 lower-case hexadecimal digits, or empty
  std::optional<std::string> interfaceName;
  std::optional<std::string> localAddress;  // IPv4
  std::optional<std::string> gateway;       // next hop of the default route

  bool isKnown() const { return !fingerprint.empty(); }

  // Type unknown, empty fingerprint, nothing else.
  static NetworkIdentity unknown() { return NetworkIdentity{}; }

  // {"type", "fingerprint", "interfaceName", "localAddress", "gateway"} in this order; absent
  // values are null.
  Json toJson() const;

  // The type's name, then "mac:", "gw:", "net:" and "asn:" elements for what is known, joined
  // with "|" and hashed (SHA-256, first 16 hex digits). Empty when nothing but the type is known:
  // a link type alone tells no network apart.
  static std::string fingerprintFrom(std::optional<std::int64_t> asn,
                                     const std::optional<std::string>& gateway,
                                     const std::optional<std::string>& gatewayMac,
                                     const std::optional<std::string>& subnet,
                                     NetworkInterfaceType type);

  // The first three parts of a four-part dotted address ("192.168.1.23" -> "192.168.1"); absent
  // for anything else (IPv6, short forms, no address).
  static std::optional<std::string> subnetOf(const std::optional<std::string>& address);

  friend bool operator==(const NetworkIdentity&, const NetworkIdentity&) = default;
};

}  // namespace lanternwick
