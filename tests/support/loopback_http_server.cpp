/*
 * Answers HTTP requests on the owning thread's event loop, with no thread of its own, so that loop
 * must run for anything to be served. Arriving bytes collect in a buffer per connection;
 * `parseOne` cuts one complete request from it, and `answer` records the request, asks the handler
 * and writes the scripted reply. The `busy` flag keeps replies in order: while it is set, further
 * requests stay buffered, and whatever clears it calls `onReadyRead` again to take up the next
 * one.
 */
#include "support/loopback_http_server.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

namespace lanternwick::test {

// The match is exact, and `parseOne` stores names in lower case, so ask for "content-length", not
// "Content-Length".
bool RecordedRequest::hasHeader(const QByteArray& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&name](const auto& field) { return field.first == name; });
}

QByteArray RecordedRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

// Lives as a child of its socket, so both go together.
struct LoopbackHttpServer::Connection : QObject {
  explicit Connection(QTcpSocket* s) : QObject(s), socket(s) {}
  QTcpSocket* socket;
  QByteArray buffer;
  bool busy = false;  // answering; later requests wait in the buffer
  // Set before the server hangs up, so that the disconnect is not counted as the peer's.
  bool closedHere = false;
  // Counts down to 0, which ends the body. A negative count is not lowered, so such a stream goes
  // on until the connection ends.
  int chunksLeft = 0;
  int chunkBytes = 0;
  int chunkIntervalMs = 0;
  qint64 streamed = 0;
};

LoopbackHttpServer::LoopbackHttpServer(Handler handler)
    : LoopbackHttpServer(std::move(handler), QHostAddress(QHostAddress::LocalHost)) {}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, const QHostAddress& address)
    : handler_(std::move(handler)) {
  connect(&server_, &QTcpServer::newConnection, this, [this] { onNewConnection(); });
  server_.listen(address, 0);
}

LoopbackHttpServer::~LoopbackHttpServer() {
  server_.close();
  for (QTcpSocket* socket : server_.findChildren<QTcpSocket*>()) {
    // Detached first, because abort emits `disconnected` and its handler would otherwise run on a
    // server being destroyed.
    socket->disconnect(this);
    socket->abort();
  }
}

QUrl LoopbackHttpServer::url(const QString& pathAndQuery) const {
  return QUrl(QStringLiteral("http://%1:%2%3")
                  .arg(server_.serverAddress().toString())
                  .arg(port())
                  .arg(pathAndQuery));
}

void LoopbackHttpServer::onNewConnection() {
  // One signal may stand for several waiting connections, so the queue is drained.
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    ++accepted_;
    ++open_;
    peak_ = std::max(peak_, open_);
    auto* connection = new Connection(socket);
    connect(socket, &QTcpSocket::readyRead, this, [this, connection] { onReadyRead(connection); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket, connection] {
      --open_;
      if (!connection->closedHere) ++closedByPeer_;
      socket->disconnect(this);
      // Deleted later, since the socket is still emitting this signal; the Connection goes with it
      // as its child.
      socket->deleteLater();
    });
  }
}

void LoopbackHttpServer::onReadyRead(Connection* connection) {
  connection->buffer.append(connection->socket->readAll());
  while (!connection->busy && parseOne(connection)) {
  }
}

// Returns false, with the buffer untouched, while the request is incomplete; the next read then
// parses it again from the start.
bool LoopbackHttpServer::parseOne(Connection* connection) {
  QByteArray& buffer = connection->buffer;
  const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
  if (headerEnd < 0) return false;
  const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
  RecordedRequest request;
  const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
  if (requestLine.size() < 2) return false;
  request.method = requestLine[0];
  request.target = requestLine[1];
  for (qsizetype i = 1; i < lines.size(); ++i) {
    // Lines were split at '\n', so trimming also takes off the '\r' left at the end.
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    request.headers.emplace_back(line.left(colon).trimmed().toLower(),
                                 line.mid(colon + 1).trimmed());
  }
  qsizetype consumed = headerEnd + 4;
  if (request.header("transfer-encoding").toLower() == "chunked") {
    request.chunked = true;
    // The chunks are located first and copied once the last one is in: copying them on every
    // read made a body of many reads quadratic (over 20 s for 5 MB on a loaded machine).
    std::vector<std::pair<qsizetype, qsizetype>> pieces;  // offset, size
    qsizetype bodySize = 0;
    for (;;) {
      const qsizetype sizeEnd = buffer.indexOf("\r\n", consumed);
      if (sizeEnd < 0) return false;
      bool ok = false;
      // The size is hexadecimal and anything after ';' is dropped: "1a;x" means 26 bytes.
      const qsizetype size =
          buffer.mid(consumed, sizeEnd - consumed).split(';').front().trimmed().toLongLong(&ok, 16);
      if (!ok) return false;
      // The data and its closing line break must both be in. For "5\r\nhello\r\n" that is 1 + 2 +
      // 5 + 2 = 10 bytes.
      if (buffer.size() < sizeEnd + 2 + size + 2) return false;
      pieces.emplace_back(sizeEnd + 2, size);
      bodySize += size;
      consumed = sizeEnd + 2 + size + 2;
      if (size == 0) break;
    }
    request.body.reserve(bodySize);
    for (const auto& [offset, size] : pieces)
      request.body.append(buffer.constData() + offset, size);
  } else {
    // Without the header the value is empty and converts to 0, so the request has no body.
    const qsizetype length = request.header("content-length").toLongLong();
    if (buffer.size() < consumed + length) return false;
    request.body = buffer.mid(consumed, length);
    consumed += length;
  }
  // Removed before answering, because `answer` may come back into `onReadyRead`, which must find
  // only the following requests.
  buffer.remove(0, consumed);
  answer(connection, request);
  return true;
}

void LoopbackHttpServer::answer(Connection* connection, const RecordedRequest& request) {
  requests_.push_back(request);
  const ScriptedReply reply = handler_(request);
  connection->busy = true;
  // `busy` stays set, so this connection gets no answer to this or any later request.
  if (reply.stall) return;
  if (reply.closeUnanswered) {
    connection->closedHere = true;
    connection->socket->disconnectFromHost();
    return;
  }
  const bool head = request.method == "HEAD";
  // The reply is captured by value, since a delayed send runs after this method has returned.
  const auto send = [this, connection, reply, head] {
    QTcpSocket* socket = connection->socket;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    const bool streamed = reply.chunkCount != 0;
    if (streamed) {
      out += "Transfer-Encoding: chunked\r\n\r\n";
    } else {
      // With `stallAfterHeaders` 1000 bytes are announced and none follow, so the client is left
      // waiting for a body.
      const qsizetype announced = reply.stallAfterHeaders ? 1000 : reply.body.size();
      out += "Content-Length: " + QByteArray::number(announced) + "\r\n\r\n";
    }
    socket->write(out);
    if (reply.stallAfterHeaders || head) {
      connection->busy = reply.stallAfterHeaders;
    } else if (streamed) {
      connection->chunksLeft = reply.chunkCount;
      connection->chunkBytes = reply.chunkBytes;
      connection->chunkIntervalMs = reply.chunkIntervalMs;
      connection->streamed = 0;
      sendChunk(connection);
      return;
    } else {
      socket->write(reply.body);
      connection->busy = false;
    }
    if (!connection->busy) onReadyRead(connection);
  };
  if (reply.delayMs > 0) {
    // With the connection as context, the timer is dropped if the connection is deleted first.
    QTimer::singleShot(reply.delayMs, connection, send);
  } else {
    send();
  }
}

void LoopbackHttpServer::sendChunk(Connection* connection) {
  QTcpSocket* socket = connection->socket;
  // A timer can still fire between the disconnect and the deferred deletion; the stream stops here
  // then.
  if (socket->state() != QAbstractSocket::ConnectedState) return;
  if (connection->chunksLeft == 0) {
    socket->write("0\r\n\r\n");
    connection->busy = false;
    onReadyRead(connection);
    return;
  }
  if (connection->chunksLeft > 0) --connection->chunksLeft;
  QByteArray chunk(connection->chunkBytes, Qt::Uninitialized);
  // The offset runs on across chunks: with chunks of 4 bytes, the second starts at offset 4.
  for (char& byte : chunk) byte = streamedByte(connection->streamed++);
  socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
  if (connection->chunkIntervalMs > 0) {
    QTimer::singleShot(connection->chunkIntervalMs, connection,
                       [this, connection] { sendChunk(connection); });
  } else {
    sendChunk(connection);
  }
}

}  // namespace lanternwick::test
