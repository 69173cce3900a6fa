/*
 * Adds up network events per process and protocol and renders the sums as JSON. onEvent() decodes
 * an event, finds or creates its program entry and books the bytes in the ring slot of its second,
 * under its two ports and, for public addresses, under its endpoint. trafficJson() reads the ring
 * for a window of finished seconds, while ports and endpoints carry totals that are not limited to
 * the window. Old entries go in prune(), which expects its caller to hold mutex_.
 */
#include "helper_service/traffic_table.h"

#include "helper_service/flat_json_object.h"

#include <algorithm>
#include <vector>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <sys/socket.h>
#endif

namespace lanternwick {
namespace {

// A full map still counts the ports it knows, but the bytes of a new port are dropped. It stays at
// 256 ports until the program entry is reset or removed.
void addPortBytes(std::unordered_map<std::uint16_t, std::uint64_t>& ports, std::uint16_t port,
                  std::uint64_t bytes) {
  auto it = ports.find(port);
  if (it != ports.end()) {
    it->second += bytes;
  } else if (ports.size() < TrafficTable::kMaxPorts) {
    ports.emplace(port, bytes);
  }
}

// For IPv4 only the first four bytes are read. A failed conversion gives an empty text, since the
// buffer starts zeroed.
std::string addressText(bool ipv6, const std::array<std::uint8_t, 16>& address) {
  char buf[64] = {};
  inet_ntop(ipv6 ? AF_INET6 : AF_INET, address.data(), buf, sizeof buf);
  return buf;
}

template <typename T>
std::string jsonArray(const std::vector<T>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(values[i]);
  }
  return out + "]";
}

}  // namespace

// A name without a separator, such as "System", comes back unchanged.
std::string programNameFromImage(const std::string& image) {
  const auto cut = image.find_last_of("\\/");
  return cut == std::string::npos ? image : image.substr(cut + 1);
}

TrafficTable::TrafficTable(ImageLookup images, SecondsClock now)
    : images_(std::move(images)), now_(std::move(now)) {}

void TrafficTable::onEvent(const NetworkEventRecord& record) {
  const std::optional<NetworkEvent> decoded = decodeNetworkEvent(record);
  if (!decoded) return;
  const NetworkEvent& e = *decoded;
  // Event time counts units of 100 ns, so ten million make one second.
  const auto t = static_cast<std::int64_t>(record.timestamp / 10000000ULL);
  std::lock_guard lock(mutex_);
  ++events_;
  // Twice the process id, plus one for UDP: process 4 has key 8 for TCP and 9 for UDP. The id is
  // widened first so that doubling a large one cannot overflow.
  const std::uint64_t key =
      static_cast<std::uint64_t>(e.processId) * 2 + (e.protocol == TrafficProtocol::udp ? 1 : 0);
  auto [it, created] = programs_.try_emplace(key);
  ProgramUsage& p = it->second;
  if (created || p.lastSeen < t - kProgramIdle) {
    // A new entry, or a process id that came back after being idle: possibly another program.
    p = ProgramUsage{};
    p.processId = e.processId;
    p.protocol = e.protocol;
    // The image lookup runs with mutex_ held, but only when an entry is created or reset, not for
    // every event.
    p.image = e.processId == 0 ? "System Idle" : e.processId == 4 ? "System" : images_(e.processId);
  }
  p.lastSeen = t;
  // Seconds that lie 64 apart share a slot: 100 and 164 both map to 36. A slot that holds another
  // second is therefore cleared before it is used. Adding 64 keeps the index of a negative time in
  // range.
  Slot& slot = p.ring[static_cast<std::size_t>(((t % 64) + 64) % 64)];
  if (slot.second != t) slot = Slot{t};
  if (e.send) {
    slot.upBytes += e.size;
    slot.upPackets += 1;
  } else {
    slot.downBytes += e.size;
    slot.downPackets += 1;
  }
  addPortBytes(p.remotePorts, e.remotePort, e.size);
  addPortBytes(p.localPorts, e.localPort, e.size);
  const bool isPublic =
      e.ipv6 ? isPublicIpv6(e.remoteAddress.data()) : isPublicIpv4(e.remoteAddress.data());
  if (isPublic) {
    // The key has 6 bytes for IPv4 and 18 for IPv6, so the two kinds cannot collide. Port 443 adds
    // the bytes 1 and 187.
    std::string ekey(reinterpret_cast<const char*>(e.remoteAddress.data()), e.ipv6 ? 16 : 4);
    ekey += static_cast<char>(e.remotePort >> 8);
    ekey += static_cast<char>(e.remotePort & 0xFF);
    auto ep = p.endpoints.find(ekey);
    // At 512 endpoints a new one is left out while known ones keep counting; its bytes are still
    // in the ring.
    if (ep == p.endpoints.end() && p.endpoints.size() < kMaxEndpoints) {
      EndpointUsage fresh;
      fresh.ipv6 = e.ipv6;
      fresh.address = e.remoteAddress;
      fresh.port = e.remotePort;
      ep = p.endpoints.emplace(ekey, fresh).first;
    }
    if (ep != p.endpoints.end()) {
      ep->second.lastSecond = t;
      if (e.send) {
        ep->second.upPackets += 1;
        ep->second.upBytes += e.size;
      } else {
        ep->second.downPackets += 1;
        ep->second.downBytes += e.size;
      }
    }
  }
  if (t >= lastPrune_ + 30) prune(t);
}

void TrafficTable::prune(std::int64_t now) {
  lastPrune_ = now;
  for (auto it = programs_.begin(); it != programs_.end();) {
    // A program idle for more than 180 seconds takes its endpoints with it, so the limit of 3600
    // seconds matters only for programs that stay active.
    if (it->second.lastSeen < now - kProgramIdle) {
      it = programs_.erase(it);
      continue;
    }
    auto& eps = it->second.endpoints;
    for (auto ep = eps.begin(); ep != eps.end();) {
      ep = ep->second.lastSecond < now - kEndpointIdle ? eps.erase(ep) : std::next(ep);
    }
    ++it;
  }
}

std::string TrafficTable::topPortsJson(
    const std::unordered_map<std::uint16_t, std::uint64_t>& ports) {
  std::vector<std::pair<std::uint16_t, std::uint64_t>> sorted(ports.begin(), ports.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<unsigned> top;
  // At most five ports, busiest first; ports with equal bytes come in no fixed order.
  for (std::size_t i = 0; i < sorted.size() && i < 5; ++i) top.push_back(sorted[i].first);
  return jsonArray(top);
}

std::string TrafficTable::trafficJson(std::int32_t seconds) {
  // The current second is left out as unfinished: 10 seconds at time 1000 cover 990 to 999. The
  // limit of 62 plus the current second takes 63 of the 64 slots, so new events do not overwrite
  // the window.
  seconds = std::clamp(seconds, 1, 62);
  const std::int64_t end = now_() - 1;
  const std::int64_t start = end - seconds + 1;
  std::lock_guard lock(mutex_);
  prune(end);
  std::string programs;
  for (const auto& [key, p] : programs_) {
    if (p.lastSeen < start) continue;
    std::vector<std::uint64_t> up, down;
    std::uint64_t upBytes = 0, downBytes = 0, upPackets = 0, downPackets = 0;
    for (std::int64_t s = start; s <= end; ++s) {
      const Slot& slot = p.ring[static_cast<std::size_t>(((s % 64) + 64) % 64)];
      // A slot that holds another second counts as zero, so both arrays have one value for each
      // second of the window.
      const bool hit = slot.second == s;
      up.push_back(hit ? slot.upBytes : 0);
      down.push_back(hit ? slot.downBytes : 0);
      if (hit) {
        upBytes += slot.upBytes;
        downBytes += slot.downBytes;
        upPackets += slot.upPackets;
        downPackets += slot.downPackets;
      }
    }
    // This drops, for example, a program whose only traffic lies in the current second.
    if (upBytes + downBytes == 0) continue;
    if (!programs.empty()) programs += ",";
    programs += "{\"pid\":" + std::to_string(p.processId) + ",\"name\":\"" +
                jsonEscape(programNameFromImage(p.image)) + "\",\"image\":\"" +
                jsonEscape(p.image) + "\",\"protocol\":\"" +
                (p.protocol == TrafficProtocol::udp ? "udp" : "tcp") +
                "\",\"upBytes\":" + std::to_string(upBytes) +
                ",\"downBytes\":" + std::to_string(downBytes) +
                ",\"upPackets\":" + std::to_string(upPackets) +
                ",\"downPackets\":" + std::to_string(downPackets) +
                ",\"upPerSecond\":" + jsonArray(up) + ",\"downPerSecond\":" + jsonArray(down) +
                ",\"remotePorts\":" + topPortsJson(p.remotePorts) +
                ",\"localPorts\":" + topPortsJson(p.localPorts) + "}";
  }
  return "{\"seconds\":" + std::to_string(seconds) + ",\"programs\":[" + programs + "]}";
}

std::string TrafficTable::endpointsJson(std::uint32_t processId, std::int32_t seconds) {
  seconds = std::clamp(seconds, 1, 3600);
  // Here the current second is included: 60 seconds at time 1000 keep endpoints last used at 940
  // or later. The window only selects endpoints; their counters are totals.
  const std::int64_t start = now_() - seconds;
  std::lock_guard lock(mutex_);
  std::string list;
  for (const TrafficProtocol protocol : {TrafficProtocol::tcp, TrafficProtocol::udp}) {
    const auto it = programs_.find(static_cast<std::uint64_t>(processId) * 2 +
                                   (protocol == TrafficProtocol::udp ? 1 : 0));
    if (it == programs_.end()) continue;
    for (const auto& [key, ep] : it->second.endpoints) {
      if (ep.lastSecond < start) continue;
      if (!list.empty()) list += ",";
      list += "{\"address\":\"" + addressText(ep.ipv6, ep.address) +
              "\",\"port\":" + std::to_string(ep.port) + ",\"protocol\":\"" +
              (protocol == TrafficProtocol::udp ? "udp" : "tcp") +
              "\",\"upPackets\":" + std::to_string(ep.upPackets) +
              ",\"downPackets\":" + std::to_string(ep.downPackets) +
              ",\"upBytes\":" + std::to_string(ep.upBytes) +
              ",\"downBytes\":" + std::to_string(ep.downBytes) +
              ",\"secondsAgo\":" + std::to_string(now_() - ep.lastSecond) + "}";
    }
  }
  return "{\"pid\":" + std::to_string(processId) + ",\"endpoints\":[" + list + "]}";
}

std::uint64_t TrafficTable::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::size_t TrafficTable::programCount() {
  std::lock_guard lock(mutex_);
  return programs_.size();
}

}  // namespace lanternwick
