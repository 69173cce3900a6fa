/*
 * Serves adopted WebSocket descriptors on one epoll thread. adopt() queues a descriptor under the
 * mutex and writes to the eventfd; run() wakes, takes the queue and lets open() send the handshake
 * reply and register the connection. After that, readable sockets go through serve(), which
 * answers frames with send(), and flush() writes what the kernel accepts and keeps the rest.
 * Connections belong to the responder thread alone, so only the adoption queue and running_ need
 * the lock.
 */
#include "tools/dev_worker/probe_responder.h"

#include "tools/dev_worker/web_socket_frames.h"
#include "tools/dev_worker/worker_shared.h"

#include <cerrno>
#include <optional>
#include <utility>

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lanternwick {

namespace {

// "ping" and the odd probe text are tiny; anything large is not a client of ours.
constexpr qsizetype kMaxMessageBytes = 64 * 1024;
// Replies a client leaves unread; beyond this it is not reading at all and is dropped.
constexpr qsizetype kMaxUnsentBytes = 64 * 1024;
constexpr int kReadChunk = 16 * 1024;

}  // namespace

struct ProbeConnection {
  // Copies the faults as they are at adoption, so a later setFaults() does not change a WebSocket
  // that is already open.
  ProbeConnection(int descriptor, const WorkerFaults& faults)
      : descriptor(descriptor),
        mode(faults.webSocket),
        answersLeft(faults.webSocketAnswersBeforeSilence),
        reader(kMaxMessageBytes) {}

  int descriptor;
  WebSocketMode mode;
  std::optional<int> answersLeft;  // pings still answered; none left means silent from then on
  WebSocketFrameReader reader;
  QByteArray unsent;
  // Mirrors whether EPOLLOUT is registered, which lets flush() skip needless epoll_ctl calls.
  bool watchingWrites = false;
  bool closeSent = false;
  bool closeWhenFlushed = false;  // the last frame is written; the socket goes once it is out
  bool broken = false;            // goes now

  bool over() const { return broken || (closeWhenFlushed && unsent.isEmpty()); }
};

ProbeResponder::ProbeResponder(std::shared_ptr<WorkerShared> shared) : shared_(std::move(shared)) {}

ProbeResponder::~ProbeResponder() {
  stop();
}

bool ProbeResponder::start() {
  stop();
  poller_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_;
  if (poller_ < 0 || wake_ < 0 || ::epoll_ctl(poller_, EPOLL_CTL_ADD, wake_, &event) != 0) {
    if (poller_ >= 0) ::close(poller_);
    if (wake_ >= 0) ::close(wake_);
    poller_ = wake_ = -1;
    return false;
  }
  {
    // Set before the thread exists, so its first look at running_ cannot mistake a fresh start for
    // a stop.
    std::lock_guard lock(mutex_);
    running_ = true;
  }
  thread_ = std::thread([this] { run(); });
  return true;
}

// Does nothing unless running, so start() and the destructor can call it freely. Clearing running_
// comes before the wake-up, as run() rereads the flag only when the eventfd fires.
void ProbeResponder::stop() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
  }
  const quint64 one = 1;
  (void)::write(wake_, &one, sizeof one);
  // With the thread gone and adopt() turning descriptors away, nobody else touches adoptions_ from
  // here on.
  thread_.join();
  // Adoptions that came after the thread's last look.
  for (Adoption& adoption : std::exchange(adoptions_, {})) ::close(adoption.descriptor);
  ::close(poller_);
  ::close(wake_);
  poller_ = wake_ = -1;
}

// Takes ownership in either case: the descriptor is queued while running and closed otherwise. It
// must already be non-blocking, since run() reads until EAGAIN and nothing here sets that mode.
void ProbeResponder::adopt(int descriptor, QByteArray key, QByteArray pending) {
  {
    std::lock_guard lock(mutex_);
    if (running_) {
      adoptions_.push_back({descriptor, std::move(key), std::move(pending)});
      descriptor = -1;
    }
  }
  if (descriptor >= 0) {
    ::close(descriptor);
    return;
  }
  const quint64 one = 1;
  (void)::write(wake_, &one, sizeof one);
}

void ProbeResponder::run() {
  // At most 15 characters.
  ::pthread_setname_np(::pthread_self(), "lw-probes");
  epoll_event events[64];
  for (;;) {
    const int count = ::epoll_wait(poller_, events, 64, -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < count; ++i) {
      const int descriptor = events[i].data.fd;
      if (descriptor == wake_) {
        // Reading resets the eventfd counter. Several writes may merge into one wake-up, which is
        // why the whole queue is taken below.
        quint64 ignored = 0;
        (void)::read(wake_, &ignored, sizeof ignored);
        std::vector<Adoption> arrived;
        bool running = false;
        {
          std::lock_guard lock(mutex_);
          arrived = std::exchange(adoptions_, {});
          running = running_;
        }
        // Opened even when stopping, so that their descriptors land in connections_ and are closed
        // with the rest.
        for (Adoption& adoption : arrived) open(std::move(adoption));
        if (!running) {
          for (auto& [served, connection] : connections_) ::close(served);
          connections_.clear();
          return;
        }
        continue;
      }
      const auto found = connections_.find(descriptor);
      if (found == connections_.end()) continue;  // closed earlier in this batch
      ProbeConnection& connection = *found->second;
      // Flushing first makes room in unsent before new frames add replies to it.
      if ((events[i].events & EPOLLOUT) != 0) flush(connection);
      if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) {
        char chunk[kReadChunk];
        for (;;) {
          const ssize_t got = ::recv(descriptor, chunk, sizeof chunk, 0);
          if (got > 0) {
            serve(connection, QByteArray(chunk, got));
            if (connection.broken) break;
            continue;
          }
          if (got < 0 && errno == EINTR) continue;
          // An end of stream counts as broken too: replies still unsent are dropped, as there is
          // no reason to wait for a flush.
          if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) connection.broken = true;
          break;
        }
      }
      if (connection.over()) close(descriptor);
    }
  }
}

// The order matters: the 101 reply goes out before any frame, and only then are the bytes that
// came along with the request served. The over() check at the end catches a connection that ended
// during these steps, for which no further event might come.
void ProbeResponder::open(Adoption adoption) {
  const WorkerFaults faults = shared_->faults();
  auto owned = std::make_unique<ProbeConnection>(adoption.descriptor, faults);
  ProbeConnection& connection = *owned;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = adoption.descriptor;
  if (::epoll_ctl(poller_, EPOLL_CTL_ADD, adoption.descriptor, &event) != 0) {
    ::close(adoption.descriptor);
    return;
  }
  connections_.emplace(adoption.descriptor, std::move(owned));
  bump(shared_->counters.webSocketsOpened);
  send(connection,
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
       "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
           webSocketAccept(adoption.key) + "\r\n\r\n");
  if (connection.mode == WebSocketMode::CloseAfterOpen ||
      connection.mode == WebSocketMode::Refuse) {
    send(connection, webSocketCloseFrame(kCloseGoingAway));
    connection.closeSent = true;
  }
  if (!adoption.pending.isEmpty()) serve(connection, std::move(adoption.pending));
  if (connection.over()) close(adoption.descriptor);
}

// Feeds the reader, then handles each complete message; a partial frame waits in the reader for
// more bytes. Modes other than Answer silence only the "ping" text, while protocol-level pings
// still get their pong.
void ProbeResponder::serve(ProbeConnection& connection, QByteArray received) {
  connection.reader.feed(received);
  while (!connection.broken && !connection.closeWhenFlushed) {
    std::optional<WebSocketFrameReader::Message> message = connection.reader.next();
    if (!message) break;
    switch (message->opcode) {
      case WebSocketOpcode::Text: {
        if (message->payload != "ping") break;
        // Counted before the silence checks, so the statistics include pings that get no answer.
        bump(shared_->counters.webSocketPings);
        if (connection.closeSent || connection.mode != WebSocketMode::Answer) break;
        if (connection.answersLeft) {
          // With 2 answers left, two pings get a pong and leave 0; the third and later ones get
          // none.
          if (*connection.answersLeft <= 0) break;
          --*connection.answersLeft;
        }
        send(connection, webSocketFrame(WebSocketOpcode::Text, "pong"));
        break;
      }
      case WebSocketOpcode::Ping:
        if (!connection.closeSent)
          send(connection, webSocketFrame(WebSocketOpcode::Pong, message->payload));
        break;
      case WebSocketOpcode::Close:
        // The client's close answers ours, or is answered with its own code.
        if (!connection.closeSent) {
          // A close payload starts with a two-byte status code; left(2) echoes it without the
          // reason text, and an empty payload stays empty.
          send(connection, webSocketFrame(WebSocketOpcode::Close, message->payload.left(2)));
          connection.closeSent = true;
        }
        connection.closeWhenFlushed = true;
        break;
      default:
        break;  // binary messages and unasked pongs mean nothing here
    }
  }
  // Looked at only after the loop, so messages completed before the bad frame are still answered.
  if (const std::optional<quint16> failure = connection.reader.failure();
      failure && !connection.closeWhenFlushed && !connection.broken) {
    if (!connection.closeSent) send(connection, webSocketCloseFrame(*failure));
    connection.closeSent = true;
    connection.closeWhenFlushed = true;
  }
}

void ProbeResponder::send(ProbeConnection& connection, const QByteArray& bytes) {
  if (connection.broken) return;
  connection.unsent.append(bytes);
  flush(connection);
  // Measured after the flush, so only bytes the kernel would not take count against the limit.
  if (connection.unsent.size() > kMaxUnsentBytes) connection.broken = true;
}

void ProbeResponder::flush(ProbeConnection& connection) {
  while (!connection.unsent.isEmpty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the process.
    const ssize_t sent = ::send(connection.descriptor, connection.unsent.constData(),
                                size_t(connection.unsent.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      connection.unsent.remove(0, sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    connection.broken = true;
    return;
  }
  // Asks for writability only while something waits, so an idle socket never wakes the thread.
  const bool wantsWrites = !connection.unsent.isEmpty();
  if (wantsWrites == connection.watchingWrites) return;
  connection.watchingWrites = wantsWrites;
  epoll_event event{};
  event.events = wantsWrites ? EPOLLIN | EPOLLOUT : EPOLLIN;
  event.data.fd = connection.descriptor;
  (void)::epoll_ctl(poller_, EPOLL_CTL_MOD, connection.descriptor, &event);
}

// Hides the system call of the same name, hence the :: on the others. The erase destroys the
// ProbeConnection, so callers must not use their reference afterwards.
void ProbeResponder::close(int descriptor) {
  (void)::epoll_ctl(poller_, EPOLL_CTL_DEL, descriptor, nullptr);
  ::close(descriptor);
  connections_.erase(descriptor);
}

}  // namespace lanternwick
