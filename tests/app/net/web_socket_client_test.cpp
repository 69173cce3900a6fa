/*
 * Drives a WebSocket client through whole connections on loopback and checks what it delivers,
 * sends back and reports when the connection ends. One group of tests talks to the development
 * worker's server; the other scripts a raw TCP server byte by byte, so that it can send handshakes
 * and frames a proper server would not. Client and server share one event loop: a server coroutine
 * is started first, the client then runs inside `runTask`, and the server task is run to its end
 * before its results are read. Callbacks collect messages, pongs and the closing in a plain struct
 * that the assertions read afterwards.
 */
#include "app/net/web_socket_client.h"

#include "app/core/signal_wait.h"

#include "support/loopback_worker_fixture.h"
#include "support/run_task.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <functional>
#include <optional>
#include <vector>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// An upper bound for waits that should end by themselves, so a passing test does not sit it out;
// the tests of time limits pass 50 ms instead.
constexpr auto kPatience = 10s;

// What a test saw of one client.
struct Seen {
  std::vector<WebSocketMessage> messages;
  std::vector<QByteArray> pongs;
  // Fired from the client's callback while a test may be waiting on a copy of it, so copies have
  // to share one state.
  AsyncSignal<> closed;
};

// Called before `open`, so that frames arriving right behind the handshake are recorded too. The
// handlers hold a reference to `seen`, not a copy.
void record(WebSocketClient& client, Seen& seen) {
  client.onMessage([&seen](const WebSocketMessage& m) { seen.messages.push_back(m); });
  client.onPong([&seen](const QByteArray& p) { seen.pongs.push_back(p); });
  client.onClosed([&seen] { seen.closed.fire(); });
}

// Answers false when the signal has not come within the patience, so a client that fails to report
// its closing fails the test instead of hanging it.
QCoro::Task<bool> waitClosed(Seen& seen) {
  const AsyncSignal<> closed = seen.closed;
  co_return (co_await closed.waitFor(kPatience)).has_value();
}

// ---------------------------------------------------------------------------------------------
// Against the development worker's Qt WebSocket server.

class WebSocketClientWorkerTest : public test::LoopbackWorkerFixture {
 protected:
  QUrl address() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/__ws").arg(workerPort())); }
};

TEST_F(WebSocketClientWorkerTest, TalksAndClosesWithTheWorker) {
  // The address is a by-value parameter, so it is copied into the coroutine's frame and lasts
  // across each suspension.
  auto scenario = [](QUrl address) -> QCoro::Task<void> {
    WebSocketClient client;
    Seen seen;
    record(client, seen);
    EXPECT_TRUE(co_await client.open(address, kPatience)) << client.errorString().toStdString();
    EXPECT_TRUE(client.isOpen());
    EXPECT_GE(client.socketDescriptor(), 0);
    EXPECT_TRUE(client.sendText(QStringLiteral("ping")));
    EXPECT_TRUE(client.ping("are you there"));
    // The message and the pong may come in either order, so the loop waits for both, giving up
    // after 1000 rounds of 5 ms, about five seconds. The sleeps let the event loop deliver them.
    for (int i = 0; i < 1000 && (seen.messages.empty() || seen.pongs.empty()); ++i) {
      co_await sleepFor(5ms);
    }
    EXPECT_EQ(seen.messages.size(), 1U);
    if (!seen.messages.empty()) {
      EXPECT_TRUE(seen.messages[0].text);
      EXPECT_EQ(seen.messages[0].payload, QByteArray("pong"));
    }
    // A pong has to carry the payload of the ping it answers, which is how a caller can match the
    // two.
    EXPECT_EQ(seen.pongs, std::vector<QByteArray>{QByteArray("are you there")});
    co_await client.close(kPatience);
    EXPECT_FALSE(client.isOpen());
    EXPECT_EQ(client.failure(), WebSocketFailure::none) << client.errorString().toStdString();
    // `close` was given no code here, and 1000, the normal closure, is what the connection ends
    // with.
    EXPECT_EQ(client.closeCode(), std::optional<quint16>(1000));
    EXPECT_TRUE(seen.closed.fired());
    // Sending on a closed client is refused with false; it neither throws nor queues the text.
    EXPECT_FALSE(client.sendText(QStringLiteral("ping")));
  };
  runTask(scenario(address()));
  // Two pings left the client, one as a text message and one as a control frame, yet the worker's
  // count stands at one.
  EXPECT_EQ(worker().stats().webSocketPings, 1);
}

// A frame must not wait in this end for the acknowledgement of the frame before it: latency
// probes leave 120 ms apart, and on a line with a longer round trip each one waited for the
// previous reply and measured that wait.
TEST_F(WebSocketClientWorkerTest, FramesLeaveWithoutWaitingForTheLastOnesAcknowledgement) {
  auto scenario = [](QUrl address) -> QCoro::Task<void> {
    WebSocketClient client;
    EXPECT_TRUE(co_await client.open(address, kPatience)) << client.errorString().toStdString();
    const qintptr descriptor = client.socketDescriptor();
    EXPECT_GE(descriptor, 0);
    // Starts at zero, so a query that fails to fill it in cannot pass for the option being set.
    int noDelay = 0;
#ifdef _WIN32
    int size = sizeof noDelay;
    EXPECT_EQ(::getsockopt(static_cast<SOCKET>(descriptor), IPPROTO_TCP, TCP_NODELAY,
                           reinterpret_cast<char*>(&noDelay), &size),
              0);
#else
    socklen_t size = sizeof noDelay;
    EXPECT_EQ(::getsockopt(static_cast<int>(descriptor), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size),
              0);
#endif
    // Systems may report a set flag as any nonzero value, so the check does not ask for 1.
    EXPECT_NE(noDelay, 0);
    co_await client.close(kPatience);
  };
  runTask(scenario(address()));
}

TEST_F(WebSocketClientWorkerTest, ARefusalIsAHandshakeFailure) {
  WorkerFaults faults;
  faults.webSocket = WebSocketMode::Refuse;
  worker().setFaults(faults);
  WebSocketClient client;
  EXPECT_FALSE(runTask(client.open(address(), kPatience)));
  EXPECT_EQ(client.failure(), WebSocketFailure::handshake);
  // The HTTP status of the refusal has to reach the error text, since the failure kind alone does
  // not tell a refusal from a malformed answer.
  EXPECT_TRUE(client.errorString().contains(QStringLiteral("403")))
      << client.errorString().toStdString();
}

TEST_F(WebSocketClientWorkerTest, AServerThatClosesAtOnceLeavesTheClientClosedCleanly) {
  WorkerFaults faults;
  faults.webSocket = WebSocketMode::CloseAfterOpen;
  worker().setFaults(faults);
  auto scenario = [](QUrl address) -> QCoro::Task<void> {
    WebSocketClient client;
    Seen seen;
    record(client, seen);
    // The server's close can overtake the end of `open`, so either result is accepted. Only a
    // successful open is followed by a wait; the state checked below must be the same both ways.
    if (co_await client.open(address, kPatience)) {
      EXPECT_TRUE(co_await waitClosed(seen));
    }
    EXPECT_FALSE(client.isOpen());
    EXPECT_EQ(client.failure(), WebSocketFailure::none) << client.errorString().toStdString();
    // 1001 is the code the server closed with, so the client reports the peer's code and not one
    // of its own.
    EXPECT_EQ(client.closeCode(), std::optional<quint16>(1001));
  };
  runTask(scenario(address()));
}

TEST(WebSocketClientTest, AddressesThatCannotOpen) {
  // Listening lets the system pick a free port, and closing again leaves a port number where a
  // connection should be refused.
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  const quint16 closedPort = server.serverPort();
  server.close();
  struct Case {
    QString address;
    WebSocketFailure failure;
  };
  // The first two fail on the address itself, by a scheme that is not a WebSocket one and by a
  // missing host. The third is well formed and fails when the TCP connection is tried.
  for (const Case& c : {Case{QStringLiteral("http://127.0.0.1/__ws"), WebSocketFailure::badAddress},
                        Case{QStringLiteral("ws:///__ws"), WebSocketFailure::badAddress},
                        Case{QStringLiteral("ws://127.0.0.1:%1/__ws").arg(closedPort),
                             WebSocketFailure::connect}}) {
    WebSocketClient client;
    EXPECT_FALSE(runTask(client.open(QUrl(c.address), kPatience))) << c.address.toStdString();
    EXPECT_EQ(client.failure(), c.failure) << c.address.toStdString();
    EXPECT_FALSE(client.errorString().isEmpty());
  }
}

// ---------------------------------------------------------------------------------------------
// Against a raw TCP server on loopback that answers as a test scripts it.

QByteArray acceptFor(const QByteArray& key) {
  // The key is hashed as the base64 text that was sent, without decoding it. The 20-byte digest
  // gives 28 characters of base64.
  return QCryptographicHash::hash(QByteArray(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
                                  QCryptographicHash::Sha1)
      .toBase64();
}

QByteArray switching(const QByteArray& accept, const QByteArray& extra = {}) {
  // `extra` has to bring its own line end for each header, because the blank line that ends the
  // head follows it directly.
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         accept + "\r\n" + extra + "\r\n";
}

QByteArray frame(int first, const QByteArray& payload, bool masked = false) {
  QByteArray out;
  // `first` is the whole first byte: the final bit 0x80, the reserved bits and the opcode. So 0x81
  // is a complete text message, 0x01 opens a fragmented one and 0x80 ends it.
  out.append(static_cast<char>(first));
  const char maskBit = masked ? static_cast<char>(0x80) : 0;
  // Up to 125 the length fits in the second byte. Beyond that, 126 announces two bytes, high one
  // first: 300 goes out as 0x01 0x2C. This form ends at 65,535, so the 2 MiB header of the framing
  // test is put together by hand.
  if (payload.size() < 126) {
    out.append(static_cast<char>(maskBit | payload.size()));
  } else {
    out.append(static_cast<char>(maskBit | 126));
    out.append(static_cast<char>(payload.size() >> 8));
    out.append(static_cast<char>(payload.size() & 0xFF));
  }
  if (!masked) return out + payload;
  const QByteArray mask("\x01\x02\x03\x04", 4);
  out += mask;
  // Masking XORs each byte with the mask byte at its position modulo four; the same step in
  // `takeClientFrame` undoes it.
  for (qsizetype i = 0; i < payload.size(); ++i) out.append(payload[i] ^ mask[i % 4]);
  return out;
}

// A client frame taken off the front of `buffer`: its first byte and unmasked payload. None
// while incomplete; a frame from the client that is not masked fails the test.
struct ClientFrame {
  int first = 0;
  QByteArray payload;
};
std::optional<ClientFrame> takeClientFrame(QByteArray& buffer) {
  // Nothing is removed from `buffer` until a whole frame is there, so the caller can append more
  // bytes and simply ask again. Lengths are read in the 7-bit and 16-bit forms, which suits the
  // short frames these scripts expect.
  if (buffer.size() < 2) return std::nullopt;
  const auto b1 = static_cast<quint8>(buffer[1]);
  EXPECT_TRUE(b1 & 0x80) << "client frames are masked";
  qsizetype length = b1 & 0x7F;
  qsizetype header = 2;
  if (length == 126) {
    if (buffer.size() < 4) return std::nullopt;
    length = (static_cast<quint8>(buffer[2]) << 8) | static_cast<quint8>(buffer[3]);
    header = 4;
  }
  // The four mask bytes sit between header and payload: a close frame with just a status code
  // needs 2 + 4 + 2 = 8 bytes.
  if (buffer.size() < header + 4 + length) return std::nullopt;
  const QByteArray mask = buffer.mid(header, 4);
  ClientFrame f{static_cast<quint8>(buffer[0]), buffer.mid(header + 4, length)};
  for (qsizetype i = 0; i < length; ++i) f.payload[i] = f.payload[i] ^ mask[i % 4];
  buffer.remove(0, header + 4 + length);
  return f;
}

// The server's end of one connection, as a script sees it.
struct Peer {
  // Belongs to the QTcpServer that accepted it, so the peer does not delete it.
  QTcpSocket* socket = nullptr;
  QByteArray key;
  // Bytes read but not yet taken as frames; one read can leave several frames here, or part of
  // one.
  QByteArray in;

  void send(const QByteArray& bytes) { socket->write(bytes); }
  // The next frame from the client; none when the connection ends first.
  QCoro::Task<std::optional<ClientFrame>> next() {
    // The buffer is tried before the socket: a frame that came along with the previous one is
    // already here, and waiting for new bytes first could wait for data that does not come.
    while (true) {
      if (auto f = takeClientFrame(in)) co_return f;
      if (!co_await waitForReadyRead(*socket, kPatience)) co_return std::nullopt;
      in += socket->readAll();
    }
  }
};

using Script = std::function<QCoro::Task<void>(Peer&)>;

// Accepts one connection, reads the opening request and runs the script.
QCoro::Task<void> serveOnce(QTcpServer& server, Script script) {
  // The signal tells only of new arrivals, so a connection already queued has to be looked for
  // first or the wait would miss it.
  if (!server.hasPendingConnections()) {
    SignalWait arrival(kPatience);
    arrival.wakeOn(&server, &QTcpServer::newConnection);
    co_await arrival;
  }
  Peer peer;
  peer.socket = server.nextPendingConnection();
  EXPECT_NE(peer.socket, nullptr);
  // A plain check and `co_return` stand in for an ASSERT, whose `return` is not allowed in a
  // coroutine.
  if (peer.socket == nullptr) co_return;
  while (!peer.in.contains("\r\n\r\n")) {
    if (!co_await waitForReadyRead(*peer.socket, kPatience)) co_return;
    peer.in += peer.socket->readAll();
  }
  const qsizetype end = peer.in.indexOf("\r\n\r\n");
  for (const QByteArray& line : peer.in.left(end).split('\n')) {
    // The name is matched in lower case, but the value is cut from the untouched line because
    // base64 is case-sensitive. 18 is the length of the name with its colon, and trimming also
    // drops the carriage return left by splitting at newlines.
    if (line.toLower().startsWith("sec-websocket-key:")) peer.key = line.mid(18).trimmed();
  }
  EXPECT_TRUE(peer.in.startsWith("GET /probe?x=1 HTTP/1.1\r\n")) << peer.in.toStdString();
  // Takes off the request and its four-byte blank line; whatever follows stays as the start of the
  // client's frames.
  peer.in.remove(0, end + 4);
  // `script` and `peer` both live in this coroutine's frame, so the script's captures and its
  // reference to the peer stay valid while it is suspended.
  co_await script(peer);
  co_await waitForBytesWritten(*peer.socket, kPatience);
}

class HostileServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.listen(QHostAddress::LocalHost)); }
  QUrl address() const {
    // Path and query have to match the request line that `serveOnce` expects.
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/probe?x=1").arg(server_.serverPort()));
  }
  QTcpServer server_;
};

struct HandshakeCase {
  const char* name;
  std::function<QByteArray(const QByteArray& key)> answer;
};

TEST_F(HostileServerTest, AnAnswerThatIsNotAProperUpgradeIsRefused) {
  const std::vector<HandshakeCase> cases{
      {"wrong accept key", [](const QByteArray&) { return switching(acceptFor("other key")); }},
      {"no switch",
       [](const QByteArray& key) -> QByteArray {
         // The accept key is right here, so the status alone has to make the client refuse.
         return "HTTP/1.1 200 OK\r\nSec-WebSocket-Accept: " + acceptFor(key) + "\r\n\r\n";
       }},
      {"no upgrade header",
       [](const QByteArray& key) -> QByteArray {
         // Status and accept key are right and only the Upgrade header is absent.
         return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " +
                acceptFor(key) + "\r\n\r\n";
       }},
      {"an extension not offered",
       [](const QByteArray& key) -> QByteArray {
         return switching(acceptFor(key), "Sec-WebSocket-Extensions: permessage-deflate\r\n");
       }},
      {"endless headers",
       [](const QByteArray&) -> QByteArray {
         // No blank line comes, so the response head stays incomplete however much of it is read.
         return "HTTP/1.1 101 Switching Protocols\r\n" + QByteArray(20000, 'x');
       }},
      {"not HTTP", [](const QByteArray&) { return QByteArray("SSH-2.0-hello\r\n\r\n"); }},
      {"closes during the handshake", [](const QByteArray&) { return QByteArray(); }},
  };
  for (const auto& c : cases) {
    // Started before the client opens; it waits for the connection while `runTask` below turns the
    // event loop.
    auto serving = serveOnce(server_, [&c](Peer& peer) -> QCoro::Task<void> {
      peer.send(c.answer(peer.key));
      co_await waitForBytesWritten(*peer.socket, kPatience);
      peer.socket->close();
    });
    WebSocketClient client;
    EXPECT_FALSE(runTask(client.open(address(), kPatience))) << c.name;
    EXPECT_EQ(client.failure(), WebSocketFailure::handshake)
        << c.name << ": " << client.errorString().toStdString();
    EXPECT_FALSE(client.isOpen());
    // Finished within the round, so that the next connection is not taken by this server task and
    // the reference to `c` does not outlive its case.
    runTask(std::move(serving));
  }
}

struct FramingCase {
  const char* name;
  QByteArray frames;
  WebSocketFailure failure;
  // The status code of the close frame the client sends back, none when it sends none.
  std::optional<int> closeCode;
};

TEST_F(HostileServerTest, FramesThatBreakTheRulesEndTheConnection) {
  // Only a header, with no payload behind it: 127 announces an eight-byte length, here 0x200000.
  // The client has to refuse on the announced size, without waiting for the bytes.
  QByteArray oversize;
  oversize.append(static_cast<char>(0x81));
  oversize.append(static_cast<char>(127));
  oversize.append(QByteArray("\x00\x00\x00\x00\x00\x20\x00\x00", 8));  // 2 MiB announced
  // Each case breaks one rule. The two 40,000-byte fragments fit the limit of 65,536 singly but
  // not as a message of 80,000. 0xC1 is 0x81 with a reserved bit added, 0x09 is a ping without the
  // final bit, and 126 bytes is one more than a control frame may carry. The last case ends the
  // TCP connection inside a message without a close frame, so there is no code to expect.
  const std::vector<FramingCase> cases{
      {"oversize frame", oversize, WebSocketFailure::messageTooBig, 1009},
      {"oversize in fragments",
       frame(0x01, QByteArray(40000, 'a')) + frame(0x00, QByteArray(40000, 'a')),
       WebSocketFailure::messageTooBig, 1009},
      {"masked frame", frame(0x81, "hi", true), WebSocketFailure::protocol, 1002},
      {"reserved bits", frame(0xC1, "hi"), WebSocketFailure::protocol, 1002},
      {"unknown opcode", frame(0x83, "hi"), WebSocketFailure::protocol, 1002},
      {"continuation first", frame(0x80, "hi"), WebSocketFailure::protocol, 1002},
      {"message inside a message", frame(0x01, "a") + frame(0x81, "b"), WebSocketFailure::protocol,
       1002},
      {"fragmented ping", frame(0x09, "p"), WebSocketFailure::protocol, 1002},
      {"long ping", frame(0x89, QByteArray(126, 'p')), WebSocketFailure::protocol, 1002},
      {"garbage", QByteArray(64, '\xff'), WebSocketFailure::protocol, 1002},
      {"text not UTF-8", frame(0x81, "\xc3\x28"), WebSocketFailure::invalidText, 1007},
      {"text with a surrogate", frame(0x81, "\xed\xa0\x80"), WebSocketFailure::invalidText, 1007},
      {"text with an overlong form", frame(0x81, "\xc0\xaf"), WebSocketFailure::invalidText, 1007},
      {"text cut inside a character", frame(0x81, "\xe2\x82"), WebSocketFailure::invalidText, 1007},
      {"one-byte close", frame(0x88, "x"), WebSocketFailure::protocol, 1002},
      {"close mid-message", frame(0x01, "hal"), WebSocketFailure::connectionLost, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<int> sentCode;
    auto serving = serveOnce(server_, [&c, &sentCode](Peer& peer) -> QCoro::Task<void> {
      // Handshake and frames go out in one write, so the client may find the bad frame in the same
      // read as the end of the response head.
      peer.send(switching(acceptFor(peer.key)) + c.frames);
      if (!c.closeCode) {
        co_await waitForBytesWritten(*peer.socket, kPatience);
        peer.socket->close();
        co_return;
      }
      const auto answer = co_await peer.next();
      // The code is the first two payload bytes, high one first: 0x03 0xEA is 3 × 256 + 234 =
      // 1002. Any other answer leaves `sentCode` empty and fails the comparison below.
      if (answer && answer->first == 0x88 && answer->payload.size() >= 2) {
        sentCode = (static_cast<quint8>(answer->payload[0]) << 8) |
                   static_cast<quint8>(answer->payload[1]);
      }
    });
    WebSocketClient::Options options;
    options.maxMessageBytes = 64 * 1024;
    WebSocketClient client(options);
    Seen seen;
    record(client, seen);
    runTask([](WebSocketClient& client, Seen& seen, QUrl address) -> QCoro::Task<void> {
      // The connection may already be over when `open` ends, so its result is not checked; the
      // recorded failure has to be the same either way.
      if (co_await client.open(address, kPatience)) {
        EXPECT_TRUE(co_await waitClosed(seen));
      }
    }(client, seen, address()));
    // `sentCode` is written by the server task, so that task must end before the code is compared.
    runTask(std::move(serving));
    EXPECT_EQ(client.failure(), c.failure) << c.name << ": " << client.errorString().toStdString();
    EXPECT_FALSE(client.errorString().isEmpty()) << c.name;
    EXPECT_TRUE(seen.messages.empty()) << c.name;
    EXPECT_EQ(sentCode, c.closeCode) << c.name;
  }
}

// A message in fragments, with a ping between them and a frame header split across writes:
// the client answers the ping while it holds half a message, and then delivers it whole.
TEST_F(HostileServerTest, JoinsFragmentsAndAnswersPingsMeanwhile) {
  std::vector<ClientFrame> received;
  auto serving = serveOnce(server_, [&received](Peer& peer) -> QCoro::Task<void> {
    // The euro sign is cut between the fragments: only the whole message must be UTF-8.
    const QByteArray last = frame(0x80, "\xaclo");
    // The write stops after the first byte of the last frame, so when the ping is answered the
    // client holds both half a message and half a frame header.
    peer.send(switching(acceptFor(peer.key)) + frame(0x01, "hel\xe2\x82") + frame(0x89, "p1") +
              last.left(1));
    const auto pong = co_await peer.next();
    if (pong) received.push_back(*pong);
    // Sent only once the pong is in. The 300-byte binary message makes the client read the 16-bit
    // length form as well.
    peer.send(last.mid(1) + frame(0x82, QByteArray(300, '\x07')));
    // The client's text, then its close; the close is answered.
    for (int i = 0; i < 2; ++i) {
      const auto f = co_await peer.next();
      // Leaving early keeps `received` short, which the size check at the end reports.
      if (!f) co_return;
      received.push_back(*f);
    }
    // Echoing the close payload completes the closing handshake with the client's own code.
    peer.send(frame(0x88, received.back().payload));
    co_await waitForBytesWritten(*peer.socket, kPatience);
    peer.socket->close();
  });
  WebSocketClient client;
  Seen seen;
  record(client, seen);
  runTask([](WebSocketClient& client, Seen& seen, QUrl address) -> QCoro::Task<void> {
    EXPECT_TRUE(co_await client.open(address, kPatience)) << client.errorString().toStdString();
    for (int i = 0; i < 1000 && seen.messages.size() < 2; ++i) co_await sleepFor(5ms);
    EXPECT_TRUE(client.sendText(QStringLiteral("grüß")));
    co_await client.close(kPatience, 1000);
  }(client, seen, address()));
  runTask(std::move(serving));

  ASSERT_EQ(seen.messages.size(), 2U);
  EXPECT_TRUE(seen.messages[0].text);
  EXPECT_EQ(seen.messages[0].payload, QStringLiteral("hel€lo").toUtf8());
  EXPECT_FALSE(seen.messages[1].text);
  EXPECT_EQ(seen.messages[1].payload, QByteArray(300, '\x07'));
  // Pong, text and close, in the order they came; an ASSERT, since the lines below index into the
  // list.
  ASSERT_EQ(received.size(), 3U);
  EXPECT_EQ(received[0].first, 0x8A);
  EXPECT_EQ(received[0].payload, QByteArray("p1"));
  EXPECT_EQ(received[1].first, 0x81);
  EXPECT_EQ(received[1].payload, QStringLiteral("grüß").toUtf8());
  EXPECT_EQ(received[2].first, 0x88);
  // 0x03E8 is 1000, the code given to `close`.
  EXPECT_EQ(received[2].payload, QByteArray("\x03\xe8", 2));
  EXPECT_EQ(client.failure(), WebSocketFailure::none) << client.errorString().toStdString();
  EXPECT_EQ(client.closeCode(), std::optional<quint16>(1000));
}

// A server that never finishes the handshake: the open ends at its limit, and so does a close
// that is never answered.
TEST_F(HostileServerTest, SilenceEndsAtTheLimits) {
  auto serving = serveOnce(server_, [](Peer& peer) -> QCoro::Task<void> {
    // Four times the client's limit of 50 ms, so the open ends by its own timeout and not by the
    // server hanging up.
    co_await sleepFor(200ms);
    peer.socket->close();
  });
  WebSocketClient client;
  EXPECT_FALSE(runTask(client.open(address(), 50ms)));
  EXPECT_EQ(client.failure(), WebSocketFailure::timeout);
  // The first server task is finished before the second starts, so the two do not compete for the
  // next connection.
  runTask(std::move(serving));

  auto mute = serveOnce(server_, [](Peer& peer) -> QCoro::Task<void> {
    peer.send(switching(acceptFor(peer.key)));
    co_await peer.next();  // the close, left unanswered
    // Keeps the connection up past the client's 50 ms, so it is the limit that ends the close.
    co_await sleepFor(200ms);
  });
  WebSocketClient second;
  Seen seen;
  record(second, seen);
  ASSERT_TRUE(runTask(second.open(address(), kPatience)));
  runTask(second.close(50ms));
  EXPECT_FALSE(second.isOpen());
  // An unanswered close still has to be announced to the handler.
  EXPECT_TRUE(seen.closed.fired());
  runTask(std::move(mute));
}

// The client destroyed while it opens: the open ends and touches nothing of it.
TEST_F(HostileServerTest, DestroyedWhileOpening) {
  auto serving = serveOnce(server_, [](Peer& peer) -> QCoro::Task<void> {
    co_await sleepFor(100ms);
    peer.socket->close();
  });
  auto client = std::make_unique<WebSocketClient>();
  auto opening = client->open(address(), kPatience);
  // Fires inside `runTask`, well before the server hangs up at 100 ms, so the client goes away
  // while `open` is suspended. The task is held apart from the client and outlives it.
  QTimer::singleShot(20ms, [&client] { client.reset(); });
  EXPECT_FALSE(runTask(std::move(opening)));
  // Shows that the timer had run, and so that the open ended with the client already gone.
  EXPECT_EQ(client, nullptr);
  runTask(std::move(serving));
}

}  // namespace
}  // namespace lanternwick
