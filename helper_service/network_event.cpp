/*
 * Turns raw kernel network events into traffic records seen from this machine, with a remote
 * address and port and a local port, and tells public addresses from local ones. Decoding picks
 * protocol, family and direction from the event id, checks the length, then reads fields at
 * offsets that depend on the address size. All functions are pure and keep no state.
 */
#include "helper_service/network_event.h"

#include <cstring>

namespace lanternwick {
namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Ports arrive in network order, unlike the process id and size: bytes 01 BB give 443.
std::uint16_t be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

std::optional<NetworkEvent> decodeNetworkEvent(const NetworkEventRecord& record) {
  if (!(record.provider == kKernelNetworkProvider) || record.data == nullptr) return std::nullopt;
  NetworkEvent e;
  bool remoteIsSource = false;
  // The ids follow a pattern: 10 is a TCP send over IPv4 and 11 a receive, IPv6 adds 16 and UDP
  // adds 32, so 59 is a UDP receive over IPv6. The braces set protocol, ipv6 and send, in that
  // order.
  switch (record.id) {
    case 10:
      e = {TrafficProtocol::tcp, false, true};
      break;
    case 11:
      e = {TrafficProtocol::tcp, false, false};
      break;
    case 26:
      e = {TrafficProtocol::tcp, true, true};
      break;
    case 27:
      e = {TrafficProtocol::tcp, true, false};
      break;
    case 42:
      e = {TrafficProtocol::udp, false, true};
      break;
    case 43:
      e = {TrafficProtocol::udp, false, false};
      remoteIsSource = true;
      break;
    case 58:
      e = {TrafficProtocol::udp, true, true};
      break;
    case 59:
      e = {TrafficProtocol::udp, true, false};
      remoteIsSource = true;
      break;
    default:
      return std::nullopt;
  }
  const std::size_t l = e.ipv6 ? 16 : 4;
  // Process id, size and two ports take 12 bytes, plus two addresses. This check must come before
  // any read of the data.
  if (record.size < 12 + 2 * l) return std::nullopt;
  const std::uint8_t* d = record.data;
  e.processId = le32(d);
  e.size = le32(d + 4);
  const std::uint8_t* daddr = d + 8;
  const std::uint8_t* saddr = d + 8 + l;
  // For IPv4 the addresses start at 8 and 12 and the ports at 16 and 18; for IPv6 at 8 and 24,
  // then 40 and 42.
  const std::uint16_t dport = be16(d + 8 + 2 * l);
  const std::uint16_t sport = be16(d + 10 + 2 * l);
  // A UDP receive names the sender as the source; a TCP receive names the connection's peer as
  // the destination.
  std::memcpy(e.remoteAddress.data(), remoteIsSource ? saddr : daddr, l);
  e.remotePort = remoteIsSource ? sport : dport;
  e.localPort = remoteIsSource ? dport : sport;
  return e;
}

// Expects four bytes in network order. Besides the private, loopback and link-local ranges it
// rejects the shared carrier range 100.64 to 100.127 and everything from 224 up, multicast and
// broadcast included.
bool isPublicIpv4(const std::uint8_t* a) {
  if (a[0] == 0 || a[0] == 10 || a[0] == 127 || a[0] >= 224) return false;
  if (a[0] == 169 && a[1] == 254) return false;
  if (a[0] == 172 && a[1] >= 16 && a[1] <= 31) return false;
  if (a[0] == 192 && a[1] == 168) return false;
  if (a[0] == 100 && a[1] >= 64 && a[1] <= 127) return false;
  return true;
}

bool isPublicIpv6(const std::uint8_t* a) {
  bool zeros = true;
  for (int i = 0; i < 15; ++i) zeros = zeros && a[i] == 0;
  // The unspecified address :: and loopback ::1 differ only in the last byte.
  if (zeros && (a[15] == 0 || a[15] == 1)) return false;
  if (a[0] == 0xFF) return false;
  // The top two bits of the second byte mark link-local, FE80 to FEBF: 0xBF & 0xC0 is 0x80, so
  // FEBF is not public.
  if (a[0] == 0xFE) return (a[1] & 0xC0) != 0x80;
  if (a[0] == 0xFC || a[0] == 0xFD) return false;
  if (a[0] == 0 && a[1] == 0 && a[10] == 0xFF && a[11] == 0xFF) return isPublicIpv4(a + 12);
  return true;
}

}  // namespace lanternwick
