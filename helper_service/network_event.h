#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace lanternwick {

// A provider GUID in its Windows field layout.
struct ProviderId {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};
  bool operator==(const ProviderId&) const = default;
};

// Microsoft-Windows-Kernel-Network {7DD42A49-5329-4832-8DFD-43D979153A88}.
inline constexpr ProviderId kKernelNetworkProvider{
    0x7DD42A49, 0x5329, 0x4832, {0x8D, 0xFD, 0x43, 0xD9, 0x79, 0x15, 0x3A, 0x88}};

// One event as the trace session hands it over: provider, id, time stamp (100 ns since 1601,
// UTC) and the user data bytes.
struct NetworkEventRecord {
  ProviderId provider;
  std::uint16_t id = 0;
  std::uint64_t timestamp = 0;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

enum class TrafficProtocol { tcp, udp };

// The fields the recorder counts, read from the event's byte layout.
struct NetworkEvent {
  TrafficProtocol protocol = TrafficProtocol::tcp;
  bool ipv6 = false;
  bool send = false;
  std::uint32_t processId = 0;
  std::uint32_t size = 0;
  std::array<std::uint8_t, 16> remoteAddress{};  // network order; 4 bytes used for IPv4
  std::uint16_t remotePort = 0;                  // host order
  std::uint16_t localPort = 0;
};

// Decodes one record: nothing for another provider, an id outside the eight counted ones, or
// user data shorter than the layout (20 bytes for IPv4, 44 for IPv6). Longer data is read from
// its start, since newer Windows versions append fields.
std::optional<NetworkEvent> decodeNetworkEvent(const NetworkEventRecord& record);

bool isPublicIpv4(const std::uint8_t* address);
bool isPublicIpv6(const std::uint8_t* address);

}  // namespace lanternwick
