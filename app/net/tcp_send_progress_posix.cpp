#include "app/net/tcp_send_progress.h"

#include "app/net/tcp_acknowledged_bytes.h"

#include <cstddef>

#include <sys/socket.h>

#if defined(__linux__)
#include <linux/tcp.h>
#include <netinet/in.h>
#endif

namespace lanternwick {

std::optional<std::int64_t> tcpBytesAcknowledged(std::intptr_t socket) {
#if defined(__linux__)
  tcp_info info{};
  socklen_t length = sizeof(info);
  if (getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
    return std::nullopt;
  }
  // Kernels before 4.2 return a shorter record without the acknowledged byte count.
  const auto needed = offsetof(tcp_info, tcpi_bytes_acked) + sizeof(info.tcpi_bytes_acked);
  if (length < needed) return std::nullopt;
  // The count starts at 1 for the acknowledged SYN of a connection we opened.
  return tcpBytesArrived(info.tcpi_bytes_acked, info.tcpi_sacked, info.tcpi_snd_mss);
#else
  (void)socket;
  return std::nullopt;
#endif
}

std::optional<std::int64_t> tcpResentSoFar(std::intptr_t socket) {
#if defined(__linux__)
  tcp_info info{};
  socklen_t length = sizeof(info);
  if (getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
    return std::nullopt;
  }
  const auto needed = offsetof(tcp_info, tcpi_total_retrans) + sizeof(info.tcpi_total_retrans);
  if (length < needed) return std::nullopt;
  return static_cast<std::int64_t>(info.tcpi_total_retrans);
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
