#pragma once

#include <QHostAddress>
#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <memory>
#include <unordered_set>
#include <vector>

class QTcpSocket;

namespace lanternwick {

class ProbeResponder;
class WorkerConnection;
class WorkerListener;
class WorkerShared;

// The connections one worker thread serves; upgraded WebSockets go to the probe responder.
// Created, used and destroyed on its own thread only.
class ConnectionLoop : public QObject {
 public:
  ConnectionLoop(std::shared_ptr<WorkerShared> shared, ProbeResponder* probes);
  ~ConnectionLoop() override;

  // Serves the accepted socket `descriptor` (closing it when that fails).
  void adopt(qintptr descriptor);

  // Listening happens on the first loop; accepted sockets are dealt to all `loops` in turn.
  bool listen(const QHostAddress& host, quint16 port, const std::vector<ConnectionLoop*>& loops,
              QString* error, quint16* boundPort);
  void closeListener();

 private:
  void handOver(QTcpSocket* socket, QByteArray key, QByteArray pending);

  std::shared_ptr<WorkerShared> shared_;
  ProbeResponder* probes_;
  WorkerListener* listener_ = nullptr;
  std::unordered_set<WorkerConnection*> connections_;
};

// A worker thread: builds its ConnectionLoop when it starts and destroys it, with every open
// connection, when its event loop quits.
class LoopThread : public QThread {
 public:
  LoopThread(std::shared_ptr<WorkerShared> shared, ProbeResponder* probes, int index);
  ~LoopThread() override;

  // Starts the thread and returns its loop once it exists.
  ConnectionLoop* startLoop();
  // Quits the event loop and waits until the loop is destroyed.
  void stopLoop();

 protected:
  void run() override;

 private:
  std::shared_ptr<WorkerShared> shared_;
  ProbeResponder* probes_;
  QSemaphore ready_;
  ConnectionLoop* loop_ = nullptr;
};

}  // namespace lanternwick
