#include "app/net/http_client.h"

#include "support/hostile_http_server.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using test::answer;
using test::delayedAnswer;
using test::headersThenStall;
using test::LoopbackHttpServer;
using test::RecordedRequest;
using test::runTask;
using test::stalled;
using test::streamed;

// Runs the event loop for a while, so servers and clients can act.
void spin(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until `done` holds or `limit` has passed; answers whether it held.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit.count()) return false;
    spin(5ms);
  }
  return true;
}

HttpFailure failureOf(QCoro::Task<HttpResponse> task,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  try {
    runTask(std::move(task), limit);
  } catch (const HttpFailure& failure) {
    return failure;
  }
  throw std::logic_error("the request did not fail");
}

HttpRequest get(const QUrl& url) {
  HttpRequest request;
  request.url = url;
  return request;
}

QByteArray expectedStream(qint64 length) {
  QByteArray bytes(length, Qt::Uninitialized);
  for (qint64 i = 0; i < length; ++i) bytes[i] = test::streamedByte(i);
  return bytes;
}

TEST(HttpClientTest, GetReturnsStatusHeadersAndBody) {
  LoopbackHttpServer server([](const RecordedRequest&) {
    return answer(200, "hello there", {{"X-Answer", "42"}});
  });
  HttpClient client;
  const HttpResponse response = runTask(client.send(get(server.url(QStringLiteral("/a?b=1")))));
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.body, "hello there");
  EXPECT_EQ(response.bodyBytes, 11);
  EXPECT_EQ(response.header("x-ANSWER").value_or("missing"), "42");
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].target, "/a?b=1");
  EXPECT_FALSE(server.requests()[0].hasHeader("accept-encoding"));
}

struct BodyCase {
  HttpMethod method;
  QByteArray expectedMethod;
};

class HttpClientBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(HttpClientBodyTest, SendsJsonBodyWithHeadersInOrder) {
  LoopbackHttpServer server([](const RecordedRequest&) {
    return answer(200, R"({"id":"r-1"})", {{"Content-Type", "application/json"}});
  });
  HttpClient client;
  HttpRequest request;
  request.method = GetParam().method;
  request.url = server.url(QStringLiteral("/api/submit-result"));
  request.headers = {{"authorization", "Bearer abc"},
                     {"x-lanternwick-app-key", "key"},
                     {"content-type", "application/json"}};
  request.body = R"({"source":"desktop"})";
  const HttpResponse response = runTask(client.send(request));
  EXPECT_EQ(response.body, R"({"id":"r-1"})");

  ASSERT_EQ(server.requests().size(), 1U);
  const RecordedRequest& seen = server.requests()[0];
  EXPECT_EQ(seen.method, GetParam().expectedMethod);
  EXPECT_EQ(seen.body, R"({"source":"desktop"})");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.header("authorization"), "Bearer abc");
  EXPECT_EQ(seen.header("x-lanternwick-app-key"), "key");
  EXPECT_FALSE(seen.hasHeader("expect"));
}

INSTANTIATE_TEST_SUITE_P(Methods, HttpClientBodyTest,
                         ::testing::Values(BodyCase{HttpMethod::post, "POST"},
                                           BodyCase{HttpMethod::put, "PUT"},
                                           BodyCase{HttpMethod::del, "DELETE"}));

TEST(HttpClientTest, RawBodyGetsNoInventedContentType) {
  LoopbackHttpServer server([](const RecordedRequest&) { return answer(200); });
  HttpClient client;
  HttpRequest request;
  request.method = HttpMethod::put;
  request.url = server.url(QStringLiteral("/api/account/settings"));
  runTask(client.send(request));
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(server.requests()[0].method, "PUT");
  EXPECT_EQ(server.requests()[0].header("content-length"), "0");
  EXPECT_FALSE(server.requests()[0].hasHeader("content-type"));
}

TEST(HttpClientTest, HeadReturnsHeadersWithoutWaitingForABody) {
  LoopbackHttpServer server(
      [](const RecordedRequest&) { return answer(200, QByteArray(5000, 'x')); });
  HttpClient client;
  HttpRequest request = get(server.url(QStringLiteral("/__down?bytes=0&t=1")));
  request.method = HttpMethod::head;
  request.timeout = 5s;
  const HttpResponse response = runTask(client.send(request));
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_TRUE(response.body.isEmpty());
  EXPECT_EQ(response.header("content-length").value_or(""), "5000");
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(server.requests()[0].method, "HEAD");
}

TEST(HttpClientTest, DownloadSinkSeesEveryChunkWithTheStatus) {
  constexpr int kChunks = 24;
  constexpr int kChunkBytes = 65536 + 17;
  LoopbackHttpServer server(
      [](const RecordedRequest&) { return streamed(kChunks, kChunkBytes, 2, 206); });
  HttpClient client;
  QByteArray received;
  int calls = 0;
  bool statusAlways206 = true;
  HttpRequest request = get(server.url(QStringLiteral("/__down?bytes=1")));
  request.downloadSink = [&](int status, QByteArrayView chunk) {
    ++calls;
    statusAlways206 = statusAlways206 && status == 206;
    received.append(chunk);
    return true;
  };
  const HttpResponse response = runTask(client.send(request));
  EXPECT_EQ(response.statusCode, 206);
  EXPECT_TRUE(response.body.isEmpty());
  EXPECT_FALSE(response.stoppedBySink);
  EXPECT_EQ(response.bodyBytes, qint64{kChunks} * kChunkBytes);
  EXPECT_GT(calls, 1);
  EXPECT_TRUE(statusAlways206);
  EXPECT_EQ(received, expectedStream(qint64{kChunks} * kChunkBytes));
}

TEST(HttpClientTest, SinkReturningFalseEndsTheBodyAndTheRequestSucceeds) {
  LoopbackHttpServer server([](const RecordedRequest&) { return streamed(-1, 4096, 5); });
  HttpClient client;
  int calls = 0;
  HttpRequest request = get(server.url(QStringLiteral("/__down?bytes=26214400")));
  request.downloadSink = [&](int, QByteArrayView) { return ++calls < 3; };
  const HttpResponse response = runTask(client.send(request));
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(response.stoppedBySink);
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(client.activeTransfers(), 0);
}

TEST(HttpClientTest, HeadSinkSeesTheHeadOnceAndMayLeaveTheBodyUnread) {
  LoopbackHttpServer server([](const RecordedRequest& request) {
    return request.path() == "/stop" ? streamed(-1, 4096, 5, 302) : answer(200, "whole body");
  });
  HttpClient client;
  for (const bool stop : {false, true}) {
    int heads = 0;
    int headStatus = 0;
    QByteArray announced;
    int chunks = 0;
    HttpRequest request = get(server.url(stop ? QStringLiteral("/stop") : QStringLiteral("/go")));
    request.responseHeadSink = [&](int status, const HttpHeaders& headers) {
      ++heads;
      headStatus = status;
      for (const auto& [name, value] : headers) {
        if (name == "content-length") announced = value;
      }
      return !stop;
    };
    request.downloadSink = [&](int, QByteArrayView) { return ++chunks > 0; };
    const HttpResponse response = runTask(client.send(request));
    EXPECT_EQ(heads, 1) << stop;
    EXPECT_EQ(headStatus, stop ? 302 : 200);
    EXPECT_EQ(response.stoppedBySink, stop);
    EXPECT_EQ(response.statusCode, headStatus);
    if (stop) {
      EXPECT_EQ(chunks, 0);
    } else {
      EXPECT_EQ(announced, "10");
      EXPECT_GT(chunks, 0);
    }
  }
  EXPECT_EQ(client.activeTransfers(), 0);
}

struct UploadCase {
  const char* name;
  bool announceLength;
};

class HttpClientUploadTest : public ::testing::TestWithParam<UploadCase> {};

TEST_P(HttpClientUploadTest, StreamedSourceIsDrainedFully) {
  constexpr qint64 kTotal = 5 * 1024 * 1024 + 3;
  LoopbackHttpServer server([](const RecordedRequest&) { return answer(200); });
  HttpClient client;
  qint64 produced = 0;
  int asked = 0;
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = server.url(QStringLiteral("/__up?t=1"));
  request.headers = {{"content-type", "application/octet-stream"}};
  request.uploadSource = [&](std::span<char> buffer) -> qint64 {
    ++asked;
    // Odd piece sizes, so pieces never line up with the transport's buffer.
    const qint64 piece = std::min<qint64>({kTotal - produced, qint64(buffer.size()), 70001});
    for (qint64 i = 0; i < piece; ++i) buffer[i] = test::streamedByte(produced + i);
    produced += piece;
    return piece;
  };
  if (GetParam().announceLength) request.uploadLength = kTotal;
  const HttpResponse response = runTask(client.send(request));
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_GT(asked, 10);
  ASSERT_EQ(server.requests().size(), 1U);
  const RecordedRequest& seen = server.requests()[0];
  EXPECT_EQ(seen.chunked, !GetParam().announceLength);
  EXPECT_EQ(seen.header("content-type"), "application/octet-stream");
  EXPECT_EQ(seen.body.size(), kTotal);
  EXPECT_TRUE(seen.body == expectedStream(kTotal));
}

INSTANTIATE_TEST_SUITE_P(Lengths, HttpClientUploadTest,
                         ::testing::Values(UploadCase{"announced", true},
                                           UploadCase{"chunked", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClientTest, LargeBodyArrivesWhole) {
  LoopbackHttpServer server([](const RecordedRequest&) { return answer(200); });
  HttpClient client;
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = server.url(QStringLiteral("/__up?t=2"));
  request.body = expectedStream(3 * 1024 * 1024 + 11);
  runTask(client.send(request));
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_FALSE(server.requests()[0].chunked);
  EXPECT_TRUE(server.requests()[0].body == request.body);
}

// A repeated body arrives as its block over and over, whether the transport's buffer holds one
// block (reads skip the copy), several (reads start mid-block) or less than one.
TEST(HttpClientTest, RepeatedBodyArrivesAsTheBlockOverAndOver) {
  struct Case {
    qsizetype block;
    qint64 length;
  };
  const Case cases[] = {{64 * 1024, 5 * 1024 * 1024 + 7},
                        {1000, 3 * 1024 * 1024 + 1},
                        {3 * 1024 * 1024, 7 * 1024 * 1024 + 5},
                        {16 * 1024, 100},
                        {64 * 1024, 0}};
  LoopbackHttpServer server([](const RecordedRequest&) { return answer(200); });
  HttpClient client;
  for (const Case& c : cases) {
    const QByteArray block = expectedStream(c.block + 3).right(c.block);
    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = server.url(QStringLiteral("/__up"));
    request.repeatedBody = RepeatedBody{block, c.length};
    runTask(client.send(request));
    const RecordedRequest& seen = server.requests().back();
    EXPECT_FALSE(seen.chunked);
    ASSERT_EQ(seen.body.size(), c.length) << "block " << c.block;
    QByteArray expected;
    while (expected.size() < c.length) expected += block;
    expected.truncate(c.length);
    EXPECT_TRUE(seen.body == expected) << "block " << c.block << ", length " << c.length;
  }
}

// The parts of a multipart/form-data body: name, file name, content type and data.
struct ParsedPart {
  QByteArray disposition;
  QByteArray contentType;
  QByteArray data;
};

std::vector<ParsedPart> parseMultipart(const RecordedRequest& request) {
  const QByteArray type = request.header("content-type");
  const qsizetype at = type.indexOf("boundary=");
  if (!type.startsWith("multipart/form-data") || at < 0) return {};
  const QByteArray delimiter = "--" + type.mid(at + 9);
  std::vector<ParsedPart> parts;
  const QByteArray& body = request.body;
  if (!body.startsWith(delimiter) || !body.endsWith(QByteArray(delimiter + "--\r\n"))) return {};
  qsizetype from = delimiter.size() + 2;
  for (;;) {
    const qsizetype next = body.indexOf(QByteArray("\r\n" + delimiter), from);
    if (next < 0) break;
    const QByteArray section = body.mid(from, next - from);
    const qsizetype headerEnd = section.indexOf("\r\n\r\n");
    ParsedPart part;
    for (const QByteArray& line : section.left(headerEnd).split('\n')) {
      const QByteArray trimmed = line.trimmed();
      if (trimmed.toLower().startsWith("content-disposition:"))
        part.disposition = trimmed.mid(20).trimmed();
      if (trimmed.toLower().startsWith("content-type:"))
        part.contentType = trimmed.mid(13).trimmed();
    }
    part.data = section.mid(headerEnd + 4);
    parts.push_back(part);
    from = next + 2 + delimiter.size() + 2;
  }
  return parts;
}

TEST(HttpClientTest, MultipartPostArrivesWellFormed) {
  LoopbackHttpServer server(
      [](const RecordedRequest&) { return answer(200, R"({"screenshot":true})"); });
  HttpClient client;
  QByteArray png("\x89PNG\r\n\x1a\n\0\0--binary--", 20);
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = server.url(QStringLiteral("/api/feedback"));
  request.headers = {{"authorization", "Bearer t"}};
  request.multipart = {
      {"report", R"({"area":"desktop_app"})", {}, {}},
      {"screenshot", png, "screenshot.png", "application/octet-stream"},
  };
  runTask(client.send(request));
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer t");
  const std::vector<ParsedPart> parts = parseMultipart(server.requests()[0]);
  ASSERT_EQ(parts.size(), 2U);
  EXPECT_EQ(parts[0].disposition, R"(form-data; name="report")");
  EXPECT_EQ(parts[0].data, R"({"area":"desktop_app"})");
  EXPECT_EQ(parts[1].disposition, R"(form-data; name="screenshot"; filename="screenshot.png")");
  EXPECT_EQ(parts[1].contentType, "application/octet-stream");
  EXPECT_EQ(parts[1].data, png);
}

TEST(HttpClientTest, ErrorStatusFailsWithCodeAndBody) {
  LoopbackHttpServer server([](const RecordedRequest&) { return answer(503, "busy"); });
  HttpClient client;
  bool sinkCalled = false;
  HttpRequest request = get(server.url(QStringLiteral("/__geo")));
  request.downloadSink = [&](int, QByteArrayView) { return sinkCalled = true; };
  const HttpFailure failure = failureOf(client.send(request));
  EXPECT_EQ(failure.kind(), HttpFailureKind::status);
  EXPECT_EQ(failure.statusCode(), 503);
  EXPECT_EQ(failure.body(), "busy");
  EXPECT_STREQ(failure.what(), "HTTP 503");
  EXPECT_FALSE(sinkCalled);
}

TEST(HttpClientTest, ErrorStatusIsAnAnswerWhenAskedFor) {
  LoopbackHttpServer server([](const RecordedRequest&) { return answer(404, "nothing here"); });
  HttpClient client;
  int sinkStatus = 0;
  HttpRequest request = get(server.url(QStringLiteral("/__down?bytes=5")));
  request.throwOnHttpError = false;
  request.downloadSink = [&](int status, QByteArrayView) {
    sinkStatus = status;
    return true;
  };
  const HttpResponse response = runTask(client.send(request));
  EXPECT_EQ(response.statusCode, 404);
  EXPECT_EQ(sinkStatus, 404);
}

// A port on which nothing listens.
quint16 closedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

struct FailureCase {
  const char* name;
  std::function<void(HttpRequest&, const LoopbackHttpServer&)> setUp;
  HttpFailureKind kind;
  const char* messagePart;
};

class HttpClientFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HttpClientFailureTest, FailsWithTheRightKind) {
  LoopbackHttpServer server([](const RecordedRequest& request) {
    if (request.path() == "/stall") return stalled();
    if (request.path() == "/headers-then-stall") return headersThenStall();
    return answer(200);
  });
  HttpClient client;
  HttpRequest request = get(server.url(QStringLiteral("/")));
  GetParam().setUp(request, server);
  const HttpFailure failure = failureOf(client.send(request));
  EXPECT_EQ(failure.kind(), GetParam().kind) << failure.what();
  EXPECT_NE(std::string(failure.what()).find(GetParam().messagePart), std::string::npos)
      << failure.what();
  EXPECT_EQ(client.activeTransfers(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpClientFailureTest,
    ::testing::Values(
        FailureCase{"RequestTimeout",
                    [](HttpRequest& r, const LoopbackHttpServer& s) {
                      r.url = s.url(QStringLiteral("/stall"));
                      r.timeout = 300ms;
                    },
                    HttpFailureKind::timeout, "timed out"},
        FailureCase{"BodyStallsPastRequestTimeout",
                    [](HttpRequest& r, const LoopbackHttpServer& s) {
                      r.url = s.url(QStringLiteral("/headers-then-stall"));
                      r.timeout = 400ms;
                      r.responseTimeout = 200ms;  // headers arrive in time
                    },
                    HttpFailureKind::timeout, "timed out"},
        FailureCase{"ResponseTimeout",
                    [](HttpRequest& r, const LoopbackHttpServer& s) {
                      r.url = s.url(QStringLiteral("/stall"));
                      r.timeout = 30s;
                      r.responseTimeout = 300ms;
                    },
                    HttpFailureKind::timeout, "no response within 300 ms"},
        FailureCase{"RefusedPort",
                    [](HttpRequest& r, const LoopbackHttpServer&) {
                      r.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()));
                    },
                    HttpFailureKind::connection, "onnect"},
        FailureCase{"UnsupportedScheme",
                    [](HttpRequest& r, const LoopbackHttpServer&) {
                      r.url = QUrl(QStringLiteral("file:///etc/passwd"));
                    },
                    HttpFailureKind::client, "http or https"},
        FailureCase{"HeaderInjection",
                    [](HttpRequest& r, const LoopbackHttpServer&) {
                      r.headers = {{"x-note", "a\r\nx-evil: 1"}};
                    },
                    HttpFailureKind::client, "line break"},
        FailureCase{"GetWithBody", [](HttpRequest& r, const LoopbackHttpServer&) { r.body = "x"; },
                    HttpFailureKind::client, "no body"},
        FailureCase{"RepeatedBodyWithoutBlock",
                    [](HttpRequest& r, const LoopbackHttpServer& s) {
                      r.method = HttpMethod::post;
                      r.url = s.url(QStringLiteral("/__up"));
                      r.repeatedBody = RepeatedBody{QByteArray(), 10};
                    },
                    HttpFailureKind::client, "needs a block"},
        FailureCase{"RepeatedBodyBesideBytes",
                    [](HttpRequest& r, const LoopbackHttpServer& s) {
                      r.method = HttpMethod::post;
                      r.url = s.url(QStringLiteral("/__up"));
                      r.body = "x";
                      r.repeatedBody = RepeatedBody{QByteArray("ab"), 10};
                    },
                    HttpFailureKind::client, "one body"},
        FailureCase{"SourceFails",
                    [](HttpRequest& r, const LoopbackHttpServer& s) {
                      r.method = HttpMethod::post;
                      r.url = s.url(QStringLiteral("/__up"));
                      r.uploadSource = [](std::span<char>) -> qint64 { return -1; };
                    },
                    HttpFailureKind::client, "upload source failed"},
        FailureCase{"SourceShorterThanAnnounced",
                    [](HttpRequest& r, const LoopbackHttpServer& s) {
                      r.method = HttpMethod::post;
                      r.url = s.url(QStringLiteral("/__up"));
                      r.uploadLength = 10;
                      r.uploadSource = [sent = false](std::span<char> buffer) mutable -> qint64 {
                        if (std::exchange(sent, true)) return 0;
                        buffer[0] = 'a';
                        return 1;
                      };
                    },
                    HttpFailureKind::client, "ended before"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClientTest, ExceptionFromSinkReachesTheCaller) {
  LoopbackHttpServer server([](const RecordedRequest&) { return answer(200, "abc"); });
  HttpClient client;
  HttpRequest request = get(server.url(QStringLiteral("/")));
  request.downloadSink = [](int, QByteArrayView) -> bool {
    throw std::runtime_error("sink broke");
  };
  EXPECT_THROW(
      {
        try {
          runTask(client.send(request));
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "sink broke");
          throw;
        }
      },
      std::runtime_error);
}

struct CancelCase {
  const char* name;
  bool fromSink;  // else from a timer while the body is stalled
};

class HttpClientCancelTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(HttpClientCancelTest, CancellationEndsTheDownloadPromptly) {
  LoopbackHttpServer server([](const RecordedRequest& request) {
    if (request.path() == "/stalled") return headersThenStall();
    return streamed(-1, 8192, 10);
  });
  HttpClient client;
  CancellationToken token;
  int chunks = 0;
  HttpRequest request;
  request.cancellation = token;
  request.timeout = 60s;
  if (GetParam().fromSink) {
    request.url = server.url(QStringLiteral("/endless"));
    request.downloadSink = [&](int, QByteArrayView) {
      if (++chunks == 2) token.cancel();
      return true;
    };
  } else {
    request.url = server.url(QStringLiteral("/stalled"));
    QTimer::singleShot(100ms, [token] { token.cancel(); });
  }
  const HttpFailure failure = failureOf(client.send(request), 3s);
  EXPECT_EQ(failure.kind(), HttpFailureKind::cancelled);
  if (GetParam().fromSink) {
    EXPECT_EQ(chunks, 2);
  }
  EXPECT_EQ(client.activeTransfers(), 0);
  // The cancelled connection is not kept.
  EXPECT_TRUE(waitUntil([&server] { return server.openConnections() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Sources, HttpClientCancelTest,
                         ::testing::Values(CancelCase{"FromSink", true},
                                           CancelCase{"WhileStalled", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClientTest, CancelledTokenSendsNothing) {
  LoopbackHttpServer server([](const RecordedRequest&) { return answer(200); });
  HttpClient client;
  CancellationToken token;
  token.cancel();
  HttpRequest request = get(server.url(QStringLiteral("/")));
  request.cancellation = token;
  EXPECT_EQ(failureOf(client.send(request)).kind(), HttpFailureKind::cancelled);
  spin(50ms);
  EXPECT_TRUE(server.requests().empty());
}

QCoro::Task<void> sendAndRecord(HttpClient* client, HttpRequest request,
                                std::optional<HttpFailureKind>* failure, int* finished) {
  try {
    co_await client->send(std::move(request));
  } catch (const HttpFailure& error) {
    *failure = error.kind();
  }
  ++*finished;
}

TEST(HttpClientTest, DestroyingTheClientFailsItsTransfersAsCancelled) {
  LoopbackHttpServer server([](const RecordedRequest&) { return stalled(); });
  auto client = std::make_unique<HttpClient>();
  std::optional<HttpFailureKind> first;
  std::optional<HttpFailureKind> second;
  int finished = 0;
  sendAndRecord(client.get(), get(server.url(QStringLiteral("/1"))), &first, &finished);
  sendAndRecord(client.get(), get(server.url(QStringLiteral("/2"))), &second, &finished);
  ASSERT_TRUE(waitUntil([&server] { return server.requests().size() == 2; }));
  client.reset();
  EXPECT_EQ(finished, 0);  // not from inside the destructor
  EXPECT_TRUE(waitUntil([&finished] { return finished == 2; }));
  EXPECT_EQ(first, HttpFailureKind::cancelled);
  EXPECT_EQ(second, HttpFailureKind::cancelled);
  EXPECT_TRUE(waitUntil([&server] { return server.openConnections() == 0; }));
}

QCoro::Task<void> sendThenDestroy(std::unique_ptr<HttpClient>* owner, QUrl url, int* status) {
  HttpRequest request;
  request.url = url;
  const HttpResponse response = co_await (*owner)->send(request);
  owner->reset();  // from inside the client's own completion handling
  *status = response.statusCode;
}

TEST(HttpClientTest, ContinuationMayDestroyTheClient) {
  LoopbackHttpServer server([](const RecordedRequest&) { return answer(200, "bye"); });
  auto client = std::make_unique<HttpClient>();
  int status = 0;
  sendThenDestroy(&client, server.url(QStringLiteral("/")), &status);
  EXPECT_TRUE(waitUntil([&status] { return status == 200; }));
  EXPECT_EQ(client, nullptr);
}

// A loopback listener whose accept queue is full, so new connections are never established.
class FullListener {
 public:
  FullListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    for (int& filler : fillers_) {
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    spin(100ms);
  }
  ~FullListener() {
    for (const int filler : fillers_) ::close(filler);
    ::close(listener_);
  }
  quint16 port() const { return port_; }

 private:
  int listener_ = -1;
  int fillers_[3] = {-1, -1, -1};
  quint16 port_ = 0;
};

TEST(HttpClientTest, ConnectTimeoutFailsAsTimeout) {
  FullListener listener;
  HttpClient client;
  HttpRequest request;
  request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(listener.port()));
  request.connectTimeout = 300ms;
  request.timeout = 20s;
  const HttpFailure failure = failureOf(client.send(request));
  EXPECT_EQ(failure.kind(), HttpFailureKind::timeout) << failure.what();
}

TEST(HttpClientTest, PerHostConnectionLimitIsHonoured) {
  LoopbackHttpServer server([](const RecordedRequest&) { return delayedAnswer(40, "ok"); });
  HttpClient client(HttpClientOptions{3, 15s});
  std::optional<HttpFailureKind> failures[10];
  int finished = 0;
  for (auto& failure : failures) {
    sendAndRecord(&client, get(server.url(QStringLiteral("/__down?bytes=2"))), &failure, &finished);
  }
  ASSERT_TRUE(waitUntil([&finished] { return finished == 10; }, 10s));
  for (const auto& failure : failures) EXPECT_FALSE(failure.has_value());
  EXPECT_EQ(server.peakConnections(), 3);
  EXPECT_EQ(server.connectionsAccepted(), 3);  // kept alive and reused
}

TEST(HttpClientTest, IdleConnectionsAreNotReusedAfterTheIdleTimeout) {
  LoopbackHttpServer server([](const RecordedRequest&) { return answer(200); });
  HttpClient shortLived(HttpClientOptions{4, 1s});
  HttpClient longLived(HttpClientOptions{4, 30s});
  const HttpRequest request = get(server.url(QStringLiteral("/")));
  runTask(shortLived.send(request));
  runTask(longLived.send(request));
  EXPECT_EQ(server.connectionsAccepted(), 2);
  spin(2200ms);  // idle ages are counted in whole seconds
  runTask(shortLived.send(request));
  runTask(longLived.send(request));
  EXPECT_EQ(server.connectionsAccepted(), 3);  // only the short-lived client reconnected
}

struct EncodingCase {
  const char* name;
  bool decompress;
};

class HttpClientEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(HttpClientEncodingTest, DecodesOnlyWhenAsked) {
  const QByteArray plain = R"({"city":"Lisbon","colo":"LIS"})";
  // qCompress writes a 4-byte length, then a zlib stream: the "deflate" content coding.
  const QByteArray deflated = qCompress(plain).mid(4);
  LoopbackHttpServer server([&](const RecordedRequest&) {
    return answer(200, deflated, {{"Content-Encoding", "deflate"}});
  });
  HttpClient client;
  HttpRequest request = get(server.url(QStringLiteral("/__geo")));
  request.decompress = GetParam().decompress;
  const HttpResponse response = runTask(client.send(request));
  EXPECT_EQ(response.header("content-encoding").value_or(""), "deflate");
  EXPECT_EQ(response.body, GetParam().decompress ? plain : deflated);
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(server.requests()[0].hasHeader("accept-encoding"), GetParam().decompress);
}

INSTANTIATE_TEST_SUITE_P(Modes, HttpClientEncodingTest,
                         ::testing::Values(EncodingCase{"Raw", false},
                                           EncodingCase{"Decoded", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClientTest, ExplicitAcceptEncodingIsSentAsGiven) {
  LoopbackHttpServer server([](const RecordedRequest&) { return answer(200); });
  HttpClient client;
  HttpRequest request = get(server.url(QStringLiteral("/__geo")));
  request.headers = {{"Accept-Encoding", "identity"}};
  runTask(client.send(request));
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(server.requests()[0].header("accept-encoding"), "identity");
}

// What a client on a worker thread saw.
struct WorkerOutcome {
  std::vector<HttpResponse> responses;
  std::optional<HttpFailureKind> failure;
  QThread* thread = nullptr;
  std::atomic<bool> done{false};
};

QCoro::Task<void> workOnThread(QUrl url, WorkerOutcome* outcome, QEventLoop* waiting) {
  {
    HttpClient client(HttpClientOptions{64, 30s});
    try {
      HttpRequest request;
      request.url = url;
      int chunks = 0;
      request.downloadSink = [&chunks](int, QByteArrayView) { return ++chunks > 0; };
      outcome->responses.push_back(co_await client.send(request));
      HttpRequest upload;
      upload.method = HttpMethod::post;
      upload.url = url;
      upload.body = QByteArray(1 << 20, 'u');
      outcome->responses.push_back(co_await client.send(upload));
    } catch (const HttpFailure& failure) {
      outcome->failure = failure.kind();
    }
  }
  outcome->thread = QThread::currentThread();
  outcome->done = true;
  QMetaObject::invokeMethod(waiting, &QEventLoop::quit, Qt::QueuedConnection);
}

TEST(HttpClientTest, WorksInsideAWorkerThread) {
  LoopbackHttpServer server([](const RecordedRequest& request) {
    if (request.method == "POST") return answer(200, QByteArray::number(request.body.size()));
    return streamed(8, 100000, 1);
  });
  QThread thread;
  thread.setObjectName(QStringLiteral("lanternwick-transfer-0"));
  thread.start();
  QObject anchor;
  anchor.moveToThread(&thread);
  WorkerOutcome outcome;
  QEventLoop waiting;
  const QUrl url = server.url(QStringLiteral("/__down?bytes=800000"));
  QMetaObject::invokeMethod(&anchor,
                            [url, &outcome, &waiting] { workOnThread(url, &outcome, &waiting); });
  QTimer::singleShot(10s, &waiting, &QEventLoop::quit);
  waiting.exec();
  thread.quit();
  thread.wait();
  ASSERT_TRUE(outcome.done.load());
  EXPECT_EQ(outcome.thread, &thread);
  EXPECT_FALSE(outcome.failure.has_value());
  ASSERT_EQ(outcome.responses.size(), 2U);
  EXPECT_EQ(outcome.responses[0].bodyBytes, 800000);
  EXPECT_EQ(outcome.responses[1].body, "1048576");
}

// A reply that never ends fills memory until the process is killed, unless the body kept in
// memory has a cap: a 200 body, and an error body, which is kept even when a sink is set.
TEST(HttpClientTest, ABodyPastItsCapFailsAsTooLarge) {
  test::HostileHttpServer server([](const std::string& head) {
    test::HostileReply reply;
    if (head.find("/error") != std::string::npos) {
      reply.bytes = "HTTP/1.1 500 Internal Server Error\r\n\r\n";
      reply.endless = true;
    } else if (head.find("/announced") != std::string::npos) {
      reply.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'a');
    } else if (head.find("/small") != std::string::npos) {
      reply.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, 'a');
    } else {
      reply.bytes = "HTTP/1.1 200 OK\r\n\r\n";
      reply.endless = true;
    }
    return reply;
  });
  HttpClient client;
  const struct {
    const char* path;
    qint64 cap;
    bool sink;
    int status;
  } cases[] = {
      {"/endless", kDefaultMaxBodyBytes, false, 200},
      {"/error", kDefaultMaxBodyBytes, true, 500},
      {"/error", 4096, false, 500},
      {"/announced", 4096, false, 200},
  };
  for (const auto& c : cases) {
    HttpRequest request = get(server.url(QString::fromLatin1(c.path)));
    request.maxBodyBytes = c.cap;
    if (c.sink) request.downloadSink = [](int, QByteArrayView) { return true; };
    const HttpFailure failure = failureOf(client.send(request));
    EXPECT_EQ(failure.kind(), HttpFailureKind::tooLarge) << c.path << " " << failure.what();
    EXPECT_EQ(failure.statusCode(), c.status) << c.path;
    EXPECT_TRUE(failure.body().isEmpty()) << c.path;
    EXPECT_EQ(httpFailureKindName(failure.kind()), "tooLarge");
  }
  // Far less than the gigabytes it took: the transfer ends soon after the cap.
  EXPECT_LT(server.bytesSent(), 64LL * 1024 * 1024);

  HttpRequest within = get(server.url(QStringLiteral("/small")));
  within.maxBodyBytes = 1024;
  EXPECT_EQ(runTask(client.send(within)).body.size(), 1024);
  // A sink takes a successful body without limit: speed tests count gigabytes through it.
  HttpRequest sunk = get(server.url(QStringLiteral("/endless")));
  sunk.maxBodyBytes = 1024;
  qint64 seen = 0;
  sunk.downloadSink = [&seen](int, QByteArrayView chunk) {
    seen += chunk.size();
    return seen < 8 * 1024 * 1024;
  };
  EXPECT_TRUE(runTask(client.send(sunk)).stoppedBySink);
}

// A server whose Content-Length is wrong, given twice, or invalid: each request fails as a
// framing error at once, instead of passing as a short "successful" body or stalling.
TEST(HttpClientTest, AWrongOrContradictoryContentLengthIsAFramingFailure) {
  const std::string body(1000, 'b');
  const struct {
    const char* name;
    std::string head;
    bool closeAfter;
  } cases[] = {
      {"too short", "Content-Length: 10", true},
      {"too long, then closed", "Content-Length: 5000", true},
      {"too long, kept open", "Content-Length: 5000", false},
      {"two values", "Content-Length: 10\r\nContent-Length: 1000", true},
      {"two values in one field", "Content-Length: 10, 1000", true},
      {"negative", "Content-Length: -5", true},
      {"not a number", "Content-Length: 1e3", true},
  };
  for (const auto& c : cases) {
    test::HostileHttpServer server([&](const std::string&) {
      test::HostileReply reply;
      reply.bytes = "HTTP/1.1 200 OK\r\n" + c.head + "\r\n\r\n" + body;
      reply.closeAfter = c.closeAfter;
      return reply;
    });
    HttpClient client;
    HttpRequest request = get(server.url(QStringLiteral("/__down?bytes=1000")));
    request.expectedBodyBytes = 1000;
    request.timeout = 5s;
    qint64 sunk = 0;
    request.downloadSink = [&sunk](int, QByteArrayView chunk) {
      sunk += chunk.size();
      return true;
    };
    const HttpFailure failure = failureOf(client.send(request));
    EXPECT_EQ(failure.kind(), HttpFailureKind::framing) << c.name << ": " << failure.what();
    EXPECT_EQ(sunk, 0) << c.name;
  }
}

TEST(HttpClientTest, TheExpectedLengthHoldsForChunkedBodiesAndOnlyForSuccess) {
  LoopbackHttpServer server([](const RecordedRequest& request) {
    if (request.path() == "/missing") return answer(404, "no");
    if (request.path() == "/short") return streamed(2, 100, 0);
    return streamed(10, 100, 0);
  });
  HttpClient client;
  HttpRequest whole = get(server.url(QStringLiteral("/whole")));
  whole.expectedBodyBytes = 1000;
  EXPECT_EQ(runTask(client.send(whole)).bodyBytes, 1000);
  HttpRequest shortBody = get(server.url(QStringLiteral("/short")));
  shortBody.expectedBodyBytes = 1000;
  EXPECT_EQ(failureOf(client.send(shortBody)).kind(), HttpFailureKind::framing);
  HttpRequest missing = get(server.url(QStringLiteral("/missing")));
  missing.expectedBodyBytes = 1000;
  EXPECT_EQ(failureOf(client.send(missing)).kind(), HttpFailureKind::status);
  // Without an expectation, a contradiction is still refused.
  test::HostileHttpServer twice([](const std::string&) {
    return test::HostileReply{
        "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", false, true};
  });
  EXPECT_EQ(failureOf(client.send(get(twice.url(QStringLiteral("/x"))))).kind(),
            HttpFailureKind::framing);
}

}  // namespace
}  // namespace lanternwick
