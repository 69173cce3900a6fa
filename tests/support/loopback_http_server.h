#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <utility>
#include <vector>

class QTcpSocket;

namespace lanternwick::test {

// One request as the server read it.
struct RecordedRequest {
  QByteArray method;
  QByteArray target;                                       // path and query
  std::vector<std::pair<QByteArray, QByteArray>> headers;  // names in lower case
  QByteArray body;
  bool chunked = false;  // the body came with chunked transfer coding

  bool hasHeader(const QByteArray& name) const;
  QByteArray header(const QByteArray& name) const;
  QByteArray path() const { return target.split('?').front(); }
};

// How the server answers one request.
struct ScriptedReply {
  int status = 200;
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;
  int delayMs = 0;                 // before the status line
  bool stall = false;              // never answer
  bool closeUnanswered = false;    // close the connection once the request is read, no answer
  bool stallAfterHeaders = false;  // send the header block, then nothing
  // Streamed answer: `chunkCount` chunks of `chunkBytes` (byte i of the body is i % 251) with
  // `chunkIntervalMs` between them, with chunked transfer coding; -1 chunks: never ends.
  int chunkCount = 0;
  int chunkBytes = 0;
  int chunkIntervalMs = 0;
};

inline ScriptedReply answer(int status, QByteArray body = {},
                            std::vector<std::pair<QByteArray, QByteArray>> headers = {}) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers = std::move(headers);
  return reply;
}
inline ScriptedReply delayedAnswer(int delayMs, QByteArray body) {
  ScriptedReply reply = answer(200, std::move(body));
  reply.delayMs = delayMs;
  return reply;
}
inline ScriptedReply stalled() {
  ScriptedReply reply;
  reply.stall = true;
  return reply;
}
inline ScriptedReply closedUnanswered() {
  ScriptedReply reply;
  reply.closeUnanswered = true;
  return reply;
}
inline ScriptedReply headersThenStall() {
  ScriptedReply reply;
  reply.stallAfterHeaders = true;
  return reply;
}
inline ScriptedReply streamed(int chunkCount, int chunkBytes, int chunkIntervalMs,
                              int status = 200) {
  ScriptedReply reply;
  reply.status = status;
  reply.chunkCount = chunkCount;
  reply.chunkBytes = chunkBytes;
  reply.chunkIntervalMs = chunkIntervalMs;
  return reply;
}

// The byte at `index` of a streamed answer.
inline char streamedByte(qint64 index) {
  return static_cast<char>(index % 251);
}

// A small HTTP/1.1 server on 127.0.0.1 for client tests: keeps connections alive, reads
// Content-Length and chunked bodies, records every request and counts open connections.
class LoopbackHttpServer : public QObject {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  explicit LoopbackHttpServer(Handler handler);
  // On another local address (inside a test's own network namespace).
  LoopbackHttpServer(Handler handler, const QHostAddress& address);
  ~LoopbackHttpServer() override;

  quint16 port() const { return server_.serverPort(); }
  QUrl url(const QString& pathAndQuery) const;

  const std::vector<RecordedRequest>& requests() const { return requests_; }
  int openConnections() const { return open_; }
  int peakConnections() const { return peak_; }
  int connectionsAccepted() const { return accepted_; }
  int closedByPeer() const { return closedByPeer_; }

 private:
  struct Connection;
  void onNewConnection();
  void onReadyRead(Connection* connection);
  bool parseOne(Connection* connection);
  void answer(Connection* connection, const RecordedRequest& request);
  void sendChunk(Connection* connection);

  Handler handler_;
  QTcpServer server_;
  std::vector<RecordedRequest> requests_;
  int open_ = 0;
  int peak_ = 0;
  int accepted_ = 0;
  int closedByPeer_ = 0;
};

}  // namespace lanternwick::test
