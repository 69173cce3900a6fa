#include "app/features/connection_test/connection_test_probe.h"

#include "app/net/http_client.h"
#include "app/net/http_failure.h"
#include "app/net/tcp_send_progress.h"
#include "app/net/web_socket_client.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace lanternwick {

namespace {

constexpr std::chrono::milliseconds kHttpProbeResponseTimeout{5'000};
constexpr std::chrono::milliseconds kCloseWait{1'000};

double elapsedMilliseconds(const QElapsedTimer& stopwatch) {
  return static_cast<double>(stopwatch.nsecsElapsed() / 1000) / 1000.0;
}

}  // namespace

WebSocketProbe::WebSocketProbe(std::unique_ptr<WebSocketClient> socket)
    : socket_(std::move(socket)) {
  socket_->onMessage([this](const WebSocketMessage&) { onMessage(); });
  socket_->onClosed([this] { markClosed(); });
  if (!socket_->isOpen()) markClosed();
}

WebSocketProbe::~WebSocketProbe() {
  unsubscribe();
  markClosed();
  socket_->abort();
}

std::optional<std::int64_t> WebSocketProbe::resentSoFar() const {
  if (closed_ || !socket_) return std::nullopt;
  const qintptr descriptor = socket_->socketDescriptor();
  if (descriptor < 0) return std::nullopt;
  return tcpResentSoFar(static_cast<std::intptr_t>(descriptor));
}

void WebSocketProbe::unsubscribe() {
  socket_->onMessage(nullptr);
  socket_->onClosed(nullptr);
}

void WebSocketProbe::onMessage() {
  // The content does not matter: every reply answers the oldest ping still queued.
  if (pending_.empty()) return;
  ++answered_;
  const std::shared_ptr<Ping> oldest = pending_.front();
  pending_.pop_front();
  if (!oldest->done.fired()) oldest->done.fire(elapsedMilliseconds(oldest->stopwatch));
}

void WebSocketProbe::markClosed() {
  closed_ = true;
  while (!pending_.empty()) {
    const std::shared_ptr<Ping> oldest = pending_.front();
    pending_.pop_front();
    oldest->done.fire(std::nullopt);
  }
}

QCoro::Task<std::optional<double>> WebSocketProbe::ping() {
  if (exhausted()) co_return std::nullopt;
  auto entry = std::make_shared<Ping>();
  entry->stopwatch.start();
  pending_.push_back(entry);
  ++sent_;
  const int answeredAtSend = answered_;
  if (!socket_->sendText(QStringLiteral("ping"))) {
    pending_.pop_back();
    markClosed();
    co_return std::nullopt;
  }
  // Only the entry is used after the wait: the probe may be closed meanwhile. A ping whose
  // caller stopped waiting stays queued, so later replies still match their pings.
  const AsyncSignal<std::optional<double>> done = entry->done;
  const auto outcome = co_await done.waitFor(kPingTimeout);
  if (!outcome) {
    // A socket that opens but never answers would time out every probe: once its first ping
    // went unanswered, probes go over HTTP.
    if (answered_ == 0) unanswered_ = true;
    if (answered_ > 0 && answered_ == answeredAtSend) silentSinceAnswered_ = answered_;
    throw ProbeTimeout();
  }
  co_return *outcome;
}

QCoro::Task<void> WebSocketProbe::close() {
  if (closeStarted_) co_return;
  closeStarted_ = true;
  markClosed();
  unsubscribe();
  co_await socket_->close(kCloseWait);
}

struct OwnThreadWebSocketProbe::Shared {
  struct Ping {
    QElapsedTimer stopwatch;  // started and read on the probe's thread only
    AsyncSignal<std::optional<double>> done;  // fired on the owning thread only
  };
  std::mutex mutex;
  std::deque<std::shared_ptr<Ping>> pending;  // under mutex
  std::atomic<int> answered{0};
};

OwnThreadWebSocketProbe::OwnThreadWebSocketProbe(std::unique_ptr<WebSocketClient> socket)
    : shared_(std::make_shared<Shared>()),
      thread_(std::make_unique<QThread>()),
      there_(std::make_unique<QObject>()),
      home_(std::make_unique<QObject>()),
      socket_(std::move(socket)),
      descriptor_(socket_->socketDescriptor()) {
  if (!socket_->isOpen()) {
    closed_ = true;
    return;
  }
  thread_->setObjectName(QStringLiteral("lanternwick-latency-probe"));
  there_->moveToThread(thread_.get());
  QObject* home = home_.get();
  // The handlers run on the probe's thread: a reply is timed there, the result goes home.
  socket_->onMessage([shared = shared_, home](const WebSocketMessage&) {
    std::shared_ptr<Shared::Ping> oldest;
    {
      const std::lock_guard<std::mutex> lock(shared->mutex);
      if (shared->pending.empty()) return;
      oldest = shared->pending.front();
      shared->pending.pop_front();
    }
    const double value = elapsedMilliseconds(oldest->stopwatch);
    ++shared->answered;
    QMetaObject::invokeMethod(
        home,
        [oldest, value] {
          if (!oldest->done.fired()) oldest->done.fire(value);
        },
        Qt::QueuedConnection);
  });
  socket_->onClosed([this, home] {
    QMetaObject::invokeMethod(home, [this] { markClosed(); }, Qt::QueuedConnection);
  });
  thread_->start();
  socket_->moveToThread(thread_.get());
  socketAway_ = true;
}

OwnThreadWebSocketProbe::~OwnThreadWebSocketProbe() {
  if (socketAway_) {
    // The socket is ended and destroyed on the thread it lives on.
    runThereAndWait([this] {
      socket_->onMessage(nullptr);
      socket_->onClosed(nullptr);
      socket_->abort();
      socket_.reset();
    });
  } else if (socket_) {
    socket_->onMessage(nullptr);
    socket_->onClosed(nullptr);
    socket_->abort();
  }
  thread_->quit();
  thread_->wait();
  markClosed();
}

void OwnThreadWebSocketProbe::runThereAndWait(const std::function<void()>& work) {
  if (!thread_->isRunning()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(there_.get(), work, Qt::BlockingQueuedConnection);
}

void OwnThreadWebSocketProbe::markClosed() {
  closed_ = true;
  std::deque<std::shared_ptr<Shared::Ping>> waiting;
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    waiting.swap(shared_->pending);
  }
  for (const auto& entry : waiting) {
    if (!entry->done.fired()) entry->done.fire(std::nullopt);
  }
}

bool OwnThreadWebSocketProbe::stalled() const {
  return silentSinceAnswered_ && *silentSinceAnswered_ == shared_->answered;
}

std::optional<std::int64_t> OwnThreadWebSocketProbe::resentSoFar() const {
  if (closed_ || descriptor_ < 0) return std::nullopt;
  return tcpResentSoFar(static_cast<std::intptr_t>(descriptor_));
}

QCoro::Task<std::optional<double>> OwnThreadWebSocketProbe::ping() {
  if (exhausted()) co_return std::nullopt;
  auto entry = std::make_shared<Shared::Ping>();
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->pending.push_back(entry);
  }
  ++sent_;
  const int answeredAtSend = shared_->answered;
  QObject* home = home_.get();
  WebSocketClient* client = socket_.get();
  // Queued behind nothing but other probes: the thread serves this connection only.
  QMetaObject::invokeMethod(
      there_.get(),
      [this, client, entry, home] {
        entry->stopwatch.start();
        if (!client->sendText(QStringLiteral("ping"))) {
          QMetaObject::invokeMethod(home, [this] { markClosed(); }, Qt::QueuedConnection);
        }
      },
      Qt::QueuedConnection);
  const AsyncSignal<std::optional<double>> done = entry->done;
  const auto outcome = co_await done.waitFor(WebSocketProbe::kPingTimeout);
  if (!outcome) {
    const int answered = shared_->answered;
    if (answered == 0) unanswered_ = true;
    if (answered > 0 && answered == answeredAtSend) silentSinceAnswered_ = answered;
    throw ProbeTimeout();
  }
  co_return *outcome;
}

QCoro::Task<void> OwnThreadWebSocketProbe::close() {
  if (closeStarted_) co_return;
  closeStarted_ = true;
  markClosed();
  if (socketAway_) {
    // The closing handshake waits on this thread's event loop, so the socket comes home first.
    QThread* homeThread = QThread::currentThread();
    runThereAndWait([this, homeThread] {
      socket_->onMessage(nullptr);
      socket_->onClosed(nullptr);
      socket_->moveToThread(homeThread);
    });
    socketAway_ = false;
  }
  thread_->quit();
  thread_->wait();
  if (socket_) co_await socket_->close(kCloseWait);
}

QCoro::Task<std::unique_ptr<OwnThreadWebSocketProbe>> openOwnThreadWebSocketProbe(
    QUrl address, std::chrono::milliseconds timeout) {
  auto socket = std::make_unique<WebSocketClient>(
      WebSocketClient::Options{WebSocketProbe::kMostReplyBytes});
  WebSocketClient* s = socket.get();
  auto opening = s->open(std::move(address), timeout);
  if (!co_await std::move(opening)) co_return std::unique_ptr<OwnThreadWebSocketProbe>();
  co_return std::make_unique<OwnThreadWebSocketProbe>(std::move(socket));
}

QCoro::Task<std::unique_ptr<ProbeSocket>> openOwnThreadProbeSocket(QUrl address) {
  auto socket = co_await openOwnThreadWebSocketProbe(std::move(address));
  co_return std::unique_ptr<ProbeSocket>(std::move(socket));
}

struct StandbyProbeSocket::State {
  std::unique_ptr<ProbeSocket> active;
  std::unique_ptr<ProbeSocket> standby;
  // Connections the pings left; pings may still wait on them.
  std::vector<std::unique_ptr<ProbeSocket>> retired;
  Opener opener;
  int sent = 0;
  int switches = 0;
  // What the connections in use now had resent before their pings moved to them.
  std::int64_t resentBeforeUse = 0;
  bool opening = false;
  AsyncSignal<> opened;  // fired when the opening under way has ended
  bool closed = false;
};

StandbyProbeSocket::StandbyProbeSocket(std::unique_ptr<ProbeSocket> active, int alreadySent,
                                       Opener opener)
    : state_(std::make_shared<State>()) {
  state_->active = std::move(active);
  state_->sent = alreadySent;
  state_->opener = std::move(opener);
}

StandbyProbeSocket::~StandbyProbeSocket() {
  // An opening still under way closes what it opens.
  state_->closed = true;
}

int StandbyProbeSocket::switches() const { return state_->switches; }

bool StandbyProbeSocket::exhausted() const {
  return state_->closed || state_->sent >= WebSocketProbe::kMostPings || !state_->active ||
         state_->active->exhausted();
}

bool StandbyProbeSocket::unanswered() const {
  return state_->switches == 0 && state_->active && state_->active->unanswered();
}

bool StandbyProbeSocket::stalled() const {
  return state_->active && state_->active->stalled();
}

std::optional<std::int64_t> StandbyProbeSocket::resentSoFar() const {
  if (!state_->active) return std::nullopt;
  auto total = state_->active->resentSoFar();
  if (!total) return std::nullopt;
  for (const auto& socket : state_->retired) {
    if (const auto resent = socket->resentSoFar()) *total += *resent;
  }
  return *total - state_->resentBeforeUse;
}

void StandbyProbeSocket::switchOver(const std::shared_ptr<State>& state) {
  if (state->closed) return;
  if (state->standby) {
    state->resentBeforeUse += state->standby->resentSoFar().value_or(0);
    state->retired.push_back(std::move(state->active));
    state->active = std::move(state->standby);
    ++state->switches;
  }
  if (!state->opening && state->opener) {
    state->opening = true;
    state->opened = AsyncSignal<>();
    openStandby(state);
  }
}

QCoro::Task<void> StandbyProbeSocket::openStandby(std::shared_ptr<State> state) {
  std::unique_ptr<ProbeSocket> socket;
  try {
    socket = co_await state->opener();
  } catch (...) {
    socket.reset();
  }
  state->opening = false;
  const AsyncSignal<> opened = state->opened;
  if (socket && state->closed) {
    co_await socket->close();
  } else if (socket) {
    state->standby = std::move(socket);
    // The connection stalled while this one opened: the pings move at once.
    if (state->active && state->active->stalled()) switchOver(state);
  }
  opened.fire();
}

QCoro::Task<void> StandbyProbeSocket::prepareStandby() {
  const std::shared_ptr<State> state = state_;
  if (state->closed || state->standby || !state->opener) co_return;
  if (!state->opening) {
    state->opening = true;
    state->opened = AsyncSignal<>();
    openStandby(state);
  }
  const AsyncSignal<> opened = state->opened;
  co_await opened.wait();
}

QCoro::Task<std::optional<double>> StandbyProbeSocket::ping() {
  const std::shared_ptr<State> state = state_;
  if (exhausted()) co_return std::nullopt;
  ++state->sent;
  ProbeSocket* socket = state->active.get();
  std::optional<double> value;
  bool stalledThere = false;
  try {
    value = co_await socket->ping();
  } catch (const ProbeTimeout&) {
    stalledThere = socket == state->active.get() && socket->stalled();
    if (!stalledThere) throw;
  }
  if (stalledThere) {
    switchOver(state);
    throw ProbeTimeout();
  }
  co_return value;
}

QCoro::Task<void> StandbyProbeSocket::close() {
  const std::shared_ptr<State> state = state_;
  if (state->closed) co_return;
  state->closed = true;
  if (state->opening) {
    const AsyncSignal<> opened = state->opened;
    co_await opened.wait();
  }
  std::vector<ProbeSocket*> sockets;
  for (const auto& socket : state->retired) sockets.push_back(socket.get());
  if (state->active) sockets.push_back(state->active.get());
  if (state->standby) sockets.push_back(state->standby.get());
  for (ProbeSocket* socket : sockets) co_await socket->close();
}

QUrl probeAddressFor(const QUrl& workerBaseUrl) {
  QUrl address;
  address.setScheme(workerBaseUrl.scheme() == QStringLiteral("http") ? QStringLiteral("ws")
                                                                     : QStringLiteral("wss"));
  address.setHost(workerBaseUrl.host());
  address.setPort(workerBaseUrl.port());
  address.setPath(QStringLiteral("/__ws"));
  return address;
}

QCoro::Task<std::unique_ptr<WebSocketProbe>> openWebSocketProbe(QUrl address,
                                                                std::chrono::milliseconds timeout) {
  auto socket = std::make_unique<WebSocketClient>(
      WebSocketClient::Options{WebSocketProbe::kMostReplyBytes});
  WebSocketClient* s = socket.get();
  auto opening = s->open(std::move(address), timeout);
  if (!co_await std::move(opening)) co_return std::unique_ptr<WebSocketProbe>();
  co_return std::make_unique<WebSocketProbe>(std::move(socket));
}

QCoro::Task<std::optional<double>> probeOverHttp(HttpClient& client, QUrl url) {
  QElapsedTimer stopwatch;
  stopwatch.start();
  HttpRequest request;
  request.method = HttpMethod::head;
  request.url = std::move(url);
  request.responseTimeout = kHttpProbeResponseTimeout;
  request.throwOnHttpError = false;
  try {
    const HttpResponse response = co_await client.send(std::move(request));
    if (response.statusCode >= 400) co_return std::nullopt;
    co_return elapsedMilliseconds(stopwatch);
  } catch (const HttpFailure& failure) {
    if (failure.kind() == HttpFailureKind::timeout) throw ProbeTimeout();
    co_return std::nullopt;
  }
}

}  // namespace lanternwick
