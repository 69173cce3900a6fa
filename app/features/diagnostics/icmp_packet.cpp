/*
 * Builds and reads IPv4 and ICMP bytes and sorts addresses into ranges. The address checks go
 * through parseIpv4, and text it rejects belongs to no range. echoRequest fills a packet and
 * completes it with checksum. For received packets, classify and quotedTos take the header length
 * from the packet itself and check the size before reading further, so a short packet gives no
 * match.
 */
#include "app/features/diagnostics/icmp_packet.h"

#include "app/core/text.h"

#include <charconv>

namespace lanternwick {
namespace {

std::optional<IcmpPacket::Octets> icmpParseTrimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return IcmpPacket::parseIpv4(text::trimmedView(*text, text::kBlanksAndLineEnds));
}

// The caller must make sure that the bytes at `at` and `at + 1` exist.
int icmpBigEndian16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (bytes[at] << 8) | bytes[at + 1];
}

}  // namespace

const char* hopReplyKindName(HopReplyKind kind) {
  switch (kind) {
    case HopReplyKind::echoReply:
      return "echoReply";
    case HopReplyKind::timeExceeded:
      return "timeExceeded";
    case HopReplyKind::unreachable:
      return "unreachable";
    case HopReplyKind::timeout:
      return "timeout";
    case HopReplyKind::failed:
      return "failed";
  }
  return "failed";
}

std::optional<IcmpPacket::Octets> IcmpPacket::parseIpv4(std::string_view text) {
  Octets out{};
  std::size_t part = 0;
  while (true) {
    const auto dot = text.find('.');
    const auto piece = text.substr(0, dot);
    // Rejects a fifth part and empty parts, as in "1..2.3"; at most three characters also keep the
    // number far from int overflow.
    if (part >= 4 || piece.empty() || piece.size() > 3) return std::nullopt;
    int value = -1;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || end != piece.data() + piece.size() || value < 0 || value > 255) {
      return std::nullopt;
    }
    out[part++] = value;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  // Catches too few parts, as in "10.0.1", where the loop ends after the third.
  if (part != 4) return std::nullopt;
  return out;
}

std::string IcmpPacket::dottedQuad(const Octets& octets) {
  return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
         std::to_string(octets[2]) + "." + std::to_string(octets[3]);
}

bool IcmpPacket::isHomeAddress(const std::optional<std::string>& text) {
  const auto o = icmpParseTrimmed(text);
  if (!o) return false;
  const int a = (*o)[0];
  const int b = (*o)[1];
  // The last range, 100.64 to 100.127, is carrier NAT, which isCustomerAddress takes out again.
  return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
         (a == 169 && b == 254) || (a == 100 && b >= 64 && b <= 127);
}

bool IcmpPacket::isCarrierNat(const std::optional<std::string>& text) {
  const auto o = icmpParseTrimmed(text);
  return o && (*o)[0] == 100 && (*o)[1] >= 64 && (*o)[1] <= 127;
}

bool IcmpPacket::isCustomerAddress(const std::optional<std::string>& text) {
  return isHomeAddress(text) && !isCarrierNat(text);
}

std::string IcmpPacket::placeOf(const std::string& address) {
  // This must come before the home check, which also accepts carrier NAT addresses.
  if (isCarrierNat(address)) return "the provider's carrier NAT";
  if (isHomeAddress(address)) return "inside the home network";
  return "public";
}

std::vector<std::uint8_t> IcmpPacket::echoRequest(std::uint16_t identifier,
                                                  std::uint16_t sequence) {
  std::vector<std::uint8_t> packet(kEchoRequestSize, 0);
  packet[0] = 8;
  packet[4] = static_cast<std::uint8_t>(identifier >> 8);
  packet[5] = static_cast<std::uint8_t>(identifier & 0xff);
  packet[6] = static_cast<std::uint8_t>(sequence >> 8);
  packet[7] = static_cast<std::uint8_t>(sequence & 0xff);
  for (std::size_t i = 0; i < 32; ++i) {
    packet[8 + i] = static_cast<std::uint8_t>((sequence + i) % 256);
  }
  // The checksum is computed while bytes 2 and 3 are still zero, and only then stored in them.
  const auto sum = checksum(packet);
  packet[2] = static_cast<std::uint8_t>(sum >> 8);
  packet[3] = static_cast<std::uint8_t>(sum & 0xff);
  return packet;
}

std::uint16_t IcmpPacket::checksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += (bytes[i] << 8) | bytes[i + 1];
  // An odd last byte counts as the high half of a word padded with zero.
  if (i < bytes.size()) sum += bytes[i] << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  // The carries are folded back by now, so a sum of 0x1fffe has become 0xffff before it is
  // complemented.
  return static_cast<std::uint16_t>(~sum & 0xffff);
}

std::pair<HopReplyKind, bool> IcmpPacket::classify(std::span<const std::uint8_t> packet,
                                                   std::uint16_t sequence) {
  const std::pair<HopReplyKind, bool> nothing{HopReplyKind::timeout, false};
  if (packet.empty()) return nothing;
  // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
  const std::size_t h = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
  if (packet.size() < h + 8) return nothing;
  const int type = packet[h];
  if (type == 0) {
    // The kind is returned even when the sequence differs, so callers must test the second value
    // too.
    return {HopReplyKind::echoReply, icmpBigEndian16(packet, h + 6) == sequence};
  }
  if (type == 3 || type == 11) {
    if (packet.size() < h + 9) return nothing;
    // q is where the quoted echo's ICMP header starts. With two 20-byte IP headers h is 20 and q
    // is 48, so the sequence sits at byte 54 and the packet needs 56 bytes.
    const std::size_t q = h + 8 + static_cast<std::size_t>(packet[h + 8] & 0x0f) * 4;
    if (packet.size() < q + 8) return nothing;
    return {type == 11 ? HopReplyKind::timeExceeded : HopReplyKind::unreachable,
            icmpBigEndian16(packet, q + 6) == sequence};
  }
  return nothing;
}

std::optional<int> IcmpPacket::quotedTos(std::span<const std::uint8_t> packet) {
  if (packet.empty()) return std::nullopt;
  const std::size_t h = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
  // The first two bytes of the quoted header are enough here, fewer than classify needs.
  if (packet.size() < h + 10) return std::nullopt;
  const int type = packet[h];
  if (type != 11 && type != 3) return std::nullopt;
  // In an IP header of another version the second byte is not a TOS byte.
  if ((packet[h + 8] >> 4) != 4) return std::nullopt;
  return packet[h + 9];
}

}  // namespace lanternwick
