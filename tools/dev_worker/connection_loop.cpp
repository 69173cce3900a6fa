#include "tools/dev_worker/connection_loop.h"

#include "tools/dev_worker/worker_connection.h"
#include "tools/dev_worker/worker_shared.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace lanternwick {

namespace {

// What one connection may hold of unread input; beyond it the kernel's window closes, which is
// how slow reading (throttled uploads) pushes back on the client.
constexpr qint64 kReadBufferBytes = 1024 * 1024;
// "ping" and the odd probe text are tiny; anything large is not a client of ours.
constexpr qint64 kMaxWebSocketMessageBytes = 64 * 1024;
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

// Owns an upgraded socket on its way to the probe loop, so one that never arrives (that loop
// stopped first) is deleted, on the probe loop's thread where it already lives.
class SocketGuard {
 public:
  explicit SocketGuard(QTcpSocket* socket) : socket_(socket) {}
  ~SocketGuard() { delete socket_; }
  SocketGuard(const SocketGuard&) = delete;
  SocketGuard& operator=(const SocketGuard&) = delete;
  QTcpSocket* release() { return std::exchange(socket_, nullptr); }

 private:
  QTcpSocket* socket_;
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

void preferCubicCongestionControl(qintptr descriptor) {
#ifdef TCP_CONGESTION
  static constexpr char kCubic[] = "cubic";
  // Failure (no such module, or not a TCP socket) leaves the kernel's default, which is fine.
  (void)::setsockopt(static_cast<int>(descriptor), IPPROTO_TCP, TCP_CONGESTION, kCubic,
                     sizeof(kCubic) - 1);
#else
  (void)descriptor;
#endif
}

ConnectionLoop::ConnectionLoop(std::shared_ptr<WorkerShared> shared)
    : shared_(std::move(shared)),
      webSockets_(new QWebSocketServer(QStringLiteral("lanternwick-dev-worker"),
                                       QWebSocketServer::NonSecureMode, this)) {
  connect(webSockets_, &QWebSocketServer::newConnection, this, [this] {
    while (QWebSocket* socket = webSockets_->nextPendingConnection()) {
      bump(shared_->counters.webSocketsOpened);
      socket->setMaxAllowedIncomingMessageSize(kMaxWebSocketMessageBytes);
      socket->setMaxAllowedIncomingFrameSize(kMaxWebSocketMessageBytes);
      connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
      const WebSocketMode mode = shared_->faults().webSocket;
      if (mode == WebSocketMode::CloseAfterOpen || mode == WebSocketMode::Refuse) {
        socket->close(QWebSocketProtocol::CloseCodeGoingAway);
        continue;
      }
      // Pings this socket still answers; none left means silent from then on.
      auto answersLeft = std::make_shared<std::optional<int>>(
          shared_->faults().webSocketAnswersBeforeSilence);
      connect(socket, &QWebSocket::textMessageReceived, socket,
              [this, socket, mode, answersLeft](const QString& message) {
                if (message != QLatin1String("ping")) return;
                bump(shared_->counters.webSocketPings);
                if (mode != WebSocketMode::Answer) return;
                if (answersLeft->has_value()) {
                  if (**answersLeft <= 0) return;
                  --**answersLeft;
                }
                socket->sendTextMessage(QStringLiteral("pong"));
              });
    }
  });
}

ConnectionLoop::~ConnectionLoop() {
  closeListener();
  const std::unordered_set<WorkerConnection*> open = std::exchange(connections_, {});
  for (WorkerConnection* connection : open) delete connection;
  webSockets_->close();
  // The WebSocket server and its sockets go with this object's children.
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
      socket, shared_, [this](QTcpSocket* upgraded) { handOver(upgraded); },
      [this](WorkerConnection* finished) {
        connections_.erase(finished);
        finished->deleteLater();
      },
      this);
  connections_.insert(connection);
  connection->start(shared_->faults().neverAnswer);
}

void ConnectionLoop::handOver(QTcpSocket* socket) {
  if (probeLoop_ == nullptr || probeLoop_ == this) {
    serveWebSocket(socket);
    return;
  }
  // The upgrade is found inside one of the socket's own signals (its readyRead, or its
  // bytesWritten when the handshake came behind a kept-alive request). Moved from there, the
  // socket finishes that notification on this thread after it left, and now and then its read
  // notifier stays off in the new thread: the first frame is never read. So the move waits for
  // this loop's next turn; until then this loop owns the socket.
  socket->setParent(this);
  QPointer<QTcpSocket> pending(socket);
  QMetaObject::invokeMethod(
      this, [this, pending] { moveToProbeLoop(pending.data()); }, Qt::QueuedConnection);
}

void ConnectionLoop::moveToProbeLoop(QTcpSocket* socket) {
  if (socket == nullptr) return;  // gone with this loop's children, or closed meanwhile
  // A socket moves between threads only without a parent, pushed from the thread it lives on.
  // The handshake still unread in its buffer moves with it.
  socket->setParent(nullptr);
  socket->moveToThread(probeLoop_->thread());
  auto guard = std::make_shared<SocketGuard>(socket);
  ConnectionLoop* probes = probeLoop_;
  QMetaObject::invokeMethod(
      probes, [probes, guard] { probes->serveWebSocket(guard->release()); },
      Qt::QueuedConnection);
}

void ConnectionLoop::serveWebSocket(QTcpSocket* socket) {
  // The WebSocket server reads the handshake, still unread in the socket's buffer, itself.
  socket->setParent(webSockets_);
  webSockets_->handleConnection(socket);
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

LoopThread::LoopThread(std::shared_ptr<WorkerShared> shared, int index)
    : shared_(std::move(shared)) {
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
  ConnectionLoop loop(shared_);
  loop_ = &loop;
  ready_.release();
  exec();
  // `loop` and every connection of it are destroyed here, on their own thread.
}

}  // namespace lanternwick
