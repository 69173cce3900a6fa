#include "app/features/connection_test/connection_test_probe.h"

#include "app/net/http_client.h"
#include "app/net/http_failure.h"
#include "app/net/tcp_send_progress.h"
#include "app/net/web_socket_client.h"

#include <utility>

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
