#include "app/net/tcp_send_progress.h"

// The TCP statistics query came with Windows 10 1703 (the build declares that API level for
// every file); the call itself fails harmlessly on older systems.

#include <winsock2.h>
#include <mstcpip.h>

namespace lanternwick {

namespace {

// Version 0 of the record is there from Windows 10 1703 on; older systems refuse the call.
std::optional<TCP_INFO_v0> tcpInfoOf(std::intptr_t socket) {
  DWORD version = 0;
  TCP_INFO_v0 info{};
  DWORD returned = 0;
  if (WSAIoctl(static_cast<SOCKET>(socket), SIO_TCP_INFO, &version, sizeof(version), &info,
               sizeof(info), &returned, nullptr, nullptr) != 0 ||
      returned < sizeof(info)) {
    return std::nullopt;
  }
  return info;
}

}  // namespace

std::optional<std::int64_t> tcpBytesAcknowledged(std::intptr_t socket) {
  const auto read = tcpInfoOf(socket);
  if (!read) return std::nullopt;
  const TCP_INFO_v0& info = *read;
  // Of what went out, resent bytes count twice and the bytes in flight are not acknowledged yet.
  const auto arrived = static_cast<std::int64_t>(info.BytesOut) -
                       static_cast<std::int64_t>(info.BytesRetrans) -
                       static_cast<std::int64_t>(info.BytesInFlight);
  return arrived > 0 ? arrived : 0;
}

std::optional<std::int64_t> tcpResentSoFar(std::intptr_t socket) {
  const auto info = tcpInfoOf(socket);
  if (!info) return std::nullopt;
  return static_cast<std::int64_t>(info->BytesRetrans);
}

void discardUnsentOnClose(std::intptr_t socket) {
  linger abortive{};
  abortive.l_onoff = 1;
  abortive.l_linger = 0;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_LINGER,
               reinterpret_cast<const char*>(&abortive), sizeof(abortive));
}

}  // namespace lanternwick
