// The Windows build's acknowledgement stamps over real Winsock sockets on loopback, run under Wine
// (or Windows): Windows stamps no TCP send or acknowledgement for the program, so there are none,
// and the connection is left as it was for the probe, which then times its round trips itself.
#include "app/net/tcp_ack_stamps.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <string>

namespace lanternwick {
namespace {

// Winsock for the test's own sockets.
class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data{};
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockSession() {
    if (started_) WSACleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

// A connected pair of TCP sockets on loopback: `client` (the probe's end) and `peer` (the
// worker's end).
struct LoopbackPair {
  SOCKET client = INVALID_SOCKET;
  SOCKET peer = INVALID_SOCKET;

  LoopbackPair() {
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::closesocket(listener);
      return;
    }
    client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (client != INVALID_SOCKET &&
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      peer = ::accept(listener, nullptr, nullptr);
    }
    ::closesocket(listener);
    const BOOL on = TRUE;
    for (const SOCKET end : {client, peer}) {
      if (end == INVALID_SOCKET) continue;
      ::setsockopt(end, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
    }
  }
  ~LoopbackPair() {
    if (client != INVALID_SOCKET) ::closesocket(client);
    if (peer != INVALID_SOCKET) ::closesocket(peer);
  }
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;
};

// Receives exactly `size` bytes on a blocking socket; the text received, short when it ended.
std::string receiveExactly(SOCKET socket, int size) {
  std::string received(static_cast<size_t>(size), '\0');
  int got = 0;
  while (got < size) {
    const int n = ::recv(socket, received.data() + got, size - got, 0);
    if (n <= 0) break;
    got += n;
  }
  received.resize(static_cast<size_t>(got));
  return received;
}

// A request and its reply cross the connection, as the probe's pings do.
void exchange(const LoopbackPair& pair, const std::string& request, const std::string& reply) {
  ASSERT_EQ(::send(pair.client, request.data(), static_cast<int>(request.size()), 0),
            static_cast<int>(request.size()));
  EXPECT_EQ(receiveExactly(pair.peer, static_cast<int>(request.size())), request);
  ASSERT_EQ(::send(pair.peer, reply.data(), static_cast<int>(reply.size()), 0),
            static_cast<int>(reply.size()));
  EXPECT_EQ(receiveExactly(pair.client, static_cast<int>(reply.size())), reply);
}

TEST(TcpAckStampsWin, NoneOnAConnectedSocketWhichCarriesOnAsBefore) {
  const WinsockSession winsock;
  ASSERT_TRUE(winsock.started());
  const LoopbackPair pair;
  ASSERT_NE(pair.peer, INVALID_SOCKET);
  exchange(pair, "ping", "pong");
  EXPECT_EQ(TcpAckStamps::start(static_cast<std::intptr_t>(pair.client)), nullptr);
  // Nothing was left armed on the socket: later pings go and their replies come as before.
  exchange(pair, "a longer ping", "pong");
  exchange(pair, "x", "pong again");
}

TEST(TcpAckStampsWin, NoneForWhatIsNotASocket) {
  const WinsockSession winsock;
  ASSERT_TRUE(winsock.started());
  EXPECT_EQ(TcpAckStamps::start(static_cast<std::intptr_t>(INVALID_SOCKET)), nullptr);
  // A socket closed before the probe started.
  const SOCKET closed = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(closed, INVALID_SOCKET);
  ::closesocket(closed);
  EXPECT_EQ(TcpAckStamps::start(static_cast<std::intptr_t>(closed)), nullptr);
}

}  // namespace
}  // namespace lanternwick
