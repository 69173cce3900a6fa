#pragma once

#include "tools/dev_worker/http_request.h"
#include "tools/dev_worker/worker_faults.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;

namespace lanternwick {

class WorkerShared;

// One accepted HTTP/1.1 connection of the worker: reads requests one after another (pipelined
// requests wait in the socket's buffer), streams download bodies from the shared payload as the
// socket drains, counts upload bodies, and hands WebSocket upgrades to `handOver`.
class WorkerConnection : public QObject {
 public:
  // An upgraded socket, the handshake's key, and what the client sent after the handshake.
  using HandOver = std::function<void(QTcpSocket*, QByteArray, QByteArray)>;
  using Finished = std::function<void(WorkerConnection*)>;

  // Takes ownership of `socket`. `finished` runs once when the connection is over (closed by
  // either side, or handed over); the owner then deletes the connection later.
  WorkerConnection(QTcpSocket* socket, std::shared_ptr<WorkerShared> shared, HandOver handOver,
                   Finished finished, QObject* parent);
  ~WorkerConnection() override;

  // Starts serving; with `neverAnswer` the connection is held open and ignored.
  void start(bool neverAnswer);

 private:
  enum class State {
    ReadingHead,
    Delaying,     // first-byte delay of the current request
    ReadingBody,  // draining the current request's body
    SendingBody,  // streaming a download body
    Stalled,      // injected stall: the rest of the body never comes
    Silent,       // injected silence: nothing is read or answered any more
    Closing,      // last answer written; waiting for the socket to close
    HandingOver,  // a WebSocket upgrade waits for an earlier answer to leave
    Done,
  };

  void onReadyRead();
  void pump();
  bool readHead();
  bool readBody();
  bool sendBody();
  void beginRequest();
  void afterDelay();
  void consumeHead();
  void handOverWebSocket();
  void respond();
  void respondDownload(bool headOnly);
  void finishResponse();
  void reject(int status, const QByteArray& detail, bool close);
  void writeHead(int status, const QByteArray& contentType, qint64 contentLength,
                 const QByteArray& extraHeaders = {});
  void sendSmall(int status, const QByteArray& contentType, const QByteArray& body,
                 const QByteArray& extraHeaders = {});
  qint64 throttleAllowance(qint64 doneBytes) const;
  void waitForThrottle();
  void finish();

  QTcpSocket* socket_;
  std::shared_ptr<WorkerShared> shared_;
  HandOver handOver_;
  Finished finished_;
  QTimer timer_;
  State state_ = State::ReadingHead;

  HttpRequestHead request_;
  qsizetype headBytes_ = 0;
  bool headConsumed_ = false;
  QByteArray webSocketKey_;
  WorkerFaults faults_;
  bool closeAfterResponse_ = false;

  qint64 bodyRemaining_ = 0;
  std::optional<ChunkedBodyDecoder> chunked_;
  qint64 bodyBytes_ = 0;      // body data bytes (without chunk framing)
  bool bodyAllZero_ = true;   // no body byte so far was other than zero
  qint64 bodyWireBytes_ = 0;  // body bytes as read from the socket
  std::vector<char> scratch_;

  // This connection's download body counts in `downloadsUnderWay`.
  void setDownloadUnderWay(bool underWay);
  bool downloadUnderWay_ = false;
  qint64 sendTotal_ = 0;
  qint64 sent_ = 0;
  QElapsedTimer throttleClock_;
};

}  // namespace lanternwick
