#include "app/net/http_client.h"

#include "app/core/worker_pool.h"
#include "app/net/http_client_transfer.h"
#include "app/net/http_message_rules.h"
#include "app/net/tcp_send_progress.h"
#include "app/net/upload_meter.h"

#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <coroutine>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

namespace lanternwick {

// curl's callbacks, with access to the client they serve.
struct CurlCallbacks {
  static int socket(CURL* easy, curl_socket_t fd, int what, void* client, void* watch);
  static int socketCreated(void* transfer, curl_socket_t fd, curlsocktype purpose);
  static int timer(CURLM* multi, long timeoutMs, void* client);
};

namespace {

// Big buffers keep the number of callbacks and system calls per gigabyte low; 512 KiB is the
// largest receive buffer the transport accepts.
constexpr long kBufferBytes = 512L * 1024L;

// A repeated body gets an upload buffer of one block when libcurl allows that size (16 KiB to
// 2 MiB), so every read starts at the block's first byte and finds it already in place.
long uploadBufferBytes(const HttpRequest& request) {
  if (!request.repeatedBody) return kBufferBytes;
  const qsizetype block = request.repeatedBody->block.size();
  if (block < 16 * 1024 || block > 2 * 1024 * 1024) return kBufferBytes;
  return static_cast<long>(block);
}

CURLcode initialiseCurlOnce() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] {
    // libcurl itself is loaded here at the latest (curl_library.h).
    const CurlLibrary* library = curlLibrary();
    result = library != nullptr ? library->globalInit(CURL_GLOBAL_DEFAULT) : CURLE_FAILED_INIT;
  });
  return result;
}

HttpFailureKind kindOfCurlCode(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailureKind::timeout;
    case CURLE_WEIRD_SERVER_REPLY:
      return HttpFailureKind::framing;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_INTERFACE_FAILED:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_NO_CONNECTION_AVAILABLE:
    case CURLE_SEND_FAIL_REWIND:
      return HttpFailureKind::connection;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return HttpFailureKind::tls;
    default:
      return HttpFailureKind::client;
  }
}

// The transport takes milliseconds as `long` (32 bits on Windows); 0 would mean "no limit".
long transportMilliseconds(std::chrono::milliseconds duration) {
  return static_cast<long>(
      std::clamp<std::chrono::milliseconds::rep>(duration.count(), 1, LONG_MAX));
}

}  // namespace

void loadHttpTransportInBackground() {
  // Every worker thread is started first: one started while libcurl's libraries load would wait
  // for the loader (worker_pool.h).
  startWorkerThreads();
  // libcurl's global set-up runs here too: the first request on the UI thread then only waits
  // for it if it comes before the worker is done.
  workerPool()->start([] { static_cast<void>(initialiseCurlOnce()); });
}

struct HttpClient::SocketWatch {
  curl_socket_t fd;
  QSocketNotifier* read = nullptr;
  QSocketNotifier* write = nullptr;
};

HttpClient::HttpClient(HttpClientOptions options) : options_(options) {
  timer_ = new QTimer();
  timer_->setSingleShot(true);
  QObject::connect(timer_, &QTimer::timeout, timer_, [this] { onCurlTimer(); });
}

bool HttpClient::ensureTransport() {
  // Set up at the first request rather than with the client: the program builds its clients
  // before its first window, and libcurl's global set-up and a multi handle for each of them
  // (about 20) cost the UI thread 7-18 ms there.
  if (multi_ != nullptr || transportTried_) return multi_ != nullptr;
  transportTried_ = true;
  if (initialiseCurlOnce() != CURLE_OK) return false;
  multi_ = curl().multiInit();
  if (multi_ == nullptr) return false;
  curl().multiSetopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlCallbacks::socket);
  curl().multiSetopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl().multiSetopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlCallbacks::timer);
  curl().multiSetopt(multi_, CURLMOPT_TIMERDATA, this);
  if (options_.maxConnectionsPerHost > 0) {
    curl().multiSetopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS,
                       static_cast<long>(options_.maxConnectionsPerHost));
    // Keep every connection of a busy host for reuse, and those of a second host beside them.
    curl().multiSetopt(multi_, CURLMOPT_MAXCONNECTS,
                       static_cast<long>(options_.maxConnectionsPerHost) * 2);
  }
  return true;
}

HttpClient::~HttpClient() {
  std::vector<std::shared_ptr<Transfer>> ended;
  ended.reserve(transfers_.size());
  for (const auto& [id, transfer] : transfers_) ended.push_back(transfer);
  for (const auto& transfer : ended) {
    transfer->abort = Abort::clientClosed;
    dropUnsent(*transfer);
    finishTransfer(*transfer, CURLE_ABORTED_BY_CALLBACK);
  }
  if (timer_ != nullptr) {
    timer_->stop();
    QObject::disconnect(timer_, nullptr, nullptr, nullptr);
    // The client may be destroyed from a continuation that this timer's time-out resumed.
    std::exchange(timer_, nullptr)->deleteLater();
  }
  // Closing the pooled connections reports their sockets as removed.
  if (multi_ != nullptr) curl().multiCleanup(std::exchange(multi_, nullptr));
  while (!watches_.empty()) releaseWatch(*watches_.begin());
  if (!ended.empty()) {
    // The waiting callers continue from the event loop, once their owner is no longer being
    // torn down around them.
    auto* carrier = new QObject();
    QTimer::singleShot(0, carrier, [carrier, ended = std::move(ended)] {
      carrier->deleteLater();
      for (const auto& transfer : ended) resume(transfer);
    });
  }
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
  struct Completion {
    Transfer& transfer;
    bool await_ready() const noexcept { return transfer.done; }
    void await_suspend(std::coroutine_handle<> waiter) const noexcept { transfer.waiter = waiter; }
    void await_resume() const noexcept {}
  };
  Q_ASSERT(QThread::currentThread() == context_.thread());
  std::shared_ptr<Transfer> transfer = start(std::move(request));
  co_await Completion{*transfer};
  // The client may be gone by now: only the transfer is used from here on.
  if (transfer->callbackError) std::rethrow_exception(transfer->callbackError);
  if (transfer->failure) throw *transfer->failure;
  co_return std::move(transfer->response);
}

std::shared_ptr<HttpClient::Transfer> HttpClient::start(HttpRequest request) {
  auto transfer = std::make_shared<Transfer>();
  Transfer& t = *transfer;
  t.id = nextId_++;
  t.owner = this;
  t.request = std::move(request);
  const HttpRequest& r = t.request;
  const auto failNow = [&](HttpFailureKind kind, const std::string& message) {
    t.fail(kind, message);
    t.releaseResources();
    t.done = true;
    return transfer;
  };

  if (!ensureTransport()) {
    return failNow(HttpFailureKind::client, "the HTTP transport is unusable");
  }
  if (const auto reason = invalidRequestReason(r)) return failNow(HttpFailureKind::client, *reason);
  if (t.cancelRequested()) return failNow(HttpFailureKind::cancelled, "the request was cancelled");
  t.easy = curl().easyInit();
  if (t.easy == nullptr) return failNow(HttpFailureKind::client, "the HTTP transport is unusable");

  CURL* easy = t.easy;
  t.url = r.url.toEncoded();
  curl().easySetopt(easy, CURLOPT_URL, t.url.constData());
  curl().easySetopt(easy, CURLOPT_PRIVATE, &t);
  curl().easySetopt(easy, CURLOPT_ERRORBUFFER, t.errorBuffer);
  curl().easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl().easySetopt(easy, CURLOPT_TCP_NODELAY, 1L);
  curl().easySetopt(easy, CURLOPT_BUFFERSIZE, kBufferBytes);
  curl().easySetopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, uploadBufferBytes(r));
  // One transfer per connection: the connection test loads the line with parallel connections,
  // and the per-host limits count connections.
  curl().easySetopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl().easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Measurements and backend calls go straight to their host, whatever the environment says.
  curl().easySetopt(easy, CURLOPT_PROXY, "");
  curl().easySetopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(options_.idleTimeout.count()));
  curl().easySetopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl().easySetopt(easy, CURLOPT_HEADERDATA, &t);
  curl().easySetopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
  curl().easySetopt(easy, CURLOPT_WRITEDATA, &t);
  curl().easySetopt(easy, CURLOPT_SOCKOPTFUNCTION, &CurlCallbacks::socketCreated);
  curl().easySetopt(easy, CURLOPT_SOCKOPTDATA, &t);
  if (r.timeout) curl().easySetopt(easy, CURLOPT_TIMEOUT_MS, transportMilliseconds(*r.timeout));
  if (r.connectTimeout) {
    curl().easySetopt(easy, CURLOPT_CONNECTTIMEOUT_MS, transportMilliseconds(*r.connectTimeout));
  }
  if (r.decompress) {
    curl().easySetopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  } else {
    curl().easySetopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }

  bool sendsBody = false;
  switch (r.method) {
    case HttpMethod::get:
      curl().easySetopt(easy, CURLOPT_HTTPGET, 1L);
      break;
    case HttpMethod::head:
      curl().easySetopt(easy, CURLOPT_NOBODY, 1L);
      break;
    case HttpMethod::post:
    case HttpMethod::put:
    case HttpMethod::del:
      if (!r.multipart.empty()) {
        t.mime = curl().mimeInit(easy);
        for (const MultipartPart& part : r.multipart) {
          curl_mimepart* field = curl().mimeAddpart(t.mime);
          curl().mimeName(field, part.name.constData());
          curl().mimeData(field, part.data.constData(), static_cast<size_t>(part.data.size()));
          if (!part.fileName.isEmpty()) curl().mimeFilename(field, part.fileName.constData());
          if (!part.contentType.isEmpty()) curl().mimeType(field, part.contentType.constData());
        }
        curl().easySetopt(easy, CURLOPT_MIMEPOST, t.mime);
        sendsBody = true;
      } else if (r.method != HttpMethod::del || r.uploadSource || !r.body.isEmpty() ||
                 r.repeatedBody) {
        curl().easySetopt(easy, CURLOPT_POST, 1L);
        curl().easySetopt(easy, CURLOPT_READFUNCTION, &Transfer::onRead);
        curl().easySetopt(easy, CURLOPT_READDATA, &t);
        curl().easySetopt(easy, CURLOPT_SEEKFUNCTION, &Transfer::onSeek);
        curl().easySetopt(easy, CURLOPT_SEEKDATA, &t);
        const curl_off_t length = r.uploadSource   ? r.uploadLength.value_or(-1)
                                  : r.repeatedBody ? r.repeatedBody->length
                                                   : static_cast<curl_off_t>(r.body.size());
        curl().easySetopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, length);
        sendsBody = true;
      }
      if (r.method == HttpMethod::put) curl().easySetopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
      if (r.method == HttpMethod::del) curl().easySetopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
  }

  for (const auto& [name, value] : r.headers) {
    // "Name;" is how the transport is told to send a field with an empty value.
    const QByteArray line =
        value.isEmpty() ? QByteArray(name + ';') : QByteArray(name + ": " + value);
    t.headerList = curl().slistAppend(t.headerList, line.constData());
  }
  if (sendsBody && !hasHeader(r.headers, "expect")) {
    // Waiting for "100 Continue" costs a round trip, or a whole second with servers that
    // never send it.
    t.headerList = curl().slistAppend(t.headerList, "Expect:");
  }
  if (sendsBody && !t.mime && !hasHeader(r.headers, "content-type")) {
    // No invented form content type for raw bodies.
    t.headerList = curl().slistAppend(t.headerList, "Content-Type:");
  }
  if (t.headerList != nullptr) curl().easySetopt(easy, CURLOPT_HTTPHEADER, t.headerList);

  if (r.cancellation) {
    curl().easySetopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl().easySetopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl().easySetopt(easy, CURLOPT_XFERINFODATA, &t);
    const quint64 id = t.id;
    t.cancelSubscription = r.cancellation->subscribe([this, id] {
      QMetaObject::invokeMethod(
          &context_, [this, id] { abortTransfer(id, Abort::cancelled); }, Qt::QueuedConnection);
    });
    if (t.cancelSubscription == 0) {
      return failNow(HttpFailureKind::cancelled, "the request was cancelled");
    }
  }
  if (r.responseTimeout) {
    const quint64 id = t.id;
    t.responseTimer = new QTimer();
    t.responseTimer->setSingleShot(true);
    QObject::connect(t.responseTimer, &QTimer::timeout, &context_,
                     [this, id] { abortTransfer(id, Abort::responseTimeout); });
    t.responseTimer->start(std::max(*r.responseTimeout, std::chrono::milliseconds(0)));
  }

  transfers_.emplace(t.id, transfer);
  const CURLMcode added = curl().multiAddHandle(multi_, easy);
  if (added != CURLM_OK) {
    transfers_.erase(t.id);
    return failNow(HttpFailureKind::client, curl().multiStrerror(added));
  }
  return transfer;
}

void HttpClient::abortTransfer(quint64 id, Abort reason) {
  const auto found = transfers_.find(id);
  if (found == transfers_.end()) return;
  std::shared_ptr<Transfer> transfer = found->second;
  transfer->abort = reason;
  dropUnsent(*transfer);
  finishTransfer(*transfer, CURLE_ABORTED_BY_CALLBACK);
  resume(std::move(transfer));  // the last thing: the continuation may destroy the client
}

// A transfer ended early closes its connection with a reset: the bytes the system still holds to
// send are dropped instead of going out after the caller stopped (seconds of upload on a slow
// line, which would load whatever the caller measures next).
void HttpClient::dropUnsent(Transfer& t) {
  if (t.socket) discardUnsentOnClose(static_cast<std::intptr_t>(*t.socket));
}

void HttpClient::finishTransfer(Transfer& t, int curlCode) {
  const auto code = static_cast<CURLcode>(curlCode);
  std::optional<qintptr> socket;
  if (t.socket) socket = static_cast<qintptr>(*t.socket);
  uploadLedger_.requestEnding(socket, t.request.uploadMeter.get());
  curl().multiRemoveHandle(multi_, t.easy);
  if (t.response.statusCode == 0) {
    long status = 0;
    curl().easyGetinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    t.response.statusCode = static_cast<int>(status);
  }
  Abort abort = t.abort;
  if (abort == Abort::none && code != CURLE_OK && t.cancelRequested()) abort = Abort::cancelled;
  switch (abort) {
    case Abort::cancelled:
      t.fail(HttpFailureKind::cancelled, "the request was cancelled");
      break;
    case Abort::clientClosed:
      t.fail(HttpFailureKind::cancelled, "the HTTP client was closed");
      break;
    case Abort::responseTimeout:
      t.fail(HttpFailureKind::timeout,
             "no response within " + std::to_string(t.request.responseTimeout->count()) + " ms");
      break;
    case Abort::sinkStopped:
      t.response.stoppedBySink = true;
      break;
    case Abort::callbackThrew:
      break;
    case Abort::sourceFailed:
      t.fail(HttpFailureKind::client, t.abortDetail);
      break;
    case Abort::tooLarge:
      t.failure.emplace(HttpFailureKind::tooLarge,
                        "the response body is larger than the " +
                            std::to_string(t.request.maxBodyBytes) + " bytes allowed (HTTP " +
                            std::to_string(t.response.statusCode) + ")",
                        t.response.statusCode);
      t.response.body.clear();
      break;
    case Abort::framing:
      t.failure.emplace(HttpFailureKind::framing, "malformed response: " + t.abortDetail,
                        t.response.statusCode);
      break;
    case Abort::none:
      if (code != CURLE_OK) {
        const std::string detail =
            t.errorBuffer[0] != '\0' ? std::string(t.errorBuffer) : curl().easyStrerror(code);
        t.fail(kindOfCurlCode(code), detail, curlCode);
      } else if (t.request.throwOnHttpError && t.response.statusCode >= 400) {
        t.failure.emplace(HttpFailureKind::status, "HTTP " + std::to_string(t.response.statusCode),
                          t.response.statusCode, std::move(t.response.body));
      } else if (t.expectsLength() && t.response.bodyBytes != *t.request.expectedBodyBytes) {
        t.failure.emplace(HttpFailureKind::framing,
                          "malformed response: a body of " + std::to_string(t.response.bodyBytes) +
                              " bytes where " + std::to_string(*t.request.expectedBodyBytes) +
                              " were asked for",
                          t.response.statusCode);
      }
      break;
  }
  if (t.request.uploadMeter) {
    // A reply to the whole request means the peer has read the whole body.
    const bool whole = !t.failure && !t.callbackError && t.abort == Abort::none &&
                       t.response.statusCode >= 200 && t.response.statusCode < 300;
    t.request.uploadMeter->transportFinish(whole ? std::optional<qint64>(t.uploadOffset)
                                                 : std::nullopt);
  }
  t.releaseResources();
  t.done = true;
  transfers_.erase(t.id);
}

void HttpClient::resume(std::shared_ptr<Transfer> transfer) {
  if (const auto waiter = std::exchange(transfer->waiter, nullptr)) waiter.resume();
}

void HttpClient::onSocketReady(qintptr fd, int events) {
  int running = 0;
  curl().multiSocketAction(multi_, static_cast<curl_socket_t>(fd), events, &running);
  finishCompleted();
}

void HttpClient::onCurlTimer() {
  int running = 0;
  curl().multiSocketAction(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
  finishCompleted();
}

void HttpClient::finishCompleted() {
  std::vector<std::shared_ptr<Transfer>> finished;
  int left = 0;
  while (CURLMsg* message = curl().multiInfoRead(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The message does not survive the handle's removal: take what it says first.
    const CURLcode result = message->data.result;
    Transfer* raw = nullptr;
    curl().easyGetinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
    const auto found = raw == nullptr ? transfers_.end() : transfers_.find(raw->id);
    if (found == transfers_.end()) continue;
    std::shared_ptr<Transfer> transfer = found->second;
    finishTransfer(*transfer, result);
    finished.push_back(std::move(transfer));
  }
  // Continuations run last: any of them may destroy the client.
  for (auto& transfer : finished) resume(std::move(transfer));
}

void HttpClient::releaseWatch(SocketWatch* watch) {
  for (QSocketNotifier* notifier : {watch->read, watch->write}) {
    if (notifier == nullptr) continue;
    notifier->setEnabled(false);
    QObject::disconnect(notifier, nullptr, nullptr, nullptr);
    // Removal is reported from inside the notifier's own activation.
    notifier->deleteLater();
  }
  watches_.erase(watch);
  delete watch;
}

int CurlCallbacks::socket(CURL* easy, curl_socket_t fd, int what, void* client, void* watchData) {
  auto* self = static_cast<HttpClient*>(client);
  auto* watch = static_cast<HttpClient::SocketWatch*>(watchData);
  if (what == CURL_POLL_REMOVE) {
    if (watch != nullptr) self->releaseWatch(watch);
    return 0;
  }
  HttpClient::Transfer* transfer = nullptr;
  if (easy != nullptr && curl().easyGetinfo(easy, CURLINFO_PRIVATE, &transfer) == CURLE_OK &&
      transfer != nullptr && transfer->socket != fd) {
    // A kept-alive connection taken up by this transfer: its meter counts from where the
    // connection's last request left it.
    transfer->socket = fd;
    self->uploadLedger_.connectionTaken(static_cast<qintptr>(fd),
                                        transfer->request.uploadMeter.get());
  }
  if (watch == nullptr) {
    watch = new HttpClient::SocketWatch{fd};
    self->watches_.insert(watch);
    curl().multiAssign(self->multi_, fd, watch);
  }
  const auto enable = [self, fd](QSocketNotifier*& notifier, QSocketNotifier::Type type, int event,
                                 bool wanted) {
    if (wanted && notifier == nullptr) {
      notifier = new QSocketNotifier(static_cast<qintptr>(fd), type);
      QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                       [self, fd, event] { self->onSocketReady(fd, event); });
    }
    if (notifier != nullptr && notifier->isEnabled() != wanted) notifier->setEnabled(wanted);
  };
  enable(watch->read, QSocketNotifier::Read, CURL_CSELECT_IN, (what & CURL_POLL_IN) != 0);
  enable(watch->write, QSocketNotifier::Write, CURL_CSELECT_OUT, (what & CURL_POLL_OUT) != 0);
  return 0;
}

int CurlCallbacks::socketCreated(void* data, curl_socket_t fd, curlsocktype purpose) {
  auto* transfer = static_cast<HttpClient::Transfer*>(data);
  if (purpose != CURLSOCKTYPE_IPCXN || transfer == nullptr || transfer->owner == nullptr) {
    return CURL_SOCKOPT_OK;
  }
  transfer->socket = fd;
  transfer->owner->uploadLedger_.connectionOpened(static_cast<qintptr>(fd),
                                                  transfer->request.uploadMeter.get());
  return CURL_SOCKOPT_OK;
}

int CurlCallbacks::timer(CURLM*, long timeoutMs, void* client) {
  auto* self = static_cast<HttpClient*>(client);
  if (self->timer_ == nullptr) return 0;
  if (timeoutMs < 0) {
    self->timer_->stop();
  } else {
    self->timer_->start(static_cast<int>(std::min<long>(timeoutMs, INT_MAX)));
  }
  return 0;
}

}  // namespace lanternwick
