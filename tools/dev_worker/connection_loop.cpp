#include "tools/dev_worker/connection_loop.h"

#include "tools/dev_worker/probe_responder.h"
#include "tools/dev_worker/socket_tuning.h"
#include "tools/dev_worker/worker_connection.h"
#include "tools/dev_worker/worker_shared.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace lanternwick {

namespace {

// What one connection may hold of unread input; beyond it the kernel's window closes, which is
// how slow reading (throttled uploads) pushes back on the client.
constexpr qint64 kReadBufferBytes = 1024 * 1024;
constexpr int kListenBacklog = 1024;

// Owns an accepted descriptor until a loop adopts it, so one that never arrives (its loop
// stopped first) is closed instead of leaked.
class DescriptorGuard {
 public:
  explicit DescriptorGuard(qintptr descriptor) : descriptor_(descriptor) {}
  ~DescriptorGuard() {
    if (descriptor_ >= 0) ::close(static_cast<int>(descriptor_));
  }
  DescriptorGuard(const DescriptorGuard&) = delete;
  DescriptorGuard& operator=(const DescriptorGuard&) = delete;
  qintptr release() { return std::exchange(descriptor_, -1); }

 private:
  qintptr descriptor_;
};

}  // namespace

// Accepts on the first loop's thread and deals the sockets to the loops in turn.
class WorkerListener : public QTcpServer {
 public:
  WorkerListener(std::vector<ConnectionLoop*> loops, ConnectionLoop* home)
      : QTcpServer(home), loops_(std::move(loops)), home_(home) {}

 protected:
  void incomingConnection(qintptr descriptor) override {
    ConnectionLoop* loop = loops_[next_++ % loops_.size()];
    if (loop == home_) {
      loop->adopt(descriptor);
      return;
    }
    auto guard = std::make_shared<DescriptorGuard>(descriptor);
    QMetaObject::invokeMethod(
        loop, [loop, guard] { loop->adopt(guard->release()); }, Qt::QueuedConnection);
  }

 private:
  std::vector<ConnectionLoop*> loops_;
  ConnectionLoop* home_;
  std::size_t next_ = 0;
};

ConnectionLoop::ConnectionLoop(std::shared_ptr<WorkerShared> shared, ProbeResponder* probes)
    : shared_(std::move(shared)), probes_(probes) {}

ConnectionLoop::~ConnectionLoop() {
  closeListener();
  const std::unordered_set<WorkerConnection*> open = std::exchange(connections_, {});
  for (WorkerConnection* connection : open) delete connection;
}

void ConnectionLoop::adopt(qintptr descriptor) {
  auto* socket = new QTcpSocket(this);
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    ::close(static_cast<int>(descriptor));
    return;
  }
  preferCubicCongestionControl(descriptor);
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  socket->setReadBufferSize(kReadBufferBytes);
  bump(shared_->counters.connectionsAccepted);
  auto* connection = new WorkerConnection(
      socket, shared_,
      [this](QTcpSocket* upgraded, QByteArray key, QByteArray pending) {
        handOver(upgraded, std::move(key), std::move(pending));
      },
      [this](WorkerConnection* finished) {
        connections_.erase(finished);
        finished->deleteLater();
      },
      this);
  connections_.insert(connection);
  connection->start(shared_->faults().neverAnswer);
}

void ConnectionLoop::handOver(QTcpSocket* socket, QByteArray key, QByteArray pending) {
  // The responder serves the connection on a descriptor of its own; Qt's is closed without a
  // word to the peer (closing one of two descriptors leaves the connection open). This runs
  // inside one of the socket's signals, so the socket object goes on the loop's next turn.
  const int descriptor = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
  socket->abort();
  socket->deleteLater();
  if (descriptor >= 0) probes_->adopt(descriptor, std::move(key), std::move(pending));
}

bool ConnectionLoop::listen(const QHostAddress& host, quint16 port,
                            const std::vector<ConnectionLoop*>& loops, QString* error,
                            quint16* boundPort) {
  closeListener();
  listener_ = new WorkerListener(loops, this);
  listener_->setListenBacklogSize(kListenBacklog);
  if (!listener_->listen(host, port)) {
    *error = listener_->errorString();
    delete listener_;
    listener_ = nullptr;
    return false;
  }
  preferCubicCongestionControl(listener_->socketDescriptor());
  *boundPort = listener_->serverPort();
  return true;
}

void ConnectionLoop::closeListener() {
  delete listener_;
  listener_ = nullptr;
}

LoopThread::LoopThread(std::shared_ptr<WorkerShared> shared, ProbeResponder* probes, int index)
    : shared_(std::move(shared)), probes_(probes) {
  setObjectName(QStringLiteral("lanternwick-dev-worker-%1").arg(index));
}

LoopThread::~LoopThread() {
  stopLoop();
}

ConnectionLoop* LoopThread::startLoop() {
  start();
  ready_.acquire();
  return loop_;
}

void LoopThread::stopLoop() {
  if (!isRunning()) return;
  quit();
  wait();
}

void LoopThread::run() {
  ConnectionLoop loop(shared_, probes_);
  loop_ = &loop;
  ready_.release();
  exec();
  // `loop` and every connection of it are destroyed here, on their own thread.
}

}  // namespace lanternwick
