#pragma once

#include "app/features/diagnostics/hop_reply.h"

#include <array>
#include <cstdint>

namespace lanternwick {

// Standard library only: shared by the IP Helper side (built by mingw) and the tests.

// Reads the first echo reply record of IcmpSendEcho2: `address` as the record holds it (first
// octet in the lowest byte), its status and round trip. The record counts whole milliseconds,
// so a fast reply of 0 takes the stopwatch's fractional time instead.
HopReply interpretWindowsEchoReply(std::uint32_t address, std::uint32_t status,
                                   std::uint32_t roundTripMs, double stopwatchMs);

// The destination as IcmpSendEcho2 takes it: the four octets in network order, the first in
// the lowest byte.
std::uint32_t windowsIcmpDestination(const std::array<int, 4>& octets);

// Byte i of the 32-byte request payload is (ttl + i) mod 256.
std::array<std::uint8_t, 32> windowsIcmpPayload(int ttl);

// The blocking IP Helper side: `available` creates and closes an ICMP handle; `exchange` sends
// one echo with the TTL and waits. Both look the functions up in iphlpapi.dll at each call.
struct WindowsIcmpApi {
  bool (*available)() = nullptr;
  HopReply (*exchange)(std::array<int, 4> target, int ttl, std::uint32_t timeoutMs) = nullptr;
};

#ifdef _WIN32
WindowsIcmpApi systemWindowsIcmpApi();
#endif

}  // namespace lanternwick
