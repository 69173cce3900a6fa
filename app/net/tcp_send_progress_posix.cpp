#include "app/net/tcp_send_progress.h"

#include "app/net/tcp_acknowledged_bytes.h"

#include <cstddef>

#include <sys/socket.h>

#if defined(__linux__)
#include <linux/tcp.h>
#include <netinet/in.h>
#endif

namespace lanternwick {

#if defined(__linux__)
namespace {

// The connection's record when the kernel's is long enough to hold the field that ends at
// `needed` (older kernels return a shorter one).
std::optional<tcp_info> tcpInfoOf(std::intptr_t socket, std::size_t needed) {
  tcp_info info{};
  socklen_t length = sizeof(info);
  if (getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
    return std::nullopt;
  }
  if (length < needed) return std::nullopt;
  return info;
}

}  // namespace
#endif

std::optional<std::int64_t> tcpBytesAcknowledged(std::intptr_t socket) {
#if defined(__linux__)
  // Kernels before 4.2 have no acknowledged byte count.
  const auto info =
      tcpInfoOf(socket, offsetof(tcp_info, tcpi_bytes_acked) + sizeof(tcp_info::tcpi_bytes_acked));
  if (!info) return std::nullopt;
  // The count starts at 1 for the acknowledged SYN of a connection we opened.
  return tcpBytesArrived(info->tcpi_bytes_acked, info->tcpi_sacked, info->tcpi_snd_mss);
#else
  (void)socket;
  return std::nullopt;
#endif
}

std::optional<std::int64_t> tcpResentSoFar(std::intptr_t socket) {
#if defined(__linux__)
  const auto info = tcpInfoOf(
      socket, offsetof(tcp_info, tcpi_total_retrans) + sizeof(tcp_info::tcpi_total_retrans));
  if (!info) return std::nullopt;
  return static_cast<std::int64_t>(info->tcpi_total_retrans);
#else
  (void)socket;
  return std::nullopt;
#endif
}

void discardUnsentOnClose(std::intptr_t socket) {
  linger abortive{};
  abortive.l_onoff = 1;
  abortive.l_linger = 0;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
}

}  // namespace lanternwick
