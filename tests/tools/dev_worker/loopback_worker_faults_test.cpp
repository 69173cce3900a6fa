/*
 * Runs the loopback worker over real sockets to check its WebSocket side, its behaviour under
 * load, the faults it can be told to simulate, and stopping and restarting. A fault test fills a
 * WorkerFaults, hands it to the worker with setFaults() and then watches what a client sees.
 * RawClient is used where the exact bytes or their timing matter, QWebSocket where a real client's
 * view is wanted. Qt clients need a running event loop, so those tests wait with
 * QTest::qWaitFor(), while RawClient blocks by itself. Expected counters are exact, so they rely
 * on statistics that start from zero in each test.
 */
#include "loopback_worker_test_support.h"
#include "tools/dev_worker/loopback_worker.h"

#include "support/loopback_worker_fixture.h"

#include <QtCore/qtestsupport_core.h>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lanternwick {
namespace {

using test::LoopbackWorkerFixture;
using namespace std::chrono_literals;

using loopback_worker_test::chunked;
using loopback_worker_test::get;
using loopback_worker_test::kWaitMs;
using loopback_worker_test::LoopbackWorkerTest;
using loopback_worker_test::post;
using loopback_worker_test::RawClient;
using loopback_worker_test::Response;

// keyHeader must be a whole header line with its own CRLF, or empty to leave the key out; either
// way the request stays well formed.
QByteArray upgradeRequest(const QByteArray& keyHeader) {
  return "GET /__ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
         keyHeader + "Sec-WebSocket-Version: 13\r\n\r\n";
}

// The expected Sec-WebSocket-Accept value further down is derived from this key, so the two can
// only be changed together.
const QByteArray kSampleKeyHeader = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

// A masked text frame "ping".
QByteArray maskedPing() {
  const QByteArray mask = "\x11\x22\x33\x44";
  // 0x81 marks a final text frame. 0x84 is the mask bit plus the payload length 4; the four mask
  // bytes follow, then the payload.
  QByteArray frame = "\x81\x84" + mask;
  const QByteArray text = "ping";
  // Each byte is XORed with the mask byte at its index modulo 4, so 'p' (0x70) with 0x11 goes out
  // as 0x61. Client frames have to be masked under the WebSocket protocol.
  for (qsizetype i = 0; i < text.size(); ++i) frame += char(text[i] ^ mask[i % 4]);
  return frame;
}

// The next six bytes from the worker: an unmasked text frame "pong" when all is well.
QByteArray readPongFrame(RawClient& client) {
  // Six bytes are two of frame header and four of text. receiveFor() may bring more than that, and
  // the surplus is kept, so a caller's comparison also fails on unexpected extra bytes.
  QByteArray reply;
  QElapsedTimer clock;
  clock.start();
  while (reply.size() < 6 && clock.elapsed() < kWaitMs) reply += client.receiveFor(50ms);
  return reply;
}

TEST_F(LoopbackWorkerTest, WebSocketAnswersEveryPingWithPong) {
  QWebSocket client;
  QStringList replies;
  // Replies are collected in order of arrival; the lambda runs only while the event loop does,
  // that is, inside qWaitFor().
  QObject::connect(&client, &QWebSocket::textMessageReceived,
                   [&](const QString& message) { replies.append(message); });
  client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/__ws").arg(worker().port())));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }, kWaitMs));
  for (const char* text : {"ping", "ping", "ping", "hello", "ping"}) {
    client.sendTextMessage(QString::fromUtf8(text));
  }
  // Replies come in order, so once the fourth pong is in, an answer to "hello" would be too.
  ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() >= 4; }, kWaitMs));
  EXPECT_EQ(replies, QStringList(4, QStringLiteral("pong")));
  // Five messages were sent but "hello" is not a ping, so it neither gets a reply nor raises the
  // counter.
  EXPECT_EQ(worker().stats().webSocketPings, 4);
  client.close();
}

TEST_F(LoopbackWorkerTest, WebSocketAnswersControlPingsAndClosesCleanly) {
  QWebSocket client;
  QByteArray pong;
  QObject::connect(&client, &QWebSocket::pong,
                   [&](quint64, const QByteArray& payload) { pong = payload; });
  client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/__ws").arg(worker().port())));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }, kWaitMs));
  // This is a protocol-level ping frame, unlike the text message "ping" of the other tests. Its
  // pong has to carry the same payload back.
  client.ping("probe");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !pong.isEmpty(); }, kWaitMs));
  EXPECT_EQ(pong, "probe");
  // close() only starts the closing handshake. The close code is checked after the socket has
  // become unconnected, when the handshake is over.
  client.close(QWebSocketProtocol::CloseCodeNormal);
  ASSERT_TRUE(QTest::qWaitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; },
                              kWaitMs));
  EXPECT_EQ(client.closeCode(), QWebSocketProtocol::CloseCodeNormal);
  EXPECT_EQ(worker().stats().webSocketsOpened, 1);
}

// A client may send its first frame in the same write as its handshake; that frame must not be
// lost when the connection changes hands.
TEST_F(LoopbackWorkerTest, AFrameSentWithTheHandshakeIsAnswered) {
  RawClient client(worker().port());
  client.send(upgradeRequest(kSampleKeyHeader) + maskedPing());
  // Bytes that arrive behind the 101 head stay in the client's buffer, so a pong delivered
  // together with the head is still found by readPongFrame().
  const auto upgrade = client.read(true);
  ASSERT_TRUE(upgrade);
  EXPECT_EQ(upgrade->status, 101);
  EXPECT_EQ(readPongFrame(client), QByteArray("\x81\x04pong"));
}

TEST_F(LoopbackWorkerTest, AnUpgradeWithoutAKeyGets400) {
  RawClient client(worker().port());
  client.send(upgradeRequest({}));
  const auto response = client.read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 400);
  // The counter shows that a refused handshake is not counted as an opened WebSocket.
  EXPECT_EQ(worker().stats().webSocketsOpened, 0);
}

// A probe's pong must not wait behind the transfers the worker serves: ICMP beside the test
// waits for none, so such a wait read as latency of the line.
TEST_F(LoopbackWorkerTest, WebSocketAnswersWhileEveryTransferLoopIsBusy) {
  QWebSocket client;
  QStringList replies;
  QObject::connect(&client, &QWebSocket::textMessageReceived,
                   [&](const QString& message) { replies.append(message); });
  client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/__ws").arg(worker().port())));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }, kWaitMs));
  {
    // The returned object lives until the end of this block, so the pong has to arrive while the
    // loops are still held. Moving the wait out of the block would make the test prove nothing.
    const auto busy = worker().holdServingLoops();
    client.sendTextMessage(QStringLiteral("ping"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !replies.isEmpty(); }, kWaitMs));
  }
  EXPECT_EQ(replies, QStringList{QStringLiteral("pong")});
  client.close();
}

TEST_F(LoopbackWorkerTest, WebSocketUpgradeFollowsAKeptAliveRequest) {
  RawClient client(worker().port());
  // One write: an ordinary request, then the upgrade, as a client reusing a connection sends it.
  client.send(get("/__geo") + upgradeRequest(kSampleKeyHeader));
  const auto geo = client.read();
  ASSERT_TRUE(geo);
  EXPECT_EQ(geo->status, 200);
  const auto upgrade = client.read(true);
  ASSERT_TRUE(upgrade);
  EXPECT_EQ(upgrade->status, 101);
  // The server derives this value from the client's key, so it proves that the key was read from
  // the second request in the write.
  EXPECT_EQ(upgrade->header("sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

  // The frame is sent only after the upgrade has been answered, which checks that the connection
  // works as a WebSocket after having served plain HTTP.
  client.send(maskedPing());
  EXPECT_EQ(readPongFrame(client), QByteArray("\x81\x04pong"));
}

TEST_F(LoopbackWorkerTest, SixtyFourConcurrentDownloadsComplete) {
  constexpr int kStreams = 64;
  constexpr qint64 kBytes = 2 * 1024 * 1024;
  // One download's state. Only the head is stored; body bytes are counted and dropped, so 64
  // streams of 2 MiB do not pile up 128 MiB in the test.
  struct Stream {
    QTcpSocket socket;
    QByteArray head;
    bool headDone = false;
    qint64 body = 0;
  };
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < kStreams; ++i) {
    auto stream = std::make_unique<Stream>();
    // The lambdas keep this raw pointer. It stays valid when the vector grows, because the vector
    // moves the unique_ptr and not the Stream it owns.
    Stream* s = stream.get();
    QObject::connect(&s->socket, &QTcpSocket::connected, [s, i] {
      s->socket.write(
          get("/__down?bytes=" + QByteArray::number(kBytes) + "&t=" + QByteArray::number(i)));
    });
    QObject::connect(&s->socket, &QTcpSocket::readyRead, [s] {
      QByteArray data = s->socket.readAll();
      // The head may come in several reads, and the read that completes it may already hold body
      // bytes. Those are everything after the four bytes of the blank line, so they are counted
      // below like later data.
      if (!s->headDone) {
        s->head += data;
        const qsizetype end = s->head.indexOf("\r\n\r\n");
        if (end < 0) return;
        s->headDone = true;
        data = s->head.sliced(end + 4);
        s->head.truncate(end);
      }
      s->body += data.size();
    });
    // The signals are connected before this call, so neither the connection nor the first data can
    // be missed.
    s->socket.connectToHost(QHostAddress(QHostAddress::LocalHost), worker().port());
    streams.push_back(std::move(stream));
  }
  // Each stream is still open until its body is complete, so at the peak all 64 are in flight.
  const bool allDone = QTest::qWaitFor(
      [&] {
        for (const auto& s : streams) {
          if (s->body < kBytes) return false;
        }
        return true;
      },
      180'000);  // a guard: 64 sanitized streams on a busy machine
  ASSERT_TRUE(allDone);
  for (const auto& s : streams) {
    EXPECT_TRUE(s->head.startsWith("HTTP/1.1 200 OK"));
    // The wait only asks for at least kBytes; this comparison also catches a stream that received
    // too many.
    EXPECT_EQ(s->body, kBytes);
  }
  EXPECT_EQ(worker().stats().connectionsAccepted, kStreams);
  // 64 streams of 2,097,152 bytes make 134,217,728.
  EXPECT_EQ(worker().stats().downloadBodyBytes, kStreams * kBytes);
}

TEST_F(LoopbackWorkerTest, StatusFaultAnswersThePathAndKeepsTheConnectionUsable) {
  WorkerFaults faults;
  // Faults are looked up by path without the query: the requests below carry parameters and still
  // match, while "/__geo" is not listed and answers normally.
  faults.statusByPath["/__down"] = 503;
  faults.statusByPath["/__up"] = 429;
  worker().setFaults(faults);

  RawClient client(worker().port());
  client.send(get("/__down?bytes=1000&t=1"));
  auto response = client.read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 503);
  // The refused upload's body is read away, so the next request is not taken from it.
  client.send(post("/__up?t=2", QByteArray(1024 * 1024, 'x')) + get("/__geo"));
  response = client.read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 429);
  response = client.read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);

  // The same connection is used again, so clearing the faults has to take effect for connections
  // that are already open.
  worker().clearFaults();
  client.send(get("/__down?bytes=1000&t=3"));
  response = client.read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body.size(), 1000);
}

TEST_F(LoopbackWorkerTest, FirstByteDelayHoldsTheAnswerBack) {
  WorkerFaults faults;
  faults.firstByteDelay = 300ms;
  worker().setFaults(faults);
  RawClient client(worker().port());
  QElapsedTimer clock;
  // The clock starts before the request is sent, so the measured time covers the whole delay. Only
  // a lower bound is checked, because a busy machine can add any amount.
  clock.start();
  client.send("HEAD /__down?bytes=0&t=1 HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(client.read(true));
  EXPECT_GE(clock.elapsed(), 300);
}

// The parameter is the number of body bytes the worker sends before it stalls.
class LoopbackWorkerStallTest : public LoopbackWorkerFixture,
                                public ::testing::WithParamInterface<qint64> {};

TEST_P(LoopbackWorkerStallTest, SendsTheHeadAndExactlyTheBytesBeforeTheStall) {
  WorkerFaults faults;
  faults.stallAfterBytes = GetParam();
  worker().setFaults(faults);
  RawClient client(worker().port());
  client.send(get("/__down?bytes=1000000&t=1"));
  const auto head = client.read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // The head still promises the full million bytes; the stall shows only in the body that fails to
  // follow.
  EXPECT_EQ(head->header("content-length"), "1000000");
  QByteArray body;
  QElapsedTimer clock;
  clock.start();
  while (body.size() < GetParam() && clock.elapsed() < kWaitMs) body += client.receiveFor(20ms);
  // Once the expected bytes are in, another 300 ms of listening shows that no more follow. With
  // the parameter 0 the loop above does not run, and this is the only read.
  body += client.receiveFor(300ms);
  EXPECT_EQ(body.size(), GetParam());
  // A stall differs from a closed connection: the client is left waiting on a live socket.
  EXPECT_EQ(client.socket().state(), QAbstractSocket::ConnectedState);
}

// 0 stalls right behind the head, 1 after the smallest possible body, and 100000 well into the
// transfer.
INSTANTIATE_TEST_SUITE_P(Bytes, LoopbackWorkerStallTest, ::testing::Values(0, 1, 100000));

TEST_F(LoopbackWorkerTest, ThrottleSlowsDownloadsAndUploads) {
  WorkerFaults faults;
  faults.throttleBytesPerSecond = 200000;
  worker().setFaults(faults);
  RawClient client(worker().port());

  QElapsedTimer clock;
  clock.start();
  client.send(get("/__down?bytes=60000&t=1"));
  auto response = client.read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body.size(), 60000);
  // The first 10000 bytes may leave at once; the other 50000 take at least 250 ms.
  EXPECT_GE(clock.elapsed(), 250);

  // The upload runs on the same connection and is timed from its own start, so the time spent on
  // the download cannot help it pass.
  clock.restart();
  client.send(post("/__up?t=2", QByteArray(60000, 'u')));
  response = client.read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "{\"bytes\":60000}");
  EXPECT_GE(clock.elapsed(), 250);
}

TEST_F(LoopbackWorkerTest, ThrottleWindowEndsTheSlowStart) {
  WorkerFaults faults;
  faults.throttleBytesPerSecond = 1000;
  // The limit applies for 100 ms only. At 1000 bytes/s that lets through about 100 bytes, so
  // nearly all of the two million must come after the window.
  faults.throttleDuration = 100ms;
  worker().setFaults(faults);
  RawClient client(worker().port());
  // At 1000 bytes/s throughout this would take over half an hour.
  client.send(get("/__down?bytes=2000000&t=1"));
  const auto response = client.read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body.size(), 2000000);
}

struct WebSocketFault {
  const char* name;
  // The two flags tell what the client should see: whether the handshake succeeds, and whether the
  // connection then lasts. With staysOpen set the test also checks that a ping goes unanswered.
  WebSocketMode mode;
  bool opens;
  bool staysOpen;
};

class LoopbackWorkerWebSocketFaultTest : public LoopbackWorkerFixture,
                                         public ::testing::WithParamInterface<WebSocketFault> {};

TEST_P(LoopbackWorkerWebSocketFaultTest, ClientSeesTheFault) {
  WorkerFaults faults;
  faults.webSocket = GetParam().mode;
  worker().setFaults(faults);

  // Declared before the client: its destructor still signals "disconnected" into them.
  bool opened = false;
  bool ended = false;
  QStringList replies;
  QWebSocket client;
  QObject::connect(&client, &QWebSocket::connected, [&] { opened = true; });
  QObject::connect(&client, &QWebSocket::disconnected, [&] { ended = true; });
  // The name error is both a getter and a signal in QWebSocket, so qOverload picks the one that
  // takes a SocketError. A refused handshake may end in this signal without a preceding connected.
  QObject::connect(&client, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                   [&] { ended = true; });
  QObject::connect(&client, &QWebSocket::textMessageReceived,
                   [&](const QString& message) { replies.append(message); });
  client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/__ws").arg(worker().port())));
  // Opening alone ends the wait only in the mode that stays open. For CloseAfterOpen the wait goes
  // on until the connection has ended, so both events have been seen when opened is checked.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended || (opened && GetParam().staysOpen); }, kWaitMs));
  EXPECT_EQ(opened, GetParam().opens);
  if (GetParam().staysOpen) {
    client.sendTextMessage(QStringLiteral("ping"));
    // Waiting for the worker to count the ping proves that it arrived. The 200 ms of silence after
    // that is then the worker's doing and not a message still on its way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return worker().stats().webSocketPings == 1; }, kWaitMs));
    QTest::qWait(200);
    EXPECT_TRUE(replies.isEmpty());
    EXPECT_EQ(client.state(), QAbstractSocket::ConnectedState);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, LoopbackWorkerWebSocketFaultTest,
    ::testing::Values(WebSocketFault{"Refuse", WebSocketMode::Refuse, false, false},
                      WebSocketFault{"CloseAfterOpen", WebSocketMode::CloseAfterOpen, true, false},
                      WebSocketFault{"Silent", WebSocketMode::Silent, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// QWebSocket only shows that the handshake failed, so the raw client is used to see the status
// itself.
TEST_F(LoopbackWorkerTest, RefusedUpgradeGets403) {
  WorkerFaults faults;
  faults.webSocket = WebSocketMode::Refuse;
  worker().setFaults(faults);
  RawClient client(worker().port());
  client.send(upgradeRequest(kSampleKeyHeader));
  const auto response = client.read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 403);
}

TEST_F(LoopbackWorkerTest, NeverAnswerHoldsNewAndOpenConnectionsSilent) {
  // This connection is served once before the fault is set, so the test covers a connection
  // already in use as well as a new one.
  RawClient kept(worker().port());
  kept.send(get("/__geo"));
  ASSERT_TRUE(kept.read());

  WorkerFaults faults;
  faults.neverAnswer = true;
  worker().setFaults(faults);
  RawClient fresh(worker().port());
  ASSERT_TRUE(fresh.connected());
  for (RawClient* client : {&kept, &fresh}) {
    client->send(get("/__geo"));
    EXPECT_TRUE(client->receiveFor(300ms).isEmpty());
    // receiveFor() also returns nothing when the peer has closed, so the state check is what tells
    // silence from a dropped connection.
    EXPECT_EQ(client->socket().state(), QAbstractSocket::ConnectedState);
  }
  EXPECT_EQ(worker().stats().connectionsAccepted, 2);
}

TEST_F(LoopbackWorkerTest, StopClosesOpenConnectionsAndTheWorkerCanStartAgain) {
  WorkerFaults faults;
  // Stalling right after the head keeps the download unfinished, so stop() meets a connection in
  // the middle of a response.
  faults.stallAfterBytes = 0;
  worker().setFaults(faults);
  RawClient client(worker().port());
  client.send(get("/__down?bytes=100&t=1"));
  // Waiting for the head makes sure the worker has taken up the request before it is stopped.
  ASSERT_TRUE(client.read(true));
  worker().stop();
  EXPECT_FALSE(worker().isRunning());
  EXPECT_TRUE(client.closedByPeer());

  ASSERT_TRUE(worker().start());
  worker().clearFaults();
  QWebSocket webSocket;
  // The port is asked for again after each start and not kept from the earlier run, since a
  // restarted worker may listen on another one.
  webSocket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/__ws").arg(worker().port())));
  ASSERT_TRUE(QTest::qWaitFor([&] { return webSocket.state() == QAbstractSocket::ConnectedState; },
                              kWaitMs));
  // The second stop meets an open WebSocket instead of a stalled download; both kinds of
  // connection have to be closed.
  worker().stop();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return webSocket.state() == QAbstractSocket::UnconnectedState; }, kWaitMs));

  ASSERT_TRUE(worker().start());
  RawClient again(worker().port());
  again.send(get("/__down?bytes=100&t=2"));
  const auto response = again.read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body.size(), 100);
}

}  // namespace
}  // namespace lanternwick
