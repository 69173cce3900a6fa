#include "app/features/connection_test/connection_test_probe.h"

#include "app/net/http_client.h"
#include "app/net/http_failure.h"
#include "app/net/tcp_ack_stamps.h"
#include "app/net/tcp_send_progress.h"
#include "app/net/web_socket_client.h"

#include <algorithm>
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

bool resentBetween(const std::optional<std::int64_t>& before,
                   const std::optional<std::int64_t>& after) {
  return before && after && *after > *before;
}

// A ping on `socket`, with `trace` saying whether `socket` resent something meanwhile.
QCoro::Task<std::optional<double>> pingTracingResends(ProbeSocket& socket, PingTrace& trace) {
  const auto before = socket.resentSoFar();
  std::optional<double> value;
  try {
    value = co_await socket.ping();
  } catch (...) {
    trace.resentWhileWaiting = resentBetween(before, socket.resentSoFar());
    throw;
  }
  trace.resentWhileWaiting = resentBetween(before, socket.resentSoFar());
  co_return value;
}

}  // namespace

QCoro::Task<std::optional<double>> ProbeSocket::tracedPing(PingTrace& trace) {
  trace = PingTrace{};
  co_return co_await pingTracingResends(*this, trace);
}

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
    // The system's mark for the ping's frame, where it stamps the connection (probe's thread).
    std::optional<std::uint32_t> mark;
    AsyncSignal<std::optional<double>> done;  // fired on the owning thread only
  };
  std::mutex mutex;
  std::deque<std::shared_ptr<Ping>> pending;  // under mutex
  std::atomic<int> answered{0};
  // Used, and ended, on the probe's thread only; none where the system does not stamp.
  std::unique_ptr<TcpAckStamps> stamps;

  // A ping's round trip: the system's, from the frame's send to the worker's acknowledgement of
  // it (which leaves with the reply or before it), when the system stamped both; else the
  // stopwatch's, which also holds however late this thread ran. The system's span is never
  // longer than the stopwatch's, bar the two clocks' granularity. On the probe's thread.
  double roundTripOf(const Ping& ping) const;
};

double OwnThreadWebSocketProbe::Shared::roundTripOf(const Ping& ping) const {
  const double measured = elapsedMilliseconds(ping.stopwatch);
  if (!stamps || !ping.mark) return measured;
  const auto stamped = stamps->roundTripMs(*ping.mark);
  if (!stamped || *stamped > measured + 1.0) return measured;
  return *stamped;
}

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
  // Stamping starts now, while nothing of ours is in flight on the connection.
  shared_->stamps = TcpAckStamps::start(static_cast<std::intptr_t>(descriptor_));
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
    const double value = shared->roundTripOf(*oldest);
    ++shared->answered;
    QMetaObject::invokeMethod(
        home,
        [oldest, value] {
          if (!oldest->done.fired()) oldest->done.fire(value);
        },
        Qt::QueuedConnection);
  });
  socket_->onClosed([this, home] {
    QMetaObject::invokeMethod(
        home, [this] { markClosed(); }, Qt::QueuedConnection);
  });
  // A reply is timed when this thread runs (where the system stamps nothing): above the programs
  // of normal priority that keep a busy machine's processors (on Windows; elsewhere the
  // scheduler gives no thread of an ordinary program precedence).
  thread_->start(QThread::TimeCriticalPriority);
  socket_->moveToThread(thread_.get());
  socketAway_ = true;
}

OwnThreadWebSocketProbe::~OwnThreadWebSocketProbe() {
  if (socketAway_) {
    // The socket is ended and destroyed on the thread it lives on.
    runThereAndWait([this] {
      socket_->onMessage(nullptr);
      socket_->onClosed(nullptr);
      shared_->stamps.reset();
      socket_->abort();
      socket_.reset();
    });
  } else if (socket_) {
    shared_->stamps.reset();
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
      [this, client, entry, home, shared = shared_] {
        entry->stopwatch.start();
        if (!client->sendText(QStringLiteral("ping"))) {
          QMetaObject::invokeMethod(
              home, [this] { markClosed(); }, Qt::QueuedConnection);
          return;
        }
        if (shared->stamps) entry->mark = shared->stamps->markWritten();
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
      shared_->stamps.reset();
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
  auto socket =
      std::make_unique<WebSocketClient>(WebSocketClient::Options{WebSocketProbe::kMostReplyBytes});
  WebSocketClient* s = socket.get();
  auto opening = s->open(std::move(address), timeout);
  if (!co_await std::move(opening)) co_return std::unique_ptr<OwnThreadWebSocketProbe>();
  co_return std::make_unique<OwnThreadWebSocketProbe>(std::move(socket));
}

QCoro::Task<std::unique_ptr<ProbeSocket>> openOwnThreadProbeSocket(QUrl address) {
  auto socket = co_await openOwnThreadWebSocketProbe(std::move(address));
  co_return std::unique_ptr<ProbeSocket>(std::move(socket));
}

struct SpreadProbeSocket::Connection {
  std::unique_ptr<ProbeSocket> socket;
  int id = 0;       // in the order the connections were opened, from 0
  int waiting = 0;  // pings sent on it and not yet ended
};

struct SpreadProbeSocket::State {
  std::vector<std::shared_ptr<Connection>> inUse;
  // Connections that stalled; pings may still wait on them.
  std::vector<std::shared_ptr<Connection>> retired;
  Opener opener;
  int sent = 0;
  int replaced = 0;
  int opening = 0;
  int opened = 0;              // connections taken in so far
  AsyncSignal<> openingsDone;  // fired when the openings under way have all ended
  bool closed = false;
};

SpreadProbeSocket::SpreadProbeSocket(std::unique_ptr<ProbeSocket> first, int alreadySent,
                                     int connections, Opener opener)
    : state_(std::make_shared<State>()) {
  auto connection = std::make_shared<Connection>();
  connection->socket = std::move(first);
  connection->id = state_->opened++;
  state_->inUse.push_back(std::move(connection));
  state_->sent = alreadySent;
  state_->opener = std::move(opener);
  // The others are opened by openOthers; remember how many by opening none yet.
  othersToOpen_ = std::max(0, connections - 1);
}

SpreadProbeSocket::~SpreadProbeSocket() {
  // An opening still under way closes what it opens.
  state_->closed = true;
}

int SpreadProbeSocket::connectionsInUse() const {
  return static_cast<int>(state_->inUse.size());
}

int SpreadProbeSocket::replaced() const {
  return state_->replaced;
}

bool SpreadProbeSocket::exhausted() const {
  if (state_->closed || state_->sent >= WebSocketProbe::kMostPings) return true;
  if (state_->opening > 0) return false;
  for (const auto& connection : state_->inUse) {
    if (!connection->socket->exhausted()) return false;
  }
  return true;
}

bool SpreadProbeSocket::unanswered() const {
  for (const auto* list : {&state_->inUse, &state_->retired}) {
    for (const auto& connection : *list) {
      if (!connection->socket->unanswered()) return false;
    }
  }
  return true;
}

std::optional<std::int64_t> SpreadProbeSocket::resentSoFar() const {
  std::optional<std::int64_t> total;
  for (const auto* list : {&state_->inUse, &state_->retired}) {
    for (const auto& connection : *list) {
      if (const auto resent = connection->socket->resentSoFar()) {
        total = total.value_or(0) + *resent;
      }
    }
  }
  return total;
}

void SpreadProbeSocket::openOne(const std::shared_ptr<State>& state) {
  if (state->closed || !state->opener) return;
  if (state->opening++ == 0) state->openingsDone = AsyncSignal<>();
  openInto(state);
}

QCoro::Task<void> SpreadProbeSocket::openInto(std::shared_ptr<State> state) {
  std::unique_ptr<ProbeSocket> socket;
  try {
    socket = co_await state->opener();
  } catch (...) {
    socket.reset();
  }
  if (socket && state->closed) {
    co_await socket->close();
  } else if (socket) {
    auto connection = std::make_shared<Connection>();
    connection->socket = std::move(socket);
    connection->id = state->opened++;
    state->inUse.push_back(std::move(connection));
  }
  if (--state->opening == 0) state->openingsDone.fire();
}

QCoro::Task<void> SpreadProbeSocket::openOthers() {
  const std::shared_ptr<State> state = state_;
  for (int i = 0; i < othersToOpen_; ++i) openOne(state);
  othersToOpen_ = 0;
  if (state->opening > 0) {
    const AsyncSignal<> done = state->openingsDone;
    co_await done.wait();
  }
}

QCoro::Task<std::optional<double>> SpreadProbeSocket::ping() {
  PingTrace trace;
  co_return co_await tracedPing(trace);
}

QCoro::Task<std::optional<double>> SpreadProbeSocket::tracedPing(PingTrace& trace) {
  trace = PingTrace{};
  const std::shared_ptr<State> state = state_;
  if (exhausted()) co_return std::nullopt;
  // The connection with the fewest pings waiting, the oldest of equals.
  std::shared_ptr<Connection> connection;
  for (const auto& candidate : state->inUse) {
    if (candidate->socket->exhausted()) continue;
    if (!connection || candidate->waiting < connection->waiting) connection = candidate;
  }
  // Only openings under way: this probe has nowhere to go.
  if (!connection) co_return std::nullopt;
  ++state->sent;
  ++connection->waiting;
  trace.connection = connection->id;
  std::optional<double> value;
  bool timedOut = false;
  try {
    value = co_await pingTracingResends(*connection->socket, trace);
  } catch (const ProbeTimeout&) {
    timedOut = true;
  }
  --connection->waiting;
  if (!timedOut) co_return value;
  const auto at = std::find(state->inUse.begin(), state->inUse.end(), connection);
  if (at != state->inUse.end() && connection->socket->stalled() && !state->closed) {
    state->retired.push_back(connection);
    state->inUse.erase(at);
    ++state->replaced;
    openOne(state);
  }
  throw ProbeTimeout();
}

QCoro::Task<void> SpreadProbeSocket::close() {
  const std::shared_ptr<State> state = state_;
  if (state->closed) co_return;
  state->closed = true;
  if (state->opening > 0) {
    const AsyncSignal<> done = state->openingsDone;
    co_await done.wait();
  }
  std::vector<std::shared_ptr<Connection>> all = state->retired;
  all.insert(all.end(), state->inUse.begin(), state->inUse.end());
  for (const auto& connection : all) co_await connection->socket->close();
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
  auto socket =
      std::make_unique<WebSocketClient>(WebSocketClient::Options{WebSocketProbe::kMostReplyBytes});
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
