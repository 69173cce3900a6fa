/*
 * Accepts loopback connections on one thread and serves each on a thread of its own, using
 * blocking socket calls. A connection loops through reading a head, discarding its body, asking
 * the handler and sending the reply's raw bytes. The handler runs on those connection threads,
 * possibly several at once, so state it shares needs its own guarding. Descriptors stay open until
 * the destructor, which wakes the blocked calls by shutting the sockets down.
 */
#include "support/hostile_http_server.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lanternwick::test {
namespace {

// One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer into
// a false return instead of a SIGPIPE that would end the test process.
bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The Content-Length of a request head, 0 when it has none.
long long requestBodyLength(const std::string& head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // The 17 skips "\r\ncontent-length:" itself; atoll then passes over the blanks, so
  // "Content-Length: 5" gives 5.
  return std::atoll(lower.c_str() + at + 17);
}

}  // namespace

HostileHttpServer::HostileHttpServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 lets the system choose a free one, which getsockname reads back. If a step fails,
  // `port_` stays 0 and no thread starts.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

HostileHttpServer::~HostileHttpServer() {
  stopping_ = true;
  // The order matters: the acceptor is woken and joined first, so no connection or thread can be
  // added while the rest are shut down and joined. Descriptors are closed last, when no thread can
  // still use their numbers.
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& thread : threads_) thread.join();
  for (const int fd : connections_) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
}

QUrl HostileHttpServer::url(const QString& pathAndQuery) const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(pathAndQuery));
}

void HostileHttpServer::acceptLoop() {
  while (!stopping_) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    connections_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void HostileHttpServer::serve(int fd) {
  std::string pending;
  char buffer[64 * 1024];
  while (!stopping_) {
    std::size_t headEnd = pending.find("\r\n\r\n");
    while (headEnd == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(n));
      headEnd = pending.find("\r\n\r\n");
    }
    const std::string head = pending.substr(0, headEnd + 4);
    pending.erase(0, headEnd + 4);
    long long bodyLeft = requestBodyLength(head);
    // Part of the body may have arrived with the head: of 10 bytes with 4 already buffered, 6 are
    // still to be read.
    const long long buffered =
        std::min<long long>(bodyLeft, static_cast<long long>(pending.size()));
    pending.erase(0, static_cast<std::size_t>(buffered));
    bodyLeft -= buffered;
    while (bodyLeft > 0) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      bodyLeft -= n;
    }
    ++requests_;
    const HostileReply reply = handler_(head);
    if (!sendAll(fd, reply.bytes.data(), reply.bytes.size())) return;
    if (reply.endless) {
      std::memset(buffer, 'x', sizeof buffer);
      while (!stopping_ && sendAll(fd, buffer, sizeof buffer)) bytesSent_ += sizeof buffer;
      return;
    }
    if (reply.closeAfter) {
      ::shutdown(fd, SHUT_WR);
      // Let the peer read everything before the socket goes.
      while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      return;
    }
  }
}

}  // namespace lanternwick::test
