#pragma once

#include "app/features/diagnostics/hop_reply.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lanternwick {

// IPv4 and ICMP helpers shared by the probes and the checks: address classes, echo requests
// and the reading of what comes back. Pure; standard library only.
struct IcmpPacket {
  using Octets = std::array<int, 4>;

  // Exactly four dot-separated decimal numbers of 0 to 255; no trimming.
  static std::optional<Octets> parseIpv4(std::string_view text);
  static std::string dottedQuad(const Octets& octets);

  // Private, loopback, link-local and carrier-NAT ranges (trimmed first).
  static bool isHomeAddress(const std::optional<std::string>& text);
  static bool isCarrierNat(const std::optional<std::string>& text);
  // Home addresses that belong to the user's own network: not the provider's carrier NAT.
  static bool isCustomerAddress(const std::optional<std::string>& text);
  // "the provider's carrier NAT", "inside the home network" or "public".
  static std::string placeOf(const std::string& address);

  static constexpr std::size_t kEchoRequestSize = 40;
  // Type 8, code 0, checksum, identifier and sequence big-endian, 32 payload bytes of
  // (sequence + i) mod 256.
  static std::vector<std::uint8_t> echoRequest(std::uint16_t identifier, std::uint16_t sequence);
  // RFC 1071 Internet checksum.
  static std::uint16_t checksum(std::span<const std::uint8_t> bytes);

  // A received packet that starts with its IPv4 header: what it is and whether it answers the
  // echo with this sequence.
  static std::pair<HopReplyKind, bool> classify(std::span<const std::uint8_t> packet,
                                                std::uint16_t sequence);
  // The TOS byte of our probe as quoted inside a time-exceeded or unreachable message.
  static std::optional<int> quotedTos(std::span<const std::uint8_t> packet);
};

}  // namespace lanternwick
