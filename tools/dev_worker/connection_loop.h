#pragma once

#include <QHostAddress>
#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <memory>
#include <unordered_set>
#include <vector>

class QTcpSocket;
class QWebSocketServer;

namespace lanternwick {

class WorkerConnection;
class WorkerListener;
class WorkerShared;

// The connections one worker thread serves, with the WebSocket server that takes over upgraded
// ones. Created, used and destroyed on its own thread only.
class ConnectionLoop : public QObject {
 public:
  explicit ConnectionLoop(std::shared_ptr<WorkerShared> shared);
  ~ConnectionLoop() override;

  // Serves the accepted socket `descriptor` (closing it when that fails).
  void adopt(qintptr descriptor);

  // Listening happens on the first loop; accepted sockets are dealt to all `loops` in turn.
  bool listen(const QHostAddress& host, quint16 port, const std::vector<ConnectionLoop*>& loops,
              QString* error, quint16* boundPort);
  void closeListener();

  // Upgraded WebSockets go to `probes`, a loop that serves no transfer, so a probe's reply never
  // waits behind this loop's bulk reads and writes; without one they stay on this loop. Set
  // before any connection arrives.
  void setProbeLoop(ConnectionLoop* probes) { probeLoop_ = probes; }
  // Serves an upgraded socket that now lives on this loop's thread.
  void serveWebSocket(QTcpSocket* socket);

 private:
  void handOver(QTcpSocket* socket);
  void moveToProbeLoop(QTcpSocket* socket);

  std::shared_ptr<WorkerShared> shared_;
  QWebSocketServer* webSockets_;
  WorkerListener* listener_ = nullptr;
  ConnectionLoop* probeLoop_ = nullptr;
  std::unordered_set<WorkerConnection*> connections_;
};

// A worker thread: builds its ConnectionLoop when it starts and destroys it, with every open
// connection, when its event loop quits.
class LoopThread : public QThread {
 public:
  LoopThread(std::shared_ptr<WorkerShared> shared, int index);
  ~LoopThread() override;

  // Starts the thread and returns its loop once it exists.
  ConnectionLoop* startLoop();
  // Quits the event loop and waits until the loop is destroyed.
  void stopLoop();

 protected:
  void run() override;

 private:
  std::shared_ptr<WorkerShared> shared_;
  QSemaphore ready_;
  ConnectionLoop* loop_ = nullptr;
};

// Prefers the "cubic" congestion control on a TCP socket where the kernel offers it; silently
// keeps the default elsewhere.
void preferCubicCongestionControl(qintptr descriptor);

}  // namespace lanternwick
