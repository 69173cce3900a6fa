#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QTcpSocket;

namespace lanternwick::test {

// A stand-in for the maker's backend on 127.0.0.1: one request per connection, recorded whole,
// answered by the test's handler and closed.
class StubBackend {
 public:
  struct Request {
    QByteArray method;
    QByteArray target;                                       // path and query
    std::vector<std::pair<QByteArray, QByteArray>> headers;  // names in lower case, in order
    QByteArray body;

    QByteArray path() const { return target.split('?').front(); }
    std::optional<QByteArray> header(const QByteArray& name) const;
    // Query keys in order with their decoded values.
    std::vector<std::pair<QString, QString>> query() const;
  };
  struct Reply {
    int status = 200;
    QByteArray body;
    int delayMs = 0;
    bool stall = false;  // never answer
    bool drop = false;   // close the connection without an answer
  };
  using Handler = std::function<Reply(const Request&)>;

  static Reply dropped() {
    Reply reply;
    reply.drop = true;
    return reply;
  }
  static Reply stalled() {
    Reply reply;
    reply.stall = true;
    return reply;
  }

  explicit StubBackend(Handler handler);
  ~StubBackend();

  std::string baseUrl() const;
  const std::vector<Request>& requests() const { return requests_; }
  // Most requests that were waiting for their answer at the same time.
  int peakConcurrent() const { return peak_; }

 private:
  void onConnection();
  void onData(QTcpSocket* socket);
  void answer(QTcpSocket* socket, const Reply& reply);

  Handler handler_;
  QTcpServer server_;
  std::vector<Request> requests_;
  int waiting_ = 0;
  int peak_ = 0;
};

}  // namespace lanternwick::test
