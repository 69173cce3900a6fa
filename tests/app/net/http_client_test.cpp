/*
 * Sends requests through HttpClient to a LoopbackHttpServer in the same process and checks both
 * ends of the exchange. A lambda scripts the reply, runTask drives the send to its response or
 * failureOf to its failure, and the server's recorded requests show what really went over the
 * wire. The cases cover lazy setup, methods and headers, sinks that receive or stop a download,
 * the ways to supply an upload body, and error statuses. Streamed data follows a pattern computed
 * from the byte's position, so large transfers can be compared with a freshly built copy.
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
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

// The shared helpers, the loopback server's replies and the time literals.
using namespace http_client_test;

// Counts the entries of /proc/self/fd, which exists on Linux. Listing the directory itself opens a
// descriptor that shows up in the count, so only the difference between two calls means anything.
std::ptrdiff_t openDescriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                       std::filesystem::directory_iterator());
}

// The program builds its clients before its first window: none may set libcurl up before it is
// asked for a request. A multi handle holds a socket pair, so the process's descriptors show it.
TEST(HttpClientTest, ClientsSetNothingUpUntilTheirFirstRequest) {
  LoopbackHttpServer server([](const RecordedRequest&) { return answer(200, "up", {}); });
  // Taken after the server is up, so that its own descriptors are part of the baseline.
  const std::ptrdiff_t before = openDescriptors();
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<HttpClient>());
  EXPECT_EQ(openDescriptors(), before);

  // One of the idle clients must still work, which shows that setup is put off until the first
  // send and not left out.
  const HttpResponse response =
      runTask(clients.front()->send(get(server.url(QStringLiteral("/")))));
  EXPECT_EQ(response.body, "up");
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
  // Response headers are found whatever the case of the name: the server sent X-Answer.
  EXPECT_EQ(response.header("x-ANSWER").value_or("missing"), "42");
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].target, "/a?b=1");
  // A request that does not ask for decompression must not offer any encoding.
  EXPECT_FALSE(server.requests()[0].hasHeader("accept-encoding"));
}

struct BodyCase {
  HttpMethod method;
  QByteArray expectedMethod;
};

class HttpClientBodyTest : public ::testing::TestWithParam<BodyCase> {};

// Runs once for each method that carries a body here, and checks that the body and headers arrive
// unchanged.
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
  // libcurl can add "Expect: 100-continue" to an upload and then wait for the server's go-ahead;
  // the request has to go out without it.
  EXPECT_FALSE(seen.hasHeader("expect"));
}

INSTANTIATE_TEST_SUITE_P(Methods, HttpClientBodyTest,
                         ::testing::Values(BodyCase{HttpMethod::post, "POST"},
                                           BodyCase{HttpMethod::put, "PUT"},
                                           BodyCase{HttpMethod::del, "DELETE"}));

// A PUT with no body set must still announce a length of 0. No content type may appear either,
// although libcurl's form-style posts add one by default.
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
  // Keeps the test short should the client wait for the 5000 bytes that a HEAD reply announces but
  // does not carry.
  request.timeout = 5s;
  const HttpResponse response = runTask(client.send(request));
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_TRUE(response.body.isEmpty());
  // The length describes what a GET would return, so it stays 5000 while the body is empty.
  EXPECT_EQ(response.header("content-length").value_or(""), "5000");
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(server.requests()[0].method, "HEAD");
}

TEST(HttpClientTest, DownloadSinkSeesEveryChunkWithTheStatus) {
  constexpr int kChunks = 24;
  // The extra 17 bytes keep the server's pieces off 64 KiB boundaries. In all 24 x 65553 = 1573272
  // bytes must arrive.
  constexpr int kChunkBytes = 65536 + 17;
  LoopbackHttpServer server(
      [](const RecordedRequest&) { return streamed(kChunks, kChunkBytes, 2, 206); });
  HttpClient client;
  QByteArray received;
  int calls = 0;
  bool statusAlways206 = true;
  HttpRequest request = get(server.url(QStringLiteral("/__down?bytes=1")));
  // The status is checked on every call, and 206 is used so that a hard-coded 200 would be
  // noticed.
  request.downloadSink = [&](int status, QByteArrayView chunk) {
    ++calls;
    statusAlways206 = statusAlways206 && status == 206;
    received.append(chunk);
    return true;
  };
  const HttpResponse response = runTask(client.send(request));
  EXPECT_EQ(response.statusCode, 206);
  // What goes to the sink is not kept in the response as well, but bodyBytes still counts it.
  EXPECT_TRUE(response.body.isEmpty());
  EXPECT_FALSE(response.stoppedBySink);
  EXPECT_EQ(response.bodyBytes, qint64{kChunks} * kChunkBytes);
  EXPECT_GT(calls, 1);
  EXPECT_TRUE(statusAlways206);
  // Compares content as well as size, so chunks that were lost, repeated or out of order are
  // noticed.
  EXPECT_EQ(received, expectedStream(qint64{kChunks} * kChunkBytes));
}

TEST(HttpClientTest, SinkReturningFalseEndsTheBodyAndTheRequestSucceeds) {
  LoopbackHttpServer server([](const RecordedRequest&) { return streamed(-1, 4096, 5); });
  HttpClient client;
  int calls = 0;
  HttpRequest request = get(server.url(QStringLiteral("/__down?bytes=26214400")));
  // Returns true, true, then false on the third call. That call must be the last, even if more
  // data is already waiting.
  request.downloadSink = [&](int, QByteArrayView) { return ++calls < 3; };
  const HttpResponse response = runTask(client.send(request));
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(response.stoppedBySink);
  EXPECT_EQ(response.statusCode, 200);
  // The transfer must be gone by the time the task completes, not at some later cleanup.
  EXPECT_EQ(client.activeTransfers(), 0);
}

TEST(HttpClientTest, HeadSinkSeesTheHeadOnceAndMayLeaveTheBodyUnread) {
  LoopbackHttpServer server([](const RecordedRequest& request) {
    return request.path() == "/stop" ? streamed(-1, 4096, 5, 302) : answer(200, "whole body");
  });
  HttpClient client;
  // Both rounds share one client: first the head sink lets the body through, then it refuses it.
  for (const bool stop : {false, true}) {
    int heads = 0;
    int headStatus = 0;
    QByteArray announced;
    int chunks = 0;
    HttpRequest request = get(server.url(stop ? QStringLiteral("/stop") : QStringLiteral("/go")));
    // Returning false here ends the request before any body byte reaches downloadSink, yet the
    // send still succeeds, with stoppedBySink set.
    request.responseHeadSink = [&](int status, const HttpHeaders& headers) {
      ++heads;
      headStatus = status;
      for (const auto& [name, value] : headers) {
        // This is an exact comparison, so it relies on header names reaching the sink in lower
        // case.
        if (name == "content-length") announced = value;
      }
      return !stop;
    };
    request.downloadSink = [&](int, QByteArrayView) { return ++chunks > 0; };
    const HttpResponse response = runTask(client.send(request));
    EXPECT_EQ(heads, 1) << stop;
    EXPECT_EQ(headStatus, stop ? 302 : 200);
    EXPECT_EQ(response.stoppedBySink, stop);
    // The 302 is handed back as the response itself; it is neither followed nor turned into a
    // failure.
    EXPECT_EQ(response.statusCode, headStatus);
    if (stop) {
      EXPECT_EQ(chunks, 0);
    } else {
      // "whole body" is 10 bytes long, and the sink gets the value as text.
      EXPECT_EQ(announced, "10");
      EXPECT_GT(chunks, 0);
    }
  }
  EXPECT_EQ(client.activeTransfers(), 0);
}

// Selects whether the upload's total size is given up front, which decides how the body is framed.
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
  // The source fills the buffer from its start and returns how many bytes it wrote. Once produced
  // reaches kTotal the piece is 0, which tells the client that the body is complete.
  request.uploadSource = [&](std::span<char> buffer) -> qint64 {
    ++asked;
    // Odd piece sizes, so pieces never line up with the transport's buffer.
    const qint64 piece = std::min<qint64>({kTotal - produced, qint64(buffer.size()), 70001});
    // Each byte depends on its position in the whole upload, not in this buffer, so the result
    // does not depend on how the data was cut up.
    for (qint64 i = 0; i < piece; ++i) buffer[i] = test::streamedByte(produced + i);
    produced += piece;
    return piece;
  };
  if (GetParam().announceLength) request.uploadLength = kTotal;
  const HttpResponse response = runTask(client.send(request));
  EXPECT_EQ(response.statusCode, 200);
  // At most 70001 bytes go out per call, so 5242883 bytes need at least 75 calls. A much lower
  // count would mean that the source was not read piece by piece.
  EXPECT_GT(asked, 10);
  ASSERT_EQ(server.requests().size(), 1U);
  const RecordedRequest& seen = server.requests()[0];
  // Without uploadLength the client cannot send a Content-Length, so it has to use chunked
  // encoding.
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
  // The size of a body held in memory is known in advance, so it is sent with a length.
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
  // In the first row 5242887 bytes make 80 whole blocks and 7 bytes of another. The fourth ends
  // inside its first block, and the last sends an empty body.
  const Case cases[] = {{64 * 1024, 5 * 1024 * 1024 + 7},
                        {1000, 3 * 1024 * 1024 + 1},
                        {3 * 1024 * 1024, 7 * 1024 * 1024 + 5},
                        {16 * 1024, 100},
                        {64 * 1024, 0}};
  LoopbackHttpServer server([](const RecordedRequest&) { return answer(200); });
  HttpClient client;
  for (const Case& c : cases) {
    // Drops the first three bytes of the pattern, so the block does not begin where the plain
    // stream does.
    const QByteArray block = expectedStream(c.block + 3).right(c.block);
    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = server.url(QStringLiteral("/__up"));
    // The second value is the total number of bytes to send, not the number of repeats.
    request.repeatedBody = RepeatedBody{block, c.length};
    runTask(client.send(request));
    // The server is shared by all cases and its list keeps growing, so the newest entry is the one
    // to check.
    const RecordedRequest& seen = server.requests().back();
    EXPECT_FALSE(seen.chunked);
    ASSERT_EQ(seen.body.size(), c.length) << "block " << c.block;
    QByteArray expected;
    while (expected.size() < c.length) expected += block;
    // Whole blocks overshoot the length: 3146 blocks of 1000 bytes are cut from 3146000 to
    // 3145729. For length 0 the loop adds nothing.
    expected.truncate(c.length);
    EXPECT_TRUE(seen.body == expected) << "block " << c.block << ", length " << c.length;
  }
}

// The parts of a multipart/form-data body: name, file name, content type and data.
struct ParsedPart {
  // Holds the header's full value after the colon, so the part's name and any file name are still
  // inside it.
  QByteArray disposition;
  QByteArray contentType;
  QByteArray data;
};

// Splits a recorded body into its parts by the boundary named in the content-type header. It
// returns an empty list if the type is not multipart/form-data, or if the body does not open and
// close with the delimiter.
std::vector<ParsedPart> parseMultipart(const RecordedRequest& request) {
  const QByteArray type = request.header("content-type");
  const qsizetype at = type.indexOf("boundary=");
  if (!type.startsWith("multipart/form-data") || at < 0) return {};
  // Skips the 9 characters of "boundary=" and takes the rest of the header, so the boundary has to
  // be unquoted and the last parameter.
  const QByteArray delimiter = "--" + type.mid(at + 9);
  std::vector<ParsedPart> parts;
  const QByteArray& body = request.body;
  if (!body.startsWith(delimiter) || !body.endsWith(QByteArray(delimiter + "--\r\n"))) return {};
  // The added 2 skips the line break after the opening delimiter.
  qsizetype from = delimiter.size() + 2;
  for (;;) {
    // The line break before a delimiter belongs to the delimiter, so searching for both together
    // keeps it out of the part's data. The closing delimiter matches too and ends the last part;
    // the next search finds nothing and the loop stops.
    const qsizetype next = body.indexOf(QByteArray("\r\n" + delimiter), from);
    if (next < 0) break;
    const QByteArray section = body.mid(from, next - from);
    const qsizetype headerEnd = section.indexOf("\r\n\r\n");
    ParsedPart part;
    // Splitting at the newline leaves a carriage return on each line, which trimmed removes. The
    // offsets 20 and 13 are the lengths of the two header names with their colons.
    for (const QByteArray& line : section.left(headerEnd).split('\n')) {
      const QByteArray trimmed = line.trimmed();
      if (trimmed.toLower().startsWith("content-disposition:"))
        part.disposition = trimmed.mid(20).trimmed();
      if (trimmed.toLower().startsWith("content-type:"))
        part.contentType = trimmed.mid(13).trimmed();
    }
    part.data = section.mid(headerEnd + 4);
    parts.push_back(part);
    // Moves past the line break, the delimiter and the two characters behind it, to the first
    // header of the next part.
    from = next + 2 + delimiter.size() + 2;
  }
  return parts;
}

TEST(HttpClientTest, MultipartPostArrivesWellFormed) {
  LoopbackHttpServer server(
      [](const RecordedRequest&) { return answer(200, R"({"screenshot":true})"); });
  HttpClient client;
  // The explicit size of 20 is needed because the data holds zero bytes, which would otherwise end
  // the string early. The dashes resemble the start of a delimiter and must survive as data.
  QByteArray png("\x89PNG\r\n\x1a\n\0\0--binary--", 20);
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = server.url(QStringLiteral("/api/feedback"));
  request.headers = {{"authorization", "Bearer t"}};
  // The first part leaves file name and content type empty, and its disposition must then carry no
  // filename at all.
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
  // Assigns and returns true in one expression. The sink must not be called: by default an error
  // body travels in the failure and not through the sink.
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
  // With this off, a 404 completes as an ordinary response and its body goes to the sink, which
  // has to look at the status to tell an error page from data.
  request.throwOnHttpError = false;
  request.downloadSink = [&](int status, QByteArrayView) {
    sinkStatus = status;
    return true;
  };
  const HttpResponse response = runTask(client.send(request));
  EXPECT_EQ(response.statusCode, 404);
  EXPECT_EQ(sinkStatus, 404);
}

}  // namespace
}  // namespace lanternwick
