#pragma once

#include <QUrl>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lanternwick::test {

// What the hostile server sends for one request, byte for byte: nothing is added or fixed.
struct HostileReply {
  std::string bytes;       // status line, header fields, blank line and any body
  bool endless = false;    // then body bytes without end, until the peer goes away
  bool closeAfter = true;  // close the connection once sent; false: wait for the next request
};

// A loopback HTTP server for tests of how clients cope with a server that breaks the rules:
// wrong or contradictory Content-Length, bodies that never end. It serves on threads of its own,
// so the test's thread may run its event loop or block as it likes. It reads each request head
// and a Content-Length body (discarded), then sends what the handler returns.
class HostileHttpServer {
 public:
  using Handler = std::function<HostileReply(const std::string& requestHead)>;

  explicit HostileHttpServer(Handler handler);
  ~HostileHttpServer();
  HostileHttpServer(const HostileHttpServer&) = delete;
  HostileHttpServer& operator=(const HostileHttpServer&) = delete;

  int port() const { return port_; }
  QUrl url(const QString& pathAndQuery) const;
  // Requests read so far.
  int requests() const { return requests_; }
  // Body bytes sent so far, over all connections.
  long long bytesSent() const { return bytesSent_; }

 private:
  void acceptLoop();
  void serve(int fd);

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::atomic<long long> bytesSent_{0};
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace lanternwick::test
