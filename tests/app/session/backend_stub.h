/*
 * Serves canned HTTP replies to the code under test. New connections are hooked up in accept();
 * read() then collects a socket's bytes until a whole request is there, calls `respond` at once
 * and leaves the sending to a timer. It all runs from Qt signals, so a test has to keep an event
 * loop running to get an answer.
 */
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lanternwick::test {

// A loopback HTTP/1.1 server standing in for the maker's backend: one request per connection,
// answered by `respond` after `replyDelay`, each request recorded.
class BackendStub {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    QByteArray body;
  };
  struct Reply {
    int status = 200;
    QByteArray body;
  };

  std::function<Reply(const Request&)> respond = [](const Request&) { return Reply{404, {}}; };
  std::chrono::milliseconds replyDelay{0};
  std::vector<Request> requests;
  // Requests whose reply is still waiting on its timer. With a delay of 50 ms, two requests 10 ms
  // apart bring `maxInFlight` to 2; one sent after the other's reply leaves it at 1.
  int inFlight = 0;
  int maxInFlight = 0;

  BackendStub() {
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
    // Port 0 lets the system pick a free port, which baseUrl() then reads back.
    server_.listen(QHostAddress::LocalHost, 0);
  }

  std::string baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/";
  }

 private:
  void accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  }

  void read(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return;
    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0).toStdString();
    request.path = first.value(1).toStdString();
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const int colon = lines[i].indexOf(':');
      if (colon < 0) continue;
      const QByteArray name = lines[i].left(colon).trimmed().toLower();
      const QByteArray value = lines[i].mid(colon + 1).trimmed();
      request.headers[name.toStdString()] = value.toStdString();
      if (name == "content-length") length = value.toLongLong();
    }
    // Headers ending at index 100 with a length of 20 need 100 + 4 + 20 = 124 bytes; until then
    // the next readyRead parses again from the start. Without Content-Length the body is empty.
    if (buffer.size() < headerEnd + 4 + length) return;
    request.body = buffer.mid(headerEnd + 4, length);
    // The body is copied out first, since `buffer` refers to the entry erased here.
    buffers_.erase(socket);
    requests.push_back(request);
    ++inFlight;
    maxInFlight = std::max(maxInFlight, inFlight);
    const Reply reply = respond(request);
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(replyDelay, socket, [this, guard, reply] {
      --inFlight;
      if (!guard) return;
      QByteArray text = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n";
      text += "Content-Type: application/json\r\nConnection: close\r\n";
      text += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
      text += reply.body;
      guard->write(text);
      guard->disconnectFromHost();
    });
  }

  QTcpServer server_;
  std::map<QTcpSocket*, QByteArray> buffers_;
};

}  // namespace lanternwick::test
