#pragma once

#include "helper_service/network_event.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lanternwick {

// The recorder's in-memory tables: per process and protocol a 64-second ring of counters, the
// ports it used and the public endpoints it talked to. Fed by events, read by "traffic",
// "endpoints" and "status". All members are safe to call from any thread.
class TrafficTable {
 public:
  // The full image path of a process, UTF-8; empty when it cannot be read.
  using ImageLookup = std::function<std::string(std::uint32_t processId)>;
  // Seconds since 1601-01-01 UTC, the unit of event seconds.
  using SecondsClock = std::function<std::int64_t()>;

  TrafficTable(ImageLookup images, SecondsClock now);

  // Accounts one event; events of other providers, other ids or too short are ignored.
  void onEvent(const NetworkEventRecord& record);

  std::string trafficJson(std::int32_t seconds);
  std::string endpointsJson(std::uint32_t processId, std::int32_t seconds);
  std::uint64_t events();
  std::size_t programCount();
  std::int64_t now() const { return now_(); }

  static constexpr std::size_t kRing = 64;
  static constexpr std::size_t kMaxPorts = 256;
  static constexpr std::size_t kMaxEndpoints = 512;
  static constexpr std::int64_t kProgramIdle = 180;
  static constexpr std::int64_t kEndpointIdle = 3600;

 private:
  struct Slot {
    std::int64_t second = -1;
    std::uint64_t upBytes = 0, downBytes = 0, upPackets = 0, downPackets = 0;
  };
  struct EndpointUsage {
    bool ipv6 = false;
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;
    std::uint64_t upPackets = 0, downPackets = 0, upBytes = 0, downBytes = 0;
    std::int64_t lastSecond = 0;
  };
  struct ProgramUsage {
    std::uint32_t processId = 0;
    TrafficProtocol protocol = TrafficProtocol::tcp;
    std::string image;
    std::int64_t lastSeen = 0;
    std::array<Slot, kRing> ring{};
    std::unordered_map<std::uint16_t, std::uint64_t> remotePorts;
    std::unordered_map<std::uint16_t, std::uint64_t> localPorts;
    std::map<std::string, EndpointUsage> endpoints;  // keyed by address bytes and port
  };

  void prune(std::int64_t now);
  static std::string topPortsJson(const std::unordered_map<std::uint16_t, std::uint64_t>& ports);

  ImageLookup images_;
  SecondsClock now_;
  std::mutex mutex_;
  std::uint64_t events_ = 0;
  std::int64_t lastPrune_ = 0;
  std::unordered_map<std::uint64_t, ProgramUsage> programs_;
};

// The file name of an image path: the part after the last backslash or slash.
std::string programNameFromImage(const std::string& image);

}  // namespace lanternwick
