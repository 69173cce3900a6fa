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

constexpr int kWaitMs = 10000;

struct Response {
  int status = 0;
  std::map<QByteArray, QByteArray> headers;  // lower-case names
  QByteArray body;

  QByteArray header(const QByteArray& lowerName) const {
    const auto it = headers.find(lowerName);
    return it == headers.end() ? QByteArray() : it->second;
  }
};

// A blocking HTTP/1.1 client on one connection, so tests control exactly what goes on the wire
// (pipelining, partial requests, bodies) and see exactly what comes back.
class RawClient {
 public:
  explicit RawClient(quint16 port) {
    socket_.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    connected_ = socket_.waitForConnected(kWaitMs);
  }

  bool connected() const { return connected_; }
  QTcpSocket& socket() { return socket_; }

  void send(const QByteArray& bytes) {
    socket_.write(bytes);
    while (socket_.bytesToWrite() > 0 && socket_.waitForBytesWritten(kWaitMs)) {
    }
  }

  // The next response, skipping interim "100 Continue" ones. With `headOnly` the body stays
  // unread (for HEAD requests, and for bodies a test reads with receiveFor()).
  std::optional<Response> read(bool headOnly = false) {
    for (;;) {
      std::optional<Response> response = readOne(headOnly);
      if (!response || response->status != 100) return response;
    }
  }

  // Everything that arrives within `ms`, including what is already buffered.
  QByteArray receiveFor(std::chrono::milliseconds ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms.count() && socket_.state() == QAbstractSocket::ConnectedState) {
      socket_.waitForReadyRead(static_cast<int>(ms.count() - clock.elapsed()));
      buffer_ += socket_.readAll();
    }
    buffer_ += socket_.readAll();
    return std::exchange(buffer_, {});
  }

  bool closedByPeer() {
    QElapsedTimer clock;
    clock.start();
    while (socket_.state() != QAbstractSocket::UnconnectedState && clock.elapsed() < kWaitMs) {
      if (!socket_.waitForReadyRead(100)) continue;
      socket_.readAll();
    }
    return socket_.state() == QAbstractSocket::UnconnectedState;
  }

 private:
  bool fill(qsizetype size) {
    while (buffer_.size() < size) {
      buffer_ += socket_.readAll();
      if (buffer_.size() >= size) break;
      if (!socket_.waitForReadyRead(kWaitMs) && socket_.bytesAvailable() == 0) return false;
    }
    return true;
  }

  std::optional<Response> readOne(bool headOnly) {
    qsizetype end = -1;
    while ((end = buffer_.indexOf("\r\n\r\n")) < 0) {
      const qsizetype before = buffer_.size();
      if (!fill(before + 1)) return std::nullopt;
    }
    const QList<QByteArray> lines = buffer_.first(end).split('\n');
    buffer_.remove(0, end + 4);
    Response response;
    const QList<QByteArray> statusLine = lines.front().trimmed().split(' ');
    if (statusLine.size() < 2) return std::nullopt;
    response.status = statusLine[1].toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      response.headers[lines[i].first(colon).toLower()] = lines[i].sliced(colon + 1).trimmed();
    }
    if (headOnly || response.status < 200) return response;
    const qsizetype length = response.header("content-length").toLongLong();
    if (!fill(length)) return std::nullopt;
    response.body = buffer_.first(length);
    buffer_.remove(0, length);
    return response;
  }

  QTcpSocket socket_;
  QByteArray buffer_;
  bool connected_ = false;
};

QByteArray get(const QByteArray& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

QByteArray post(const QByteArray& target, const QByteArray& body,
                const QByteArray& extraHeaders = {}) {
  return "POST " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n" +
         "Content-Length: " + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" +
         body;
}

QByteArray chunked(const QByteArray& body, qsizetype chunk) {
  QByteArray out;
  for (qsizetype at = 0; at < body.size(); at += chunk) {
    const QByteArray piece = body.mid(at, chunk);
    out += QByteArray::number(piece.size(), 16) + ";ext=1\r\n" + piece + "\r\n";
  }
  return out + "0\r\nX-Trailer: yes\r\n\r\n";
}

class LoopbackWorkerTest : public LoopbackWorkerFixture {};

TEST_F(LoopbackWorkerTest, ListensOnAFreeLoopbackPort) {
  EXPECT_GT(worker().port(), 0);
  EXPECT_EQ(worker().baseUrl(), QUrl(QStringLiteral("http://127.0.0.1:%1").arg(worker().port())));

  LoopbackWorker second;
  LoopbackWorkerOptions samePort;
  samePort.port = worker().port();
  EXPECT_FALSE(second.start(samePort));
  EXPECT_FALSE(second.errorString().isEmpty());
}

TEST_F(LoopbackWorkerTest, GeoAnswersTheConfiguredContext) {
  QNetworkAccessManager manager;
  const auto fetch = [&] {
    QNetworkRequest request(worker().baseUrl().resolved(QUrl(QStringLiteral("/__geo"))));
    request.setRawHeader("Accept-Encoding", "identity");
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, kWaitMs));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(reply->header(QNetworkRequest::ContentTypeHeader).toString(),
              QStringLiteral("application/json"));
    return QJsonDocument::fromJson(reply->readAll()).object();
  };
  EXPECT_EQ(fetch(), LoopbackWorker::defaultGeo());
  const QJsonObject custom{{QStringLiteral("city"), QStringLiteral("Bern")},
                           {QStringLiteral("asn"), 3303},
                           {QStringLiteral("interfaceType"), QStringLiteral("ethernet")}};
  worker().setGeo(custom);
  EXPECT_EQ(fetch(), custom);
  EXPECT_EQ(worker().stats().geoRequests, 2);
}

TEST_F(LoopbackWorkerTest, GeoCanSendARawBodyWithAContentEncoding) {
  worker().setGeoReply("not json at all", "gzip");
  RawClient client(worker().port());
  client.send(get("/__geo"));
  const auto response = client.read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->header("content-encoding"), "gzip");
  EXPECT_EQ(response->body, "not json at all");
}

TEST_F(LoopbackWorkerTest, DownloadsHaveExactlyTheAskedBytesOnOneKeptConnection) {
  RawClient client(worker().port());
  ASSERT_TRUE(client.connected());
  qint64 total = 0;
  // Sizes around the payload buffer's 1 MiB, where slices wrap.
  for (const qint64 bytes : {0LL, 1LL, 65536LL, 1048575LL, 1048577LL, 3LL * 1048576 + 7}) {
    client.send(
        get("/__down?bytes=" + QByteArray::number(bytes) + "&t=17" + QByteArray::number(bytes)));
    const auto response = client.read();
    ASSERT_TRUE(response) << bytes;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->header("content-type"), "application/octet-stream");
    EXPECT_EQ(response->header("content-length").toLongLong(), bytes);
    EXPECT_EQ(response->body.size(), bytes);
    total += bytes;
  }
  EXPECT_EQ(worker().stats().connectionsAccepted, 1);
  EXPECT_EQ(worker().stats().downloadBodyBytes, total);
}

TEST_F(LoopbackWorkerTest, DownloadWorksWithoutTheCacheKey) {
  RawClient client(worker().port());
  client.send(get("/__down?bytes=5000000"));
  const auto response = client.read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body.size(), 5000000);
}

TEST_F(LoopbackWorkerTest, HeadAnswersHeadersWithoutABody) {
  RawClient client(worker().port());
  // The GET right behind the HEAD would be read as body bytes if the HEAD had one.
  client.send(
      "HEAD /__down?bytes=0&t=1 HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD /__down?bytes=4096&t=2 HTTP/1.1\r\nHost: x\r\n\r\n" +
      get("/__geo"));
  const auto empty = client.read(true);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->header("content-length"), "0");
  const auto sized = client.read(true);
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->header("content-length"), "4096");
  const auto geo = client.read();
  ASSERT_TRUE(geo);
  EXPECT_EQ(geo->status, 200);
  EXPECT_EQ(geo->header("content-type"), "application/json");
  EXPECT_EQ(worker().stats().headRequests, 2);
  EXPECT_EQ(worker().stats().downloadBodyBytes, 0);
}

TEST_F(LoopbackWorkerTest, UploadsAreCountedExactly) {
  RawClient client(worker().port());
  const QByteArray big(4 * 1024 * 1024 + 3, 'u');
  struct Case {
    const char* name;
    QByteArray request;
    qint64 bytes;
  };
  const std::vector<Case> cases{
      {"empty", post("/__up?t=1", {}), 0},
      {"one byte", post("/__up?t=2", "x"), 1},
      {"4 MiB", post("/__up?t=3", big), big.size()},
      {"expect continue", post("/__up?t=4", big.left(2000000), "Expect: 100-continue\r\n"),
       2000000},
      {"chunked",
       "POST /__up?t=5 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked(big, 100000),
       big.size()},
      {"chunked small",
       "POST /__up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked("abcdefghij", 3),
       10},
  };
  qint64 total = 0;
  for (const Case& c : cases) {
    client.send(c.request);
    const auto response = client.read();
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, 200) << c.name;
    EXPECT_EQ(QJsonDocument::fromJson(response->body).object().value(QStringLiteral("bytes")),
              QJsonValue(double(c.bytes)))
        << c.name;
    total += c.bytes;
  }
  EXPECT_EQ(worker().stats().uploadRequests, qint64(cases.size()));
  EXPECT_EQ(worker().stats().uploadBodyBytes, total);
}

TEST_F(LoopbackWorkerTest, ServesPipelinedRequestsInOrder) {
  RawClient client(worker().port());
  client.send(get("/__down?bytes=300000&t=1") + post("/__up?t=2", QByteArray(70000, 'p')) +
              "HEAD /__down?bytes=9&t=3 HTTP/1.1\r\nHost: x\r\n\r\n" + get("/__nope"));
  const auto down = client.read();
  ASSERT_TRUE(down);
  EXPECT_EQ(down->body.size(), 300000);
  const auto up = client.read();
  ASSERT_TRUE(up);
  EXPECT_EQ(up->body, "{\"bytes\":70000}");
  const auto head = client.read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("content-length"), "9");
  const auto missing = client.read();
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(LoopbackWorkerTest, ServesARequestThatArrivesInPieces) {
  RawClient client(worker().port());
  const QByteArray request = post("/__up?t=1", "0123456789");
  for (qsizetype at = 0; at < request.size(); at += 7) {
    client.send(request.mid(at, 7));
    QTest::qWait(2);
  }
  const auto response = client.read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "{\"bytes\":10}");
}

TEST_F(LoopbackWorkerTest, ClosesWhenTheClientAsksTo) {
  RawClient client(worker().port());
  client.send("GET /__down?bytes=10 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const auto response = client.read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->header("connection"), "close");
  EXPECT_EQ(response->body.size(), 10);
  EXPECT_TRUE(client.closedByPeer());
}

struct BadRequest {
  const char* name;
  QByteArray request;
  int status;
  bool closes;  // a request the worker cannot frame ends the connection
};

class LoopbackWorkerBadRequestTest : public LoopbackWorkerFixture,
                                     public ::testing::WithParamInterface<BadRequest> {};

TEST_P(LoopbackWorkerBadRequestTest, IsAnsweredWithAnErrorStatus) {
  RawClient client(worker().port());
  client.send(GetParam().request);
  const auto response = client.read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, GetParam().status);
  if (GetParam().closes) {
    EXPECT_TRUE(client.closedByPeer());
  } else {
    client.send(get("/__geo"));
    const auto next = client.read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoopbackWorkerBadRequestTest,
    ::testing::Values(
        BadRequest{"TextBytes", get("/__down?bytes=abc&t=1"), 400, false},
        BadRequest{"NegativeBytes", get("/__down?bytes=-1&t=1"), 400, false},
        BadRequest{"MissingBytes", get("/__down?t=1"), 400, false},
        BadRequest{"OverCap", get("/__down?bytes=1073741825"), 400, false},
        BadRequest{"HugeBytes", get("/__down?bytes=99999999999999999999"), 400, false},
        BadRequest{"UnknownPath", get("/index.html"), 404, false},
        BadRequest{"PostDownload", post("/__down?bytes=1", "abc"), 405, false},
        BadRequest{"GetUpload", get("/__up?t=1"), 405, false},
        BadRequest{"PlainWebSocketPath", get("/__ws"), 426, false},
        BadRequest{"MalformedRequestLine", "GARBAGE\r\n\r\n", 400, true},
        BadRequest{"Http2", "GET /__geo HTTP/2.0\r\n\r\n", 505, true},
        BadRequest{"LengthAndChunked",
                   "POST /__up HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
                   400, true},
        BadRequest{"BrokenChunks",
                   "POST /__up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n", 400, true},
        BadRequest{"HeadTooLarge",
                   "GET /__geo HTTP/1.1\r\nX-Big: " + QByteArray(20000, 'b') + "\r\n\r\n", 431,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoopbackWorkerTest, WebSocketAnswersEveryPingWithPong) {
  QWebSocket client;
  QStringList replies;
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
  EXPECT_EQ(worker().stats().webSocketPings, 4);
  client.close();
}

TEST_F(LoopbackWorkerTest, WebSocketUpgradeFollowsAKeptAliveRequest) {
  RawClient client(worker().port());
  // One write: an ordinary request, then the upgrade, as a client reusing a connection sends it.
  client.send(get("/__geo") +
              "GET /__ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
              "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n\r\n");
  const auto geo = client.read();
  ASSERT_TRUE(geo);
  EXPECT_EQ(geo->status, 200);
  const auto upgrade = client.read(true);
  ASSERT_TRUE(upgrade);
  EXPECT_EQ(upgrade->status, 101);
  EXPECT_EQ(upgrade->header("sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

  // A masked text frame "ping"; the answer is an unmasked text frame "pong".
  const QByteArray mask = "\x11\x22\x33\x44";
  QByteArray frame = "\x81\x84" + mask;
  const QByteArray text = "ping";
  for (qsizetype i = 0; i < text.size(); ++i) frame += char(text[i] ^ mask[i % 4]);
  client.send(frame);
  QByteArray reply;
  QElapsedTimer clock;
  clock.start();
  while (reply.size() < 6 && clock.elapsed() < kWaitMs) reply += client.receiveFor(50ms);
  EXPECT_EQ(reply, QByteArray("\x81\x04pong"));
}

TEST_F(LoopbackWorkerTest, SixtyFourConcurrentDownloadsComplete) {
  constexpr int kStreams = 64;
  constexpr qint64 kBytes = 2 * 1024 * 1024;
  struct Stream {
    QTcpSocket socket;
    QByteArray head;
    bool headDone = false;
    qint64 body = 0;
  };
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < kStreams; ++i) {
    auto stream = std::make_unique<Stream>();
    Stream* s = stream.get();
    QObject::connect(&s->socket, &QTcpSocket::connected, [s, i] {
      s->socket.write(
          get("/__down?bytes=" + QByteArray::number(kBytes) + "&t=" + QByteArray::number(i)));
    });
    QObject::connect(&s->socket, &QTcpSocket::readyRead, [s] {
      QByteArray data = s->socket.readAll();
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
      60000);
  ASSERT_TRUE(allDone);
  for (const auto& s : streams) {
    EXPECT_TRUE(s->head.startsWith("HTTP/1.1 200 OK"));
    EXPECT_EQ(s->body, kBytes);
  }
  EXPECT_EQ(worker().stats().connectionsAccepted, kStreams);
  EXPECT_EQ(worker().stats().downloadBodyBytes, kStreams * kBytes);
}

TEST_F(LoopbackWorkerTest, StatusFaultAnswersThePathAndKeepsTheConnectionUsable) {
  WorkerFaults faults;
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
  clock.start();
  client.send("HEAD /__down?bytes=0&t=1 HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(client.read(true));
  EXPECT_GE(clock.elapsed(), 300);
}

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
  EXPECT_EQ(head->header("content-length"), "1000000");
  QByteArray body;
  QElapsedTimer clock;
  clock.start();
  while (body.size() < GetParam() && clock.elapsed() < kWaitMs) body += client.receiveFor(20ms);
  body += client.receiveFor(300ms);
  EXPECT_EQ(body.size(), GetParam());
  EXPECT_EQ(client.socket().state(), QAbstractSocket::ConnectedState);
}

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

  QWebSocket client;
  bool opened = false;
  bool ended = false;
  QStringList replies;
  QObject::connect(&client, &QWebSocket::connected, [&] { opened = true; });
  QObject::connect(&client, &QWebSocket::disconnected, [&] { ended = true; });
  QObject::connect(&client, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                   [&] { ended = true; });
  QObject::connect(&client, &QWebSocket::textMessageReceived,
                   [&](const QString& message) { replies.append(message); });
  client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/__ws").arg(worker().port())));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended || (opened && GetParam().staysOpen); }, kWaitMs));
  EXPECT_EQ(opened, GetParam().opens);
  if (GetParam().staysOpen) {
    client.sendTextMessage(QStringLiteral("ping"));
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

TEST_F(LoopbackWorkerTest, RefusedUpgradeGets403) {
  WorkerFaults faults;
  faults.webSocket = WebSocketMode::Refuse;
  worker().setFaults(faults);
  RawClient client(worker().port());
  client.send(
      "GET /__ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  const auto response = client.read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 403);
}

TEST_F(LoopbackWorkerTest, NeverAnswerHoldsNewAndOpenConnectionsSilent) {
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
    EXPECT_EQ(client->socket().state(), QAbstractSocket::ConnectedState);
  }
  EXPECT_EQ(worker().stats().connectionsAccepted, 2);
}

TEST_F(LoopbackWorkerTest, StopClosesOpenConnectionsAndTheWorkerCanStartAgain) {
  WorkerFaults faults;
  faults.stallAfterBytes = 0;
  worker().setFaults(faults);
  RawClient client(worker().port());
  client.send(get("/__down?bytes=100&t=1"));
  ASSERT_TRUE(client.read(true));
  worker().stop();
  EXPECT_FALSE(worker().isRunning());
  EXPECT_TRUE(client.closedByPeer());

  ASSERT_TRUE(worker().start());
  worker().clearFaults();
  QWebSocket webSocket;
  webSocket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/__ws").arg(worker().port())));
  ASSERT_TRUE(QTest::qWaitFor([&] { return webSocket.state() == QAbstractSocket::ConnectedState; },
                              kWaitMs));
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
