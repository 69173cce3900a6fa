/*
 * Speaks just enough HTTP/1.1 on a loopback port to capture what a client sends and give it a
 * canned reply. Bytes from each socket collect in that socket's own buffer until a whole request
 * is there; it is then recorded, and the socket is aborted or answered and closed. All of this
 * runs from Qt signals, so a test must keep an event loop turning.
 */
#include "telemetry_stub_server.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace lanternwick::test {

QByteArray TelemetryStubServer::Request::header(const QByteArray& name) const {
  // Stored names are in lower case, so the name asked for must be too; of a repeated header the
  // first value wins.
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

TelemetryStubServer::TelemetryStubServer() {
  // Port 0 lets the system pick a free port, which baseUrl() reads back.
  server_.listen(QHostAddress::LocalHost, 0);
  QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { onConnection(); });
}

QUrl TelemetryStubServer::baseUrl() const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()));
}

void TelemetryStubServer::onConnection() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    ++connections;
    socket->setParent(this);
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      buffers_.erase(socket);
      socket->deleteLater();
    });
  }
}

void TelemetryStubServer::onReadable(QTcpSocket* socket) {
  QByteArray& buffer = buffers_[socket];
  buffer += socket->readAll();
  const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
  if (headerEnd < 0) return;

  Request request;
  const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
  const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
  request.method = requestLine.value(0);
  request.target = requestLine.value(1);
  qsizetype contentLength = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    request.headers.emplace_back(name, value);
    if (name == "content-length") contentLength = value.toLongLong();
  }
  // The body can arrive after the headers, so the buffer is kept until the next readyRead.
  if (buffer.size() < headerEnd + 4 + contentLength) return;
  request.body = buffer.mid(headerEnd + 4, contentLength);
  requests.push_back(request);
  buffer.clear();

  if (hangUp_) {
    // The disconnected handler erases this socket's buffer, so the reference must not be used from
    // here on.
    socket->abort();
    return;
  }
  const QByteArray reply = "HTTP/1.1 " + QByteArray::number(status_) +
                           " Stub\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                           "Connection: close\r\n\r\n{}";
  socket->write(reply);
  socket->disconnectFromHost();
}

}  // namespace lanternwick::test
