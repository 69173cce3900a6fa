#include "app/net/upload_meter.h"

#include "app/net/http_client.h"
#include "support/run_task.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// A loopback server that reads request bodies slowly through a small receive buffer, like a slow
// uplink, and answers each with 200, all on one kept-alive connection. It counts the body bytes
// of the current request it has read.
class SlowReadingServer {
 public:
  SlowReadingServer(std::int64_t bodyBytes, std::int64_t bytesPerSecond, int requests)
      : bodyBytes_(bodyBytes), bytesPerSecond_(bytesPerSecond), requests_(requests) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 32 * 1024;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 4);
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowReadingServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  std::int64_t bodyRead() const { return bodyRead_.load(); }

 private:
  void serve() {
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    for (int i = 0; i < requests_; ++i) {
      if (!serveOne(connection, i + 1 == requests_)) break;
    }
    ::close(connection);
  }

  bool serveOne(int connection, bool last) {
    std::string head;
    char byte = 0;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(connection, &byte, 1) == 1) {
      head.push_back(byte);
    }
    bodyRead_ = 0;
    std::vector<char> buffer(8 * 1024);
    const auto start = std::chrono::steady_clock::now();
    while (bodyRead_ < bodyBytes_) {
      const auto want =
          std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), bodyBytes_ - bodyRead_);
      const auto got = ::read(connection, buffer.data(), static_cast<size_t>(want));
      if (got <= 0) return false;
      bodyRead_ += got;
      const auto due = start + std::chrono::microseconds(bodyRead_ * 1'000'000 / bytesPerSecond_);
      std::this_thread::sleep_until(due);
    }
    const std::string reply = std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n") +
                              (last ? "Connection: close\r\n" : "") + "\r\nok";
    return ::write(connection, reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
  }

  std::int64_t bodyBytes_;
  std::int64_t bytesPerSecond_;
  int requests_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<std::int64_t> bodyRead_{0};
  std::thread thread_;
};

void expectMeteredUpload(HttpClient& client, const SlowReadingServer& server, std::int64_t kBody);

// Handed-over bytes run far ahead of a slow link (into the transport's buffer and the socket's);
// the meter follows what the peer has really taken, on a new connection and on a kept-alive one.
TEST(UploadMeterTest, FollowsWhatThePeerTookNotWhatWasHandedOver) {
  constexpr std::int64_t kBody = 3 * 1024 * 1024;
  constexpr int kRequests = 2;
  SlowReadingServer server(kBody, 6 * 1024 * 1024, kRequests);  // half a second each
  HttpClient client;
  for (int number = 0; number < kRequests; ++number) {
    SCOPED_TRACE(number == 0 ? "a new connection" : "a kept-alive connection");
    expectMeteredUpload(client, server, kBody);
  }
}

void expectMeteredUpload(HttpClient& client, const SlowReadingServer& server, std::int64_t kBody) {
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/up").arg(server.port()));
  request.repeatedBody = RepeatedBody{QByteArray(512 * 1024, 'x'), kBody};
  request.uploadMeter = std::make_shared<UploadMeter>();
  const auto meter = request.uploadMeter;

  struct Sample {
    std::int64_t across;
    std::int64_t read;
  };
  std::vector<Sample> samples;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
    const std::int64_t across = meter->bodyBytesAcross();
    samples.push_back({across, server.bodyRead()});
  });
  poll.start(20);
  const HttpResponse response = test::runTask(client.send(std::move(request)), 10s);
  poll.stop();
  EXPECT_EQ(response.statusCode, 200);

  ASSERT_TRUE(meter->fromSocket());
  EXPECT_TRUE(meter->finished());
  EXPECT_EQ(meter->bodyBytesAcross(), kBody);
  ASSERT_GT(samples.size(), 10u);
  bool sawMiddle = false;
  std::int64_t last = 0;
  for (const Sample& sample : samples) {
    EXPECT_GE(sample.across, last);  // never goes down
    last = sample.across;
    // At most the peer's small receive buffer ahead of what it read, never the megabytes that
    // sat unsent in our own buffers.
    EXPECT_LE(sample.across, sample.read + 256 * 1024);
    sawMiddle = sawMiddle || (sample.across > kBody / 4 && sample.across < kBody * 3 / 4);
  }
  EXPECT_TRUE(sawMiddle) << "the figure moved while the body was being sent";
}

// A loopback server that takes one connection and reads nothing until told to, so the client's
// body piles up unsent in its own socket; then it reads to the end and tells how the stream ended.
class StalledReceiver {
 public:
  enum class End { orderly, reset, other };

  StalledReceiver() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 16 * 1024;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 1);
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    end_ = std::async(std::launch::async,
                      [this, go = readNow_.get_future()]() mutable { return serve(go); });
  }
  ~StalledReceiver() {
    if (!told_) readNow_.set_value();
    ::shutdown(listener_, SHUT_RDWR);
    if (end_.valid()) end_.wait();
    ::close(listener_);
  }

  int port() const { return port_; }
  // Lets the server read, then waits for the stream's end.
  End readToTheEnd() {
    told_ = true;
    readNow_.set_value();
    return end_.get();
  }

 private:
  End serve(std::future<void>& go) {
    const int connection = ::accept(listener_, nullptr, nullptr);
    go.wait();
    if (connection < 0) return End::other;
    std::vector<char> buffer(64 * 1024);
    ssize_t got = 0;
    while ((got = ::read(connection, buffer.data(), buffer.size())) > 0) {
    }
    const int error = errno;
    ::close(connection);
    if (got == 0) return End::orderly;
    return error == ECONNRESET ? End::reset : End::other;
  }

  int listener_ = -1;
  int port_ = 0;
  std::promise<void> readNow_;
  bool told_ = false;
  std::future<End> end_;
};

// An upload cut short closes its connection and drops what it still holds unsent, so a slow link
// is not kept busy after it: a measuring upload cut at its phase end and any other cancelled one
// alike.
TEST(UploadMeterTest, ACutMeteredUploadDropsItsUnsentBytes) {
  struct Case {
    const char* name;
    bool metered;
    StalledReceiver::End expected;
  };
  const Case cases[] = {
      {"metered upload", true, StalledReceiver::End::reset},
      {"ordinary upload", false, StalledReceiver::End::reset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StalledReceiver server;
    HttpClient client;
    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/up").arg(server.port()));
    request.repeatedBody = RepeatedBody{QByteArray(512 * 1024, 'x'), 64 * 1024 * 1024};
    if (c.metered) request.uploadMeter = std::make_shared<UploadMeter>();
    const CancellationToken token;
    request.cancellation = token;
    QTimer::singleShot(300ms, [token] { token.cancel(); });
    EXPECT_THROW(test::runTask(client.send(std::move(request)), 10s), HttpFailure);
    EXPECT_EQ(server.readToTheEnd(), c.expected);
  }
}

TEST(UploadMeterTest, AFailedRequestKeepsOnlyWhatCrossed) {
  UploadMeter meter;
  meter.transportHanded(1000);
  meter.transportFinish(std::nullopt);
  EXPECT_EQ(meter.bodyBytesAcross(), 0);
  EXPECT_TRUE(meter.finished());
  UploadMeter whole;
  whole.transportFinish(4096);
  EXPECT_EQ(whole.bodyBytesAcross(), 4096);
}

}  // namespace
}  // namespace lanternwick
