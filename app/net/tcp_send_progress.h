#pragma once

// What the system knows of a TCP connection's sending side. No Qt here: the Windows build of
// this file is compiled on its own.

#include <cstdint>
#include <optional>

namespace lanternwick {

// The bytes the peer has acknowledged on the connected TCP socket since the connection began,
// cumulatively or selectively (past a lost segment), from the system's statistics (Linux
// TCP_INFO, Windows SIO_TCP_INFO); none where the system does not say or the socket is not a
// connected TCP socket. The selective part may read up to a segment high at the end of a send.
std::optional<std::int64_t> tcpBytesAcknowledged(std::intptr_t socket);

// How much this end has sent again on the connected TCP socket since the connection began
// (segments on Linux, bytes on Windows): it grows with every resend of ours, so only its change
// means something. None where the system does not say.
std::optional<std::int64_t> tcpResentSoFar(std::intptr_t socket);

// Closing the socket drops whatever it still holds unsent and resets the connection, instead of
// sending the rest first. A measuring upload cut short must not keep a slow link busy after it.
void discardUnsentOnClose(std::intptr_t socket);

}  // namespace lanternwick
