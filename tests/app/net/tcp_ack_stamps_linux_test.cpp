#include "app/net/tcp_ack_stamps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lanternwick {
namespace {

// A connected pair of TCP sockets on loopback: `client` (ours) and `peer` (the worker's end).
struct LoopbackPair {
  int client = -1;
  int peer = -1;

  LoopbackPair() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(listener);
      return;
    }
    client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      peer = accept(listener, nullptr, nullptr);
    }
    ::close(listener);
    const int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
  ~LoopbackPair() {
    if (client >= 0) ::close(client);
    if (peer >= 0) ::close(peer);
  }
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;
};

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The peer answers each request at once; this end comes to read each reply only after a long
// wait of its own, as a thread does on a machine whose processors are all taken. The program's
// stopwatch holds the wait; the system's stamps hold only the round trip on the connection.
TEST(TcpAckStampsTest, ARoundTripLeavesOutHowLateThisEndReadTheReply) {
  LoopbackPair pair;
  ASSERT_GE(pair.peer, 0);
  const auto stamps = TcpAckStamps::start(pair.client);
  ASSERT_NE(stamps, nullptr);
  constexpr auto kLateRead = std::chrono::milliseconds(150);
  // Writes of different sizes, so that a mark off by a write would find another write's stamps.
  const std::vector<std::string> requests{"ping", "a longer request", "x"};
  for (const std::string& request : requests) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(::send(pair.client, request.data(), request.size(), 0),
              static_cast<ssize_t>(request.size()));
    const auto mark = stamps->markWritten();
    ASSERT_TRUE(mark.has_value());
    std::vector<char> buffer(request.size());
    ASSERT_EQ(::recv(pair.peer, buffer.data(), buffer.size(), MSG_WAITALL),
              static_cast<ssize_t>(buffer.size()));
    ASSERT_EQ(::send(pair.peer, "pong", 4, 0), 4);
    std::this_thread::sleep_for(kLateRead);
    char reply[4];
    ASSERT_EQ(::recv(pair.client, reply, sizeof(reply), MSG_WAITALL), 4);
    const double measured = msSince(start);
    const auto stamped = stamps->roundTripMs(*mark);
    ASSERT_TRUE(stamped.has_value()) << request;
    EXPECT_GE(measured, 150.0);
    EXPECT_GE(*stamped, 0.0);
    // Loopback acknowledges within the send itself; a loaded machine still keeps it far below
    // the late read.
    EXPECT_LT(*stamped, 75.0) << request;
  }
}

// With something of ours still unacknowledged the keys would not line up with the marks: the
// stamps are not started, and the caller times round trips itself.
TEST(TcpAckStampsTest, NotStartedWhileWrittenBytesAreInFlight) {
  LoopbackPair pair;
  ASSERT_GE(pair.peer, 0);
  // A receive window shut by a peer that reads nothing keeps the bytes queued on this end.
  std::vector<char> lots(8 * 1024 * 1024, 'x');
  const int small = 4096;
  setsockopt(pair.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  ssize_t sent = 0;
  while (sent < static_cast<ssize_t>(lots.size())) {
    const ssize_t n = ::send(pair.client, lots.data() + sent, lots.size() - sent, MSG_DONTWAIT);
    if (n <= 0) break;
    sent += n;
  }
  ASSERT_GT(sent, 0);
  EXPECT_EQ(TcpAckStamps::start(pair.client), nullptr);
}

// A mark taken when nothing new reached the system (the write still in a buffer of the caller's)
// would name the previous write's stamps: there is none.
TEST(TcpAckStampsTest, NoMarkWhenNothingNewWasWritten) {
  LoopbackPair pair;
  ASSERT_GE(pair.peer, 0);
  const auto stamps = TcpAckStamps::start(pair.client);
  ASSERT_NE(stamps, nullptr);
  EXPECT_FALSE(stamps->markWritten().has_value());
  ASSERT_EQ(::send(pair.client, "ping", 4, 0), 4);
  const auto first = stamps->markWritten();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 3u);  // the offset of the write's last byte
  EXPECT_FALSE(stamps->markWritten().has_value());
  ASSERT_EQ(::send(pair.client, "x", 1, 0), 1);
  const auto second = stamps->markWritten();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, 4u);
}

TEST(TcpAckStampsTest, NoStampsForWhatIsNotASocket) {
  EXPECT_EQ(TcpAckStamps::start(-1), nullptr);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  EXPECT_EQ(TcpAckStamps::start(pipeEnds[0]), nullptr);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

}  // namespace
}  // namespace lanternwick
