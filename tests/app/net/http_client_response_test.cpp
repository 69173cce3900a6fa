/*
 * Runs HttpClient against servers whose replies are scripted by a lambda, and checks how it
 * decodes, caps and measures bodies. LoopbackHttpServer records the requests it gets, so tests
 * also look at what was sent; HostileHttpServer writes raw reply bytes and can break HTTP framing.
 * On the test's own thread, runTask drives a send to its response, while failureOf drives one that
 * must fail and hands back the HttpFailure. The worker test instead runs the client as a coroutine
 * on another thread and shares a WorkerOutcome with it, which is read only after that thread has
 * ended.
 */
#include "app/net/http_client.h"
#include "http_client_test_support.h"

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

// The shared helpers, the loopback server's replies and the time literals.
using namespace http_client_test;

struct EncodingCase {
  const char* name;
  bool decompress;
};

class HttpClientEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

// The server sends the same deflate body in both modes. With decompress off the compressed bytes
// must come through untouched and no Accept-Encoding may be sent; with it on, the body is decoded
// and the header goes out.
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
  // Content-Encoding stays visible after decoding, so a caller cannot take its presence as proof
  // that the body is still compressed.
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
  // The header is set by hand and decompress keeps its default, so the value must reach the server
  // unchanged.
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

// The url is taken by value because the coroutine's frame keeps it across co_await. The two
// pointers refer to locals of the test, which must outlive this coroutine.
QCoro::Task<void> workOnThread(QUrl url, WorkerOutcome* outcome, QEventLoop* waiting) {
  {
    // The inner block destroys the client on the worker thread before done is set and the waiting
    // loop is told to quit.
    HttpClient client(HttpClientOptions{64, 30s});
    try {
      HttpRequest request;
      request.url = url;
      int chunks = 0;
      // The count only grows, so this is true for every chunk and the download runs to its end.
      request.downloadSink = [&chunks](int, QByteArrayView) { return ++chunks > 0; };
      outcome->responses.push_back(co_await client.send(request));
      HttpRequest upload;
      upload.method = HttpMethod::post;
      upload.url = url;
      // 1 << 20 is 1048576 bytes; the server answers a POST with the size it received, which the
      // test compares as text.
      upload.body = QByteArray(1 << 20, 'u');
      outcome->responses.push_back(co_await client.send(upload));
    } catch (const HttpFailure& failure) {
      outcome->failure = failure.kind();
    }
  }
  outcome->thread = QThread::currentThread();
  outcome->done = true;
  // The loop lives on the test's thread, so quit is queued to it rather than called directly from
  // the worker.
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
  // A functor passed to invokeMethod runs on its context object's thread. Moving the anchor to the
  // worker makes the coroutine, and the client inside it, start there.
  anchor.moveToThread(&thread);
  WorkerOutcome outcome;
  QEventLoop waiting;
  const QUrl url = server.url(QStringLiteral("/__down?bytes=800000"));
  QMetaObject::invokeMethod(&anchor,
                            [url, &outcome, &waiting] { workOnThread(url, &outcome, &waiting); });
  // Bounds the wait: if the worker never finishes, the loop still ends and the check on done fails
  // the test.
  QTimer::singleShot(10s, &waiting, &QEventLoop::quit);
  waiting.exec();
  thread.quit();
  // Joining the thread comes before reading the outcome, since its fields other than done are
  // plain and unsynchronised.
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
  // Picks the reply by the path found in the raw request head; a path that matches no branch, such
  // as /endless, gets an unending 200.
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
  // The second row sets a sink that would accept everything, yet the 500 must still hit the cap.
  // In the last row the head already announces 5000 bytes against a cap of 4096.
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

  // The cap is inclusive: a body of exactly 1024 bytes passes with a cap of 1024.
  HttpRequest within = get(server.url(QStringLiteral("/small")));
  within.maxBodyBytes = 1024;
  EXPECT_EQ(runTask(client.send(within)).body.size(), 1024);
  // A sink takes a successful body without limit: speed tests count gigabytes through it.
  HttpRequest sunk = get(server.url(QStringLiteral("/endless")));
  sunk.maxBodyBytes = 1024;
  qint64 seen = 0;
  // Stops after 8 MiB, far beyond the 1024-byte cap, so the transfer must end by the sink's choice
  // and not as tooLarge.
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
  // The body is 1000 bytes in every row and only the header varies. The row kept open has no close
  // to reveal the missing 4000 bytes, so the client has to judge by the header.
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
    // Matches the bytes really sent, so a failure comes from the Content-Length and not from the
    // body.
    request.expectedBodyBytes = 1000;
    request.timeout = 5s;
    qint64 sunk = 0;
    request.downloadSink = [&sunk](int, QByteArrayView chunk) {
      sunk += chunk.size();
      return true;
    };
    const HttpFailure failure = failureOf(client.send(request));
    EXPECT_EQ(failure.kind(), HttpFailureKind::framing) << c.name << ": " << failure.what();
    // The refusal must come before the sink sees a single byte, so a caller never counts data from
    // a badly framed reply.
    EXPECT_EQ(sunk, 0) << c.name;
  }
}

TEST(HttpClientTest, TheExpectedLengthHoldsForChunkedBodiesAndOnlyForSuccess) {
  // The pieces add up to 10 x 100 = 1000 bytes for /whole, which meets the expectation, and 2 x
  // 100 = 200 for /short, which is a framing failure.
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
  // The two-byte 404 body also misses the expected 1000, but the status is what gets reported: the
  // expectation applies to successful replies.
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
