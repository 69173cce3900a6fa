/*
 * Tries the UDP, TCP and ICMP probes on real loopback sockets. A small resolver receives the
 * questions and sends their ids back after a set delay, from the asked port or from a second one,
 * which shows what answers a probe accepts. Its behaviour is set through public fields before a
 * probe starts, and its sockets and timers need the event loop that turns while a task is being
 * waited for. The ICMP test depends on what the system permits and skips its echo part where the
 * socket is refused.
 */
#include "app/features/diagnostics/darwin_icmp_probe.h"
#include "app/features/diagnostics/protocol_probe.h"
#include "app/features/diagnostics/udp_ping_probe.h"

#include "support/run_task.h"

#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

// A resolver on loopback that answers each question with its id, after a delay, from its own
// port or (to play a stranger) from another socket.
class LoopbackResolver {
 public:
  // Read when a question arrives, so a later change does not affect answers that are already
  // scheduled.
  std::chrono::milliseconds delay{0};
  bool answerFromStranger = false;
  bool answerWithOtherId = false;
  int questions = 0;

  LoopbackResolver() {
    // Port 0 lets the system pick a free port, so test runs side by side do not collide. The tests
    // learn the number through port().
    socket_.bind(QHostAddress::LocalHost, 0);
    stranger_.bind(QHostAddress::LocalHost, 0);
    QObject::connect(&socket_, &QUdpSocket::readyRead, &socket_, [this] {
      // One readyRead signal can stand for several datagrams, so the queue is drained here.
      // Otherwise the second of two overlapping questions could be left lying.
      while (socket_.hasPendingDatagrams()) {
        const QNetworkDatagram question = socket_.receiveDatagram();
        ++questions;
        // A DNS message begins with its two-byte id, and that is the part the probe has to find
        // again in the answer.
        QByteArray answer = question.data().left(2);
        // Exclusive-or with a value other than zero is sure to change the byte: 0x00 becomes 0x5a,
        // for example. The id therefore cannot match by chance.
        if (answerWithOtherId) answer[1] = static_cast<char>(answer[1] ^ 0x5a);
        answer.append("\x81\x80", 2);
        const auto to = question.senderAddress();
        const auto port = static_cast<quint16>(question.senderPort());
        // With the socket as its context, a timer still pending is dropped when the resolver is
        // destroyed. The 400 ms case needs this, as it ends with an answer still due.
        QTimer::singleShot(delay, &socket_, [this, answer, to, port] {
          (answerFromStranger ? stranger_ : socket_).writeDatagram(answer, to, port);
        });
      }
    });
  }
  quint16 port() const { return socket_.localPort(); }

 private:
  QUdpSocket socket_;
  QUdpSocket stranger_;
};

UdpPingProbe::Settings udpPingTestSettings(quint16 port, std::chrono::milliseconds timeout) {
  UdpPingProbe::Settings settings;
  settings.target = "127.0.0.1";
  settings.port = port;
  settings.timeout = timeout;
  return settings;
}

TEST(UdpPing, OverlappingQuestionsEachGetTheirOwnAnswer) {
  LoopbackResolver resolver;
  resolver.delay = std::chrono::milliseconds(30);
  UdpPingProbe probe(udpPingTestSettings(resolver.port(), std::chrono::seconds(2)));
  // Both questions are on their way before either task is awaited, so their waits overlap and the
  // id has to sort the answers.
  auto first = probe.measure();
  auto second = probe.measure();
  const auto both = [](QCoro::Task<std::optional<double>> a, QCoro::Task<std::optional<double>> b)
      -> QCoro::Task<std::pair<std::optional<double>, std::optional<double>>> {
    auto x = co_await std::move(a);
    // The second task kept running during the first wait, so awaiting them in turn does not put
    // the questions in sequence.
    auto y = co_await std::move(b);
    co_return std::pair{x, y};
  };
  const auto [a, b] = test::runTask(both(std::move(first), std::move(second)));
  ASSERT_TRUE(a && b);
  // The resolver waits 30 ms. The lower bound of 25 leaves room for a timer that fires a little
  // early.
  EXPECT_GE(*a, 25.0);
  EXPECT_GE(*b, 25.0);
  EXPECT_EQ(resolver.questions, 2);
}

TEST(UdpPing, OnlyAnswersFromTheAskedAddressAndPortWithTheQuestionsIdCount) {
  struct Case {
    const char* name;
    bool stranger;
    bool otherId;
    std::chrono::milliseconds delay;
    bool answered;
  };
  const Case cases[] = {
      {"asked resolver", false, false, std::chrono::milliseconds(0), true},
      {"another port", true, false, std::chrono::milliseconds(0), false},
      {"another id", false, true, std::chrono::milliseconds(0), false},
      {"after the time-out", false, false, std::chrono::milliseconds(400), false},
  };
  for (const auto& c : cases) {
    LoopbackResolver resolver;
    resolver.answerFromStranger = c.stranger;
    resolver.answerWithOtherId = c.otherId;
    resolver.delay = c.delay;
    UdpPingProbe probe(udpPingTestSettings(resolver.port(), std::chrono::milliseconds(200)));
    EXPECT_EQ(test::runTask(probe.measure()).has_value(), c.answered) << c.name;
    // The socket probe has to keep the same rules, so it puts its question to the same resolver
    // with the same settings.
    SocketProtocolProbe protocol("lanternwick.example", resolver.port());
    EXPECT_EQ(
        test::runTask(protocol.udpDns("127.0.0.1", std::chrono::milliseconds(200))).has_value(),
        c.answered)
        << c.name;
  }
}

TEST(ProtocolProbe, SendsNothingToANameAndTimesTcpConnections) {
  LoopbackResolver resolver;
  SocketProtocolProbe probe("lanternwick.example", resolver.port());
  // A host name is turned down before anything is sent, which the unchanged question count below
  // confirms.
  EXPECT_EQ(test::runTask(probe.udpDns("localhost", std::chrono::milliseconds(200))), std::nullopt);
  EXPECT_EQ(resolver.questions, 0);

  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  const auto open = test::runTask(
      probe.tcpConnect("127.0.0.1", server.serverPort(), std::chrono::milliseconds(1000)));
  ASSERT_TRUE(open);
  EXPECT_GE(*open, 0.0);
  // Saved before closing, because a closed server no longer reports its port.
  const int port = server.serverPort();
  server.close();
  EXPECT_EQ(test::runTask(probe.tcpConnect("127.0.0.1", port, std::chrono::milliseconds(1000))),
            std::nullopt);
  EXPECT_EQ(test::runTask(probe.tcpConnect("-oProxy", 443, std::chrono::milliseconds(100))),
            std::nullopt);
}

// Datagram ICMP sockets need net.ipv4.ping_group_range to include this process's group; where
// it does not (the default "1 0"), the probe must say so and fail its probes with the reason.
TEST(DatagramIcmpProbe, EchoesTheLoopbackWhereTheSystemAllowsIt) {
  DarwinIcmpProbe probe;
  // Both target checks come before the question of permission, so they must give this reason even
  // where ICMP sockets are refused.
  EXPECT_EQ(test::runTask(probe.probe("localhost", std::chrono::milliseconds(100), 64)),
            HopReply::failed("target is not an IPv4 literal"));
  EXPECT_EQ(test::runTask(probe.probe("127.0.0", std::chrono::milliseconds(100), 64)).error,
            "target is not an IPv4 literal");
  if (!test::runTask(probe.available())) {
    EXPECT_EQ(test::runTask(probe.probe("127.0.0.1", std::chrono::milliseconds(100), 64)),
              HopReply::failed("icmp socket refused"));
    GTEST_SKIP() << "datagram ICMP sockets are not allowed for this group "
                    "(net.ipv4.ping_group_range); the multi-hop bed runs the probe for real";
  }
  const auto reply = test::runTask(probe.probe("127.0.0.1", std::chrono::seconds(1), 64));
  EXPECT_EQ(reply.kind, HopReplyKind::echoReply);
  EXPECT_EQ(reply.address, "127.0.0.1");
  ASSERT_TRUE(reply.rttMs);
  EXPECT_GE(*reply.rttMs, 0.0);
  const auto marked = test::runTask(probe.probe("127.0.0.1", std::chrono::seconds(1), 64, 0x01));
  EXPECT_EQ(marked.kind, HopReplyKind::echoReply);
  // The fourth argument marks the request, and the loopback's reply must carry the same mark back.
  EXPECT_EQ(marked.replyTos, 0x01);
}

}  // namespace
}  // namespace lanternwick
