/*
 * Runs a small HTTP/1.1 server inside the test process, on a loopback port the system picks. A new
 * connection is wired to onData(), which gathers bytes until a whole request is there, records it
 * and asks the handler for a reply; answer() then writes that reply or aborts the connection. It
 * all happens in Qt event callbacks, so nothing is accepted or answered unless the event loop
 * turns.
 */
#include "stub_backend.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <stdexcept>

namespace lanternwick::test {

std::optional<QByteArray> StubBackend::Request::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key == name.toLower()) return value;
  }
  return std::nullopt;
}

std::vector<std::pair<QString, QString>> StubBackend::Request::query() const {
  const auto at = target.indexOf('?');
  if (at < 0) return {};
  const QUrlQuery parsed(QString::fromUtf8(target.mid(at + 1)));
  std::vector<std::pair<QString, QString>> out;
  for (const auto& [key, value] : parsed.queryItems(QUrl::FullyDecoded)) {
    out.emplace_back(key, value);
  }
  return out;
}

StubBackend::StubBackend(Handler handler) : handler_(std::move(handler)) {
  QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { onConnection(); });
  if (!server_.listen(QHostAddress::LocalHost, 0)) {
    throw std::runtime_error("stub backend could not listen on loopback");
  }
}

StubBackend::~StubBackend() {
  server_.close();
}

std::string StubBackend::baseUrl() const {
  return "http://127.0.0.1:" + std::to_string(server_.serverPort());
}

void StubBackend::onConnection() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    QObject::connect(socket, &QTcpSocket::readyRead, &server_, [this, socket] { onData(socket); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }
}

void StubBackend::onData(QTcpSocket* socket) {
  // A request can arrive in several pieces, so the bytes read so far are kept in a property on the
  // socket and go away with it.
  QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
  socket->setProperty("buffer", buffer);
  if (socket->property("answered").toBool()) return;
  const auto end = buffer.indexOf("\r\n\r\n");
  if (end < 0) return;

  Request request;
  const QList<QByteArray> lines = buffer.left(end).split('\n');
  const QList<QByteArray> first = lines.front().trimmed().split(' ');
  if (first.size() >= 2) {
    request.method = first[0];
    request.target = first[1];
  }
  qsizetype length = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].indexOf(':');
    if (colon < 0) continue;
    const QByteArray name = lines[i].left(colon).trimmed().toLower();
    const QByteArray value = lines[i].mid(colon + 1).trimmed();
    if (name == "content-length") length = value.toLongLong();
    request.headers.emplace_back(name, value);
  }
  // The 4 skips the blank line. With end at 100 and a Content-Length of 20, nothing is recorded
  // before 124 bytes are there; without that header the body counts as empty.
  if (buffer.size() < end + 4 + length) return;
  request.body = buffer.mid(end + 4, length);
  socket->setProperty("answered", true);
  requests_.push_back(request);

  const Reply reply = handler_(requests_.back());
  // Only answer() lowers this count, so a stalled request goes on counting towards the peak.
  ++waiting_;
  peak_ = std::max(peak_, waiting_);
  if (reply.stall) return;
  if (reply.delayMs > 0) {
    // The socket is the timer's context object: if it is deleted during the delay, the lambda does
    // not run on a dangling pointer.
    QTimer::singleShot(reply.delayMs, socket, [this, socket, reply] { answer(socket, reply); });
  } else {
    answer(socket, reply);
  }
}

void StubBackend::answer(QTcpSocket* socket, const Reply& reply) {
  --waiting_;
  if (reply.drop) {
    socket->abort();
    return;
  }
  QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Stub\r\n";
  head += "Content-Type: application/json\r\nConnection: close\r\n";
  head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
  socket->write(head + reply.body);
  socket->disconnectFromHost();
}

}  // namespace lanternwick::test
