/*
 * Sends one ICMP echo with a chosen TTL and TOS byte and reports who answered, how, and after how
 * long. The coroutine probe hands the blocking probeBlocking to a worker, and available tells
 * beforehand whether a raw socket can be opened. probeBlocking opens its own socket, sends the
 * echo and reads packets until one matches or the deadline passes. Outside Linux the same methods
 * exist but report the probe as unavailable or failed.
 */
#include "app/features/diagnostics/raw_icmp_ecn_probe.h"

#include "app/core/worker_pool.h"

#include <QCoroFuture>

#if defined(__linux__)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#endif

namespace lanternwick {

#if defined(__linux__)
namespace {

// The Internet checksum: 16-bit big-endian words are added, carries folded back in and the sum
// inverted. The folding loops because it can carry again: 0x1FFFF becomes 0x10000 and then 1. An
// odd last byte is taken as the high half of a word.
std::uint16_t rawIcmpChecksum(const std::uint8_t* data, std::size_t length) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < length; i += 2) sum += (data[i] << 8) | data[i + 1];
  if (length % 2) sum += data[length - 1] << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// Reads network byte order one byte at a time, so the pointer needs no alignment: bytes 0x12, 0x34
// give 0x1234.
std::uint16_t rawIcmpRead16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::string rawIcmpAddressText(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// Closes the socket on every path.
struct RawIcmpSocket {
  int fd = -1;
  ~RawIcmpSocket() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Needs an IPv4 literal; names are not resolved. An error up to and including the send returns
// failed with a text, while silence after it returns timeout.
EcnProbeReply RawIcmpEcnProbe::probeBlocking(const std::string& target, int ttl, std::uint8_t tos,
                                             std::chrono::milliseconds timeout) {
  in_addr destination{};
  if (inet_pton(AF_INET, target.c_str(), &destination) != 1) {
    return {EcnProbeReply::Kind::failed, std::nullopt, "not an IPv4 address", std::nullopt};
  }
  RawIcmpSocket sock;
  sock.fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (sock.fd < 0) {
    return {EcnProbeReply::Kind::failed, std::nullopt, std::strerror(errno), std::nullopt};
  }
  const int ttlValue = ttl;
  const int tosValue = tos;
  // Both must be set before the send: the TTL decides which router answers, and the TOS byte is
  // what that router quotes back.
  if (::setsockopt(sock.fd, IPPROTO_IP, IP_TTL, &ttlValue, sizeof ttlValue) != 0 ||
      ::setsockopt(sock.fd, IPPROTO_IP, IP_TOS, &tosValue, sizeof tosValue) != 0) {
    return {EcnProbeReply::Kind::failed, std::nullopt, std::strerror(errno), std::nullopt};
  }
  // One generator per thread, as workers may probe at the same time. Fresh numbers for each probe
  // matter because a raw ICMP socket also receives replies meant for other senders.
  static thread_local std::mt19937 random{std::random_device{}()};
  const auto identifier = static_cast<std::uint16_t>(random());
  const auto sequence = static_cast<std::uint16_t>(random());
  // An 8-byte ICMP header and 16 bytes of payload. Zero filling also sets the code byte and leaves
  // the checksum field at 0, as its computation requires.
  std::array<std::uint8_t, 24> echo{};
  echo[0] = 8;  // echo request
  echo[4] = static_cast<std::uint8_t>(identifier >> 8);
  echo[5] = static_cast<std::uint8_t>(identifier);
  echo[6] = static_cast<std::uint8_t>(sequence >> 8);
  echo[7] = static_cast<std::uint8_t>(sequence);
  std::memcpy(echo.data() + 8, "lanternwick-ecn!", 16);
  // Computed after the other fields are filled, since a later change to them would make the
  // checksum wrong.
  const std::uint16_t checksum = rawIcmpChecksum(echo.data(), echo.size());
  echo[2] = static_cast<std::uint8_t>(checksum >> 8);
  echo[3] = static_cast<std::uint8_t>(checksum);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = destination;
  if (::sendto(sock.fd, echo.data(), echo.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) <
      0) {
    return {EcnProbeReply::Kind::failed, std::nullopt, std::strerror(errno), std::nullopt};
  }

  const auto sentAt = std::chrono::steady_clock::now();
  // Fixed once, so unrelated packets cannot prolong the wait: with a 1000 ms timeout, a stray
  // packet after 400 ms leaves a poll of 600.
  const auto deadline = sentAt + timeout;
  const auto elapsedMs = [sentAt] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sentAt)
        .count();
  };
  std::array<std::uint8_t, 1500> buffer{};
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{sock.fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    // A signal only interrupts the wait; the next round works out the time left again.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got = ::recvfrom(sock.fd, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got <= 0) continue;
    const auto length = static_cast<std::size_t>(got);
    // A raw IPv4 socket delivers the IP header too. Its length field counts 4-byte words, so 5
    // means 20 bytes, and options can make it longer. The check below ensures that a full ICMP
    // header follows.
    const std::size_t outerHeader = (buffer[0] & 0x0F) * 4u;
    if (outerHeader < 20 || length < outerHeader + 8) continue;
    const std::uint8_t* icmp = buffer.data() + outerHeader;
    const std::uint8_t type = icmp[0];
    if (type == 0) {
      // An echo reply counts only from the target itself, for this probe's echo.
      if (from.sin_addr.s_addr != destination.s_addr || rawIcmpRead16(icmp + 4) != identifier ||
          rawIcmpRead16(icmp + 6) != sequence) {
        continue;
      }
      return {EcnProbeReply::Kind::echoReply, rawIcmpAddressText(from.sin_addr), std::nullopt,
              std::nullopt, elapsedMs()};
    }
    // Type 11 is time exceeded and type 3 is destination unreachable; other types, echo requests
    // among them, are passed over.
    if (type != 11 && type != 3) continue;
    // The error quotes the IP header the router received and the first 8 bytes of our echo.
    const std::uint8_t* inner = icmp + 8;
    // Cannot wrap below zero, because length was checked to be at least outerHeader + 8.
    const std::size_t innerAvailable = length - outerHeader - 8;
    if (innerAvailable < 20) continue;
    const std::size_t innerHeader = (inner[0] & 0x0F) * 4u;
    if (innerHeader < 20 || innerAvailable < innerHeader + 8 || inner[9] != IPPROTO_ICMP) continue;
    in_addr quotedDestination{};
    std::memcpy(&quotedDestination, inner + 16, 4);
    const std::uint8_t* quotedEcho = inner + innerHeader;
    // The sender is not compared with the target here, since an error normally comes from a router
    // on the way. The quoted destination, identifier and sequence tie it to this probe.
    if (quotedDestination.s_addr != destination.s_addr || quotedEcho[0] != 8 ||
        rawIcmpRead16(quotedEcho + 4) != identifier || rawIcmpRead16(quotedEcho + 6) != sequence) {
      continue;
    }
    // inner[1] is the TOS byte as it arrived at the answering router. A probe sent with 2 and
    // quoted with 0 was changed on the way there.
    return {type == 11 ? EcnProbeReply::Kind::timeExceeded : EcnProbeReply::Kind::unreachable,
            rawIcmpAddressText(from.sin_addr), std::nullopt, static_cast<int>(inner[1]),
            elapsedMs()};
  }
  return {EcnProbeReply::Kind::timeout, std::nullopt, std::nullopt, std::nullopt};
}

// Opens and closes a socket without sending anything. The answer is not cached, so each call
// reflects the current rights.
QCoro::Task<bool> RawIcmpEcnProbe::available() {
  const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) co_return false;
  ::close(fd);
  co_return true;
}

#else

EcnProbeReply RawIcmpEcnProbe::probeBlocking(const std::string&, int, std::uint8_t,
                                             std::chrono::milliseconds) {
  return {EcnProbeReply::Kind::failed, std::nullopt, "raw ICMP sockets are not used here",
          std::nullopt};
}

QCoro::Task<bool> RawIcmpEcnProbe::available() {
  co_return false;
}

#endif

QCoro::Task<EcnProbeReply> RawIcmpEcnProbe::probe(std::string target, int ttl, std::uint8_t tos,
                                                  std::chrono::milliseconds timeout) {
  // The wait for an answer blocks: it runs on a worker.
  auto future =
      runOnWorker([target, ttl, tos, timeout] { return probeBlocking(target, ttl, tos, timeout); });
  co_return co_await future;
}

}  // namespace lanternwick
