/*
 * Measures one IPv4 round trip by sending an ICMP echo request and timing the matching reply. The
 * coroutine at the end hands the target and timeout to a worker, where the name lookup, the send
 * and the wait may block. A datagram ICMP socket is tried first and a raw one second, and the two
 * need different parsing and matching of replies. Concurrent probes share just the atomic sequence
 * counter, since every probe opens and closes its own socket.
 */
#include "app/features/monitoring/echo_probe.h"

#include "app/core/worker_pool.h"

#include <QCoroFuture>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

namespace lanternwick {

namespace {

// Adds the data as big-endian 16-bit words, folds the carries back into the low half and inverts
// the result. The packet's own checksum bytes must still be zero at this point. For example, bytes
// 08 00 00 01 sum to 0x0801 and give 0xf7fe.
std::uint16_t icmpProbeChecksum(const unsigned char* data, std::size_t length) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < length; i += 2) sum += (data[i] << 8) | data[i + 1];
  if (length % 2 != 0) sum += data[length - 1] << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// A dotted IPv4 literal is converted directly, without a lookup. Any other text is looked up as a
// host name, and the first IPv4 address found is copied out before the list is freed.
std::optional<in_addr> icmpProbeResolve(const std::string& target) {
  in_addr address{};
  if (inet_pton(AF_INET, target.c_str(), &address) == 1) return address;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(target.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return address;
}

// Blocking; runs on a worker thread.
EchoResult icmpProbeEcho(const std::string& target, std::chrono::milliseconds timeout) {
  const auto address = icmpProbeResolve(target);
  if (!address) return {EchoOutcome::failed, 0};
  bool raw = false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    // Raw sockets usually need elevated rights, so this is the fallback. When both kinds are
    // refused the outcome is unavailable, which keeps "cannot probe here" apart from a target that
    // failed.
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = true;
  }
  if (fd < 0) return {EchoOutcome::unavailable, 0};

  static std::atomic<std::uint16_t> nextSequence{1};
  const std::uint16_t sequence = nextSequence.fetch_add(1);
  const auto identifier = static_cast<std::uint16_t>(::getpid() & 0xffff);
  std::array<unsigned char, 40> packet{};
  packet[0] = ICMP_ECHO;
  packet[4] = static_cast<unsigned char>(identifier >> 8);
  packet[5] = static_cast<unsigned char>(identifier & 0xff);
  packet[6] = static_cast<unsigned char>(sequence >> 8);
  packet[7] = static_cast<unsigned char>(sequence & 0xff);
  for (std::size_t i = 8; i < packet.size(); ++i) packet[i] = static_cast<unsigned char>(i);
  const std::uint16_t sum = icmpProbeChecksum(packet.data(), packet.size());
  packet[2] = static_cast<unsigned char>(sum >> 8);
  packet[3] = static_cast<unsigned char>(sum & 0xff);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = *address;
  const auto sentAt = std::chrono::steady_clock::now();
  if (::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) <
      0) {
    ::close(fd);
    return {EchoOutcome::failed, 0};
  }
  // The deadline is fixed at the send, so unrelated packets cannot prolong the wait: with a 1000
  // ms timeout and a stray packet after 300 ms, the next poll waits at most 700 ms.
  const auto deadline = sentAt + timeout;
  std::array<unsigned char, 1500> reply{};
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got = ::recvfrom(fd, reply.data(), reply.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got <= 0) continue;
    const auto receivedAt = std::chrono::steady_clock::now();
    std::size_t offset = 0;
    if (raw) {
      // The low four bits count 32-bit words, so a first byte of 0x45 gives 5 * 4 = 20 bytes to
      // skip.
      offset = static_cast<std::size_t>(reply[0] & 0x0f) * 4;  // the IP header comes along
      if (from.sin_addr.s_addr != address->s_addr) continue;
    }
    if (static_cast<std::size_t>(got) < offset + 8) continue;
    const unsigned char* icmp = reply.data() + offset;
    if (icmp[0] != ICMP_ECHOREPLY) continue;
    const auto replySequence = static_cast<std::uint16_t>((icmp[6] << 8) | icmp[7]);
    // A datagram socket gets its own identifier from the kernel, which matches replies to it.
    if (raw && static_cast<std::uint16_t>((icmp[4] << 8) | icmp[5]) != identifier) continue;
    // Raw sockets also see replies to other probes of this process, which carry the same
    // identifier, so the sequence number tells them apart.
    if (replySequence != sequence) continue;
    ::close(fd);
    const double ms = std::chrono::duration<double, std::milli>(receivedAt - sentAt).count();
    return {EchoOutcome::success, ms};
  }
  ::close(fd);
  return {EchoOutcome::failed, 0};
}

}  // namespace

SocketEchoProbe::SocketEchoProbe(std::chrono::milliseconds replyTimeout)
    : replyTimeout_(replyTimeout) {}

QCoro::Task<EchoResult> SocketEchoProbe::probe(std::string target) {
  const auto timeout = replyTimeout_;
  // The lambda holds copies, so the worker never reads the probe object.
  auto future = runOnWorker([target, timeout] { return icmpProbeEcho(target, timeout); });
  co_return co_await future;
}

}  // namespace lanternwick
