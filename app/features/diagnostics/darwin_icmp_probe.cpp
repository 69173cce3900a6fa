/*
 * Sends one ICMP echo per probe and turns whatever comes back, or fails to, into a HopReply. The
 * four-argument probe() parses the target and picks the sequence number on the calling thread,
 * then hands the blocking dgramExchange() to a worker and awaits it. Each exchange opens its own
 * socket, sends once and polls until a fixed deadline, letting dgramReadError() or
 * dgramReadReply() judge what arrived. Both match messages by sequence number and give nullopt for
 * anything else, which sends the loop back to waiting.
 */
#include "app/features/diagnostics/darwin_icmp_probe.h"

#include "app/core/worker_pool.h"
#include "app/features/diagnostics/icmp_packet.h"

#include <QCoroFuture>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/errqueue.h>
#endif
#endif

#include <array>
#include <chrono>
#include <exception>

namespace lanternwick {
namespace {

#ifndef _WIN32

// Closes the socket on every path.
class DgramSocket {
 public:
  // A refused socket leaves fd_ negative instead of throwing, so callers test fd() before using
  // it.
  DgramSocket() : fd_(::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP)) {}
  ~DgramSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice, possibly hitting one that had since been reused.
  DgramSocket(const DgramSocket&) = delete;
  DgramSocket& operator=(const DgramSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string dgramAddressText(const sockaddr_in& address) {
  std::array<char, INET_ADDRSTRLEN> text{};
  ::inet_ntop(AF_INET, &address.sin_addr, text.data(), text.size());
  return text.data();
}

// The steady clock keeps a change of the system time from distorting the round trip.
double dgramElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

// Reads one message from the socket's error queue: a router's ICMP error about our echo.
std::optional<HopReply> dgramReadError(int fd, std::uint16_t sequence,
                                       std::chrono::steady_clock::time_point sent) {
#ifdef __linux__
  std::array<std::uint8_t, 1500> data{};
  std::array<char, 512> control{};
  sockaddr_in from{};
  iovec io{data.data(), data.size()};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  // MSG_ERRQUEUE selects the queue of errors instead of ordinary datagrams; with nothing queued
  // the call fails and the caller goes on waiting.
  const ssize_t got = ::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
  if (got < 0) return std::nullopt;
  const double rtt = dgramElapsedMs(sent);
  // The payload is the header of our own echo as the router quoted it.
  if (got < 8 || data[0] != 8 || ((data[6] << 8) | data[7]) != sequence) return std::nullopt;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
    const auto* ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
    // Errors raised by the local host arrive through the same control message but name no router,
    // so they are skipped.
    if (ee->ee_origin != SO_EE_ORIGIN_ICMP) continue;
    HopReply reply;
    // ICMP type 11 is time exceeded, the answer of a hop where the TTL ran out; type 3 is
    // destination unreachable. Other types end in nullopt.
    if (ee->ee_type == 11) {
      reply.kind = HopReplyKind::timeExceeded;
    } else if (ee->ee_type == 3) {
      reply.kind = HopReplyKind::unreachable;
    } else {
      continue;
    }
    // The kernel places the router's address right behind the error record. When the family is not
    // AF_INET, the reply still counts but gets no address.
    const auto* offender = reinterpret_cast<const sockaddr_in*>(SO_EE_OFFENDER(ee));
    if (offender->sin_family == AF_INET) reply.address = dgramAddressText(*offender);
    reply.rttMs = rtt;
    return reply;
  }
  return std::nullopt;
#else
  (void)fd;
  (void)sequence;
  (void)sent;
  // There is no error queue to read here; ICMP errors are left to dgramReadReply(), which can
  // return kinds other than an echo reply.
  return std::nullopt;
#endif
}

// Reads one datagram: an echo reply (Linux hands over the ICMP message alone, other systems
// with its IP header in front).
std::optional<HopReply> dgramReadReply(int fd, std::uint16_t sequence,
                                       std::chrono::steady_clock::time_point sent) {
  std::array<std::uint8_t, 1500> data{};
  std::array<char, 256> control{};
  sockaddr_in from{};
  iovec io{data.data(), data.size()};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  const ssize_t got = ::recvmsg(fd, &message, MSG_DONTWAIT);
  if (got <= 0) return std::nullopt;
  const double rtt = dgramElapsedMs(sent);
  const std::span<const std::uint8_t> packet(data.data(), static_cast<std::size_t>(got));
  HopReply reply;
#ifdef __linux__
  // Type 0 is an echo reply, and bytes 6 and 7 hold the sequence with the high byte first: 0x01
  // 0x2C gives 300. The identifier is not compared, because Linux replaces it with its own on such
  // sockets.
  if (packet.size() < 8 || packet[0] != 0 || ((packet[6] << 8) | packet[7]) != sequence) {
    return std::nullopt;
  }
  reply.kind = HopReplyKind::echoReply;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    // This control message arrives because dgramExchange() turned on IP_RECVTOS; the kernel passes
    // the TOS as a single byte.
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) {
      reply.replyTos = *reinterpret_cast<const unsigned char*>(CMSG_DATA(c));
    }
  }
#else
  const auto [kind, ours] = IcmpPacket::classify(packet, sequence);
  // Another program's message or an undecided one is dropped here, so it cannot end the wait
  // early.
  if (!ours || kind == HopReplyKind::timeout) return std::nullopt;
  reply.kind = kind;
  reply.quotedTos = IcmpPacket::quotedTos(packet);
  // The packet starts with its IP header here, whose second byte is the TOS.
  reply.replyTos = packet[1];
#endif
  reply.address = dgramAddressText(from);
  reply.rttMs = rtt;
  return reply;
}

// Blocks for up to `timeout`, so it belongs on a worker. Setup and send errors come back as failed
// replies, silence as a timeout.
HopReply dgramExchange(IcmpPacket::Octets target, int ttl, std::optional<int> tos,
                       std::chrono::milliseconds timeout, std::uint16_t identifier,
                       std::uint16_t sequence) {
  DgramSocket socket;
  if (socket.fd() < 0) return HopReply::failed("icmp socket refused");
  const int fd = socket.fd();
  // The TTL decides which hop answers, so it must be in place before the send, and a refusal ends
  // the probe.
  if (::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
    return HopReply::failed("IP_TTL refused");
  }
  if (tos) {
    const int value = *tos;
    // A refused mark fails the probe, since an unmarked echo would say nothing about how marked
    // ones are treated.
    if (::setsockopt(fd, IPPROTO_IP, IP_TOS, &value, sizeof value) != 0) {
      return HopReply::failed("IP_TOS refused");
    }
  }
#ifdef __linux__
  // Without IP_RECVERR the routers' errors would not reach the queue that dgramReadError() reads,
  // and probes with a short TTL would just time out.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_IP, IP_RECVTOS, &on, sizeof on);
#endif
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr =
      htonl((static_cast<std::uint32_t>(target[0]) << 24) |
            (static_cast<std::uint32_t>(target[1]) << 16) |
            (static_cast<std::uint32_t>(target[2]) << 8) | static_cast<std::uint32_t>(target[3]));
  const auto request = IcmpPacket::echoRequest(identifier, sequence);
  // Taken before sendto() so that a very fast reply cannot seem to arrive before the echo left.
  const auto sent = std::chrono::steady_clock::now();
  if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) < 0) {
    return HopReply::failed("sendto failed");
  }
  const auto deadline = sent + timeout;
  while (true) {
    // The remaining time is worked out anew on each pass, so unrelated packets cannot stretch the
    // wait: with a 1000 ms timeout and a stray packet at 400 ms, the next poll gets at most 600
    // ms. A remainder under 1 ms truncates to 0 and counts as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return HopReply::timeout();
    pollfd watch{fd, POLLIN | POLLERR, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
    // A signal interrupted the poll; the next pass waits only for the time still left.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return HopReply::timeout();
    if (watch.revents & POLLERR) {
      if (auto reply = dgramReadError(fd, sequence, sent)) return *reply;
    }
    if (watch.revents & POLLIN) {
      if (auto reply = dgramReadReply(fd, sequence, sent)) return *reply;
    }
  }
}

#endif  // !_WIN32

}  // namespace

QCoro::Task<bool> DarwinIcmpProbe::available() {
#ifdef _WIN32
  co_return false;
#else
  // Opening a socket and closing it again is the whole test: it shows that the system grants one,
  // and nothing is sent.
  auto future = runOnWorker([] {
    DgramSocket socket;
    return socket.fd() >= 0;
  });
  co_return co_await future;
#endif
}

QCoro::Task<HopReply> DarwinIcmpProbe::probe(std::string target, std::chrono::milliseconds timeout,
                                             int ttl) {
  return probe(std::move(target), timeout, ttl, std::nullopt);
}

QCoro::Task<HopReply> DarwinIcmpProbe::probe(std::string target, std::chrono::milliseconds timeout,
                                             int ttl, std::optional<int> tos) {
  const auto octets = IcmpPacket::parseIpv4(target);
  // Host names are not resolved; they fail here before any socket is opened.
  if (!octets) co_return HopReply::failed(kNotIpv4LiteralError);
#ifdef _WIN32
  (void)timeout;
  (void)ttl;
  (void)tos;
  co_return HopReply::failed("icmp socket refused");
#else
  // The cast wraps 65535 back to 0. A new number for each probe lets a late answer to an earlier
  // one be told apart.
  sequence_ = static_cast<std::uint16_t>(sequence_ + 1);
  const std::uint16_t sequence = sequence_;
  // The ICMP field has 16 bits, so process id 70000 becomes 4464.
  const auto identifier = static_cast<std::uint16_t>(::getpid() % 65536);
  // Everything is captured by value, so the worker never touches this object. Standard exceptions
  // become failed replies here instead of reaching the awaiting caller.
  const auto exchange = [o = *octets, ttl, tos, timeout, identifier, sequence] {
    try {
      return dgramExchange(o, ttl, tos, timeout, identifier, sequence);
    } catch (const std::exception& error) {
      return HopReply::failed(error.what());
    }
  };
  auto future = runOnWorker(exchange);
  co_return co_await future;
#endif
}

}  // namespace lanternwick
