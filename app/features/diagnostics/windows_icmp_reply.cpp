/*
 * Converts between plain integers and the values the ICMP call takes and gives back, without
 * calling Windows itself.
 */
#include "app/features/diagnostics/windows_icmp_reply.h"

#include <string>

namespace lanternwick {

HopReply interpretWindowsEchoReply(std::uint32_t address, std::uint32_t status,
                                   std::uint32_t roundTripMs, double stopwatchMs) {
  const std::string text =
      std::to_string(address & 0xff) + "." + std::to_string((address >> 8) & 0xff) + "." +
      std::to_string((address >> 16) & 0xff) + "." + std::to_string((address >> 24) & 0xff);
  const double rtt = roundTripMs > 0 ? static_cast<double>(roundTripMs) : stopwatchMs;
  HopReply reply;
  // The timeout and failed branches return early, so their replies carry neither the address nor
  // the time set at the end.
  if (status == 0) {
    reply.kind = HopReplyKind::echoReply;
  } else if (status >= 11002 && status <= 11005) {
    reply.kind = HopReplyKind::unreachable;
  } else if (status == 11010) {
    return HopReply::timeout();
  } else if (status == 11013) {
    reply.kind = HopReplyKind::timeExceeded;
  } else {
    return HopReply::failed("icmp status " + std::to_string(status));
  }
  reply.address = text;
  reply.rttMs = rtt;
  return reply;
}

std::uint32_t windowsIcmpDestination(const std::array<int, 4>& octets) {
  return static_cast<std::uint32_t>(octets[0] & 0xff) |
         (static_cast<std::uint32_t>(octets[1] & 0xff) << 8) |
         (static_cast<std::uint32_t>(octets[2] & 0xff) << 16) |
         (static_cast<std::uint32_t>(octets[3] & 0xff) << 24);
}

// The remainder wraps high values: with ttl 250, byte 5 is 255 and byte 6 is 0.
std::array<std::uint8_t, 32> windowsIcmpPayload(int ttl) {
  std::array<std::uint8_t, 32> payload{};
  for (int i = 0; i < 32; ++i) payload[i] = static_cast<std::uint8_t>((ttl + i) % 256);
  return payload;
}

}  // namespace lanternwick
