/*
 * Checks the loopback worker's ordinary service over real sockets: geo answers, downloads,
 * uploads, HEAD, pipelining and the refusal of bad requests. Most tests send hand-built requests
 * through one RawClient and read the answers in the order of the requests, so a wrongly framed
 * answer also upsets the ones behind it. Afterwards they compare the worker's statistics with what
 * was sent, which relies on counters that start from zero in each test.
 */
#include "tools/dev_worker/loopback_worker.h"
#include "loopback_worker_test_support.h"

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

TEST_F(LoopbackWorkerTest, ListensOnAFreeLoopbackPort) {
  EXPECT_GT(worker().port(), 0);
  EXPECT_EQ(worker().baseUrl(), QUrl(QStringLiteral("http://127.0.0.1:%1").arg(worker().port())));

  LoopbackWorker second;
  LoopbackWorkerOptions samePort;
  samePort.port = worker().port();
  // The fixture's worker still holds the port, so the second start has to fail and leave a message
  // instead of sharing it.
  EXPECT_FALSE(second.start(samePort));
  EXPECT_FALSE(second.errorString().isEmpty());
}

TEST_F(LoopbackWorkerTest, GeoAnswersTheConfiguredContext) {
  QNetworkAccessManager manager;
  // Used twice, so that the default and the replaced answer go through the same checks. The
  // references it captures stay valid because it is only called inside this test.
  const auto fetch = [&] {
    QNetworkRequest request(worker().baseUrl().resolved(QUrl(QStringLiteral("/__geo"))));
    // Setting this header by hand keeps QNetworkAccessManager from asking for compression and
    // unpacking the reply on its own.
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
  // The body is not gzip data: the worker is expected to send the given bytes unchanged under the
  // given header. RawClient does not decode bodies, so the text can be compared as it is.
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
  // Six downloads over a single accepted connection show that it was kept alive throughout.
  EXPECT_EQ(worker().stats().connectionsAccepted, 1);
  EXPECT_EQ(worker().stats().downloadBodyBytes, total);
}

// Five million bytes are asked for without the "t" parameter that the other downloads mostly
// carry, so bytes alone must be enough.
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
  // read(true) is required for HEAD: Content-Length states the size a GET would have, and an
  // ordinary read would wait for that body and swallow the next answers.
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
  // The 4096 announced bytes were not sent, so they must not appear in the statistics either.
  EXPECT_EQ(worker().stats().downloadBodyBytes, 0);
}

TEST_F(LoopbackWorkerTest, UploadsAreCountedExactly) {
  RawClient client(worker().port());
  // The 3 extra bytes keep the size from being a multiple of any power of two, so the last read or
  // chunk is a partial one.
  const QByteArray big(4 * 1024 * 1024 + 3, 'u');
  struct Case {
    const char* name;
    QByteArray request;
    qint64 bytes;
  };
  // The same count is expected however the body is framed. In the chunked cases it leaves out
  // sizes, extensions and trailers: ten bytes in chunks of 3 go out as 3, 3, 3 and 1 and count as
  // 10.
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
    // For the case with Expect, the client has sent the body without waiting for permission;
    // read() skips an interim 100 and returns the final answer.
    const auto response = client.read();
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, 200) << c.name;
    // JSON numbers are compared as doubles, which hold byte counts of this size exactly.
    EXPECT_EQ(QJsonDocument::fromJson(response->body).object().value(QStringLiteral("bytes")),
              QJsonValue(double(c.bytes)))
        << c.name;
    total += c.bytes;
  }
  EXPECT_EQ(worker().stats().uploadRequests, qint64(cases.size()));
  EXPECT_EQ(worker().stats().uploadBodyBytes, total);
}

// Only a body of zero bytes alone counts as a zero upload, wherever another byte hides in it
// and however it is split into reads.
TEST_F(LoopbackWorkerTest, ZeroUploadsAreToldFromOthers) {
  RawClient client(worker().port());
  const qsizetype big = 4 * 1024 * 1024 + 3;
  // Builds size zero bytes and puts byte at index at; a negative at leaves them all zero.
  const auto zerosWith = [](qsizetype size, qsizetype at, char byte) {
    QByteArray body(size, '\0');
    if (at >= 0) body[at] = byte;
    return body;
  };
  struct Case {
    const char* name;
    QByteArray body;
    bool zero;
  };
  // The odd byte is placed first, just past the middle and last, so a check that looks at only
  // part of the body fails. The body of equal 'u' bytes defeats a check that merely compares bytes
  // with each other, and 0x80 is negative where char is signed.
  const std::vector<Case> cases{
      {"one zero", zerosWith(1, -1, 0), true},
      {"4 MiB of zeros", zerosWith(big, -1, 0), true},
      {"one other byte", QByteArray("x"), false},
      {"all the same other byte", QByteArray(big, 'u'), false},
      {"another byte first", zerosWith(big, 0, 1), false},
      {"another byte in the middle", zerosWith(big, big / 2 + 1, 1), false},
      {"another byte last", zerosWith(big, big - 1, '\x80'), false},
  };
  qint64 zeros = 0;
  for (const Case& c : cases) {
    client.send(post("/__up?t=1", c.body));
    const auto response = client.read();
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, 200) << c.name;
    if (c.zero) ++zeros;
    // The running count is compared after every upload, so a failure names the body that was
    // misjudged and two opposite mistakes cannot cancel out.
    EXPECT_EQ(worker().stats().zeroUploadRequests, zeros) << c.name;
  }
}

TEST_F(LoopbackWorkerTest, ServesPipelinedRequestsInOrder) {
  RawClient client(worker().port());
  // The four requests go out together, before any answer is read. Each has a recognisable result:
  // 300000 bytes, a count of 70000, a length of 9 and a 404.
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
  // Steps of 7 bytes cut through header names, line ends and the body without regard to their
  // borders. The short pause gives the worker a chance to see the pieces as separate reads.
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
  // The worker has to announce the close and also carry it out, after the whole body has been
  // delivered.
  EXPECT_EQ(response->header("connection"), "close");
  EXPECT_EQ(response->body.size(), 10);
  EXPECT_TRUE(client.closedByPeer());
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
// The request is a complete byte sequence, head and body.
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
    // A refused request must leave the connection usable. For the POST to the download path this
    // means its three body bytes were consumed and not taken for the start of this request.
    client.send(get("/__geo"));
    const auto next = client.read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
  }
}

// 1073741825 is one more than 1 GiB (2^30), and the twenty nines do not fit in 64 bits. The
// entries with false are well framed, so the end of the request is known; BrokenChunks has a valid
// head and fails only in its body.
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

}  // namespace
}  // namespace lanternwick
