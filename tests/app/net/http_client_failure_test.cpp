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
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace lanternwick {
namespace {

// The shared helpers, the loopback server's replies and the time literals.
using namespace http_client_test;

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
                      // The headers arrive inside the response limit however busy the machine;
                      // had its timer not stopped then, it would end the request first.
                      r.timeout = 2s;
                      r.responseTimeout = 1s;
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

// A loopback receiver with a small buffer that reads nothing until told: a sender's bytes stay
// waiting in the systems' buffers, the receiver's and the sender's own.
class SilentReceiver {
 public:
  SilentReceiver() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int buffer = 64 * 1024;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentReceiver() {
    if (connection_ >= 0) ::close(connection_);
    ::close(listener_);
  }
  quint16 port() const { return port_; }
  bool accepted() {
    if (connection_ < 0) connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK);
    return connection_ >= 0;
  }
  // Bytes waiting in the receiver's buffer.
  int queued() const {
    int bytes = 0;
    ::ioctl(connection_, FIONREAD, &bytes);
    return bytes;
  }
  // Reads until the sender closes or resets, or nothing came for a second.
  std::int64_t drain() {
    std::int64_t total = 0;
    char chunk[65536];
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 1000) {
      const auto n = ::recv(connection_, chunk, sizeof chunk, 0);
      if (n > 0) {
        total += n;
        quiet.restart();
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        break;
      } else {
        spin(5ms);
      }
    }
    return total;
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  quint16 port_ = 0;
};

// A cancelled upload stops sending at once: what the system still held to send is dropped
// rather than delivered after the cancel (a load that must not run on into the next measurement).
TEST(HttpClientTest, CancellingAnUploadDropsWhatTheSystemStillHeldToSend) {
  SilentReceiver receiver;
  HttpClient client;
  CancellationToken token;
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/up").arg(receiver.port()));
  request.body = QByteArray(16 * 1024 * 1024, '\0');
  request.cancellation = token;
  request.timeout = 30s;
  auto sending = client.send(request);
  ASSERT_TRUE(waitUntil([&receiver] { return receiver.accepted(); }));
  // The receiver's buffer fills and stays full; the rest waits on the sender's side.
  int queued = -1;
  for (int round = 0; round < 50; ++round) {
    spin(100ms);
    const int now = receiver.queued();
    if (now > 0 && now == queued) break;
    queued = now;
  }
  ASSERT_GT(queued, 0);
  token.cancel();
  EXPECT_EQ(failureOf(std::move(sending)).kind(), HttpFailureKind::cancelled);
  // A closing sender would deliver its whole send buffer (about a megabyte on loopback).
  EXPECT_LE(receiver.drain(), queued + 64 * 1024);
}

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

}  // namespace
}  // namespace lanternwick
