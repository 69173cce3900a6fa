#include "tools/dev_worker/worker_connection.h"

#include "tools/dev_worker/socket_tuning.h"
#include "tools/dev_worker/worker_shared.h"

#include <QTcpSocket>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace lanternwick {

namespace {

// Largest "/__down" body the worker serves; larger asks are refused rather than clamped, so a
// client never receives fewer bytes than it asked for.
constexpr qint64 kMaxDownloadBytes = qint64(1) << 30;
// Download slices are written until this much waits in the socket's send buffer; the rest
// follows as the client drains it. Large enough to keep a fast loopback busy, small enough that
// dozens of connections cost little memory.
constexpr qint64 kWriteHighWater = 1024 * 1024;
constexpr qint64 kMaxSlice = 256 * 1024;
constexpr qsizetype kScratchBytes = 256 * 1024;
constexpr std::chrono::milliseconds kThrottleTick{10};

// Whether every byte is zero: the first is, and each equals the one before it. The library's
// memcmp compares many bytes at a time; a byte-by-byte scan of zero bodies took half a core at
// loopback rates and slowed the reading of uploads, which a client's figures then showed.
bool allZero(const char* data, qint64 size) {
  return size <= 0 ||
         (data[0] == 0 && std::memcmp(data, data + 1, static_cast<size_t>(size - 1)) == 0);
}

QByteArray reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 426:
      return "Upgrade Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Status";
  }
}

// "bytes" of "/__down": a plain decimal count up to the cap.
std::optional<qint64> parseDownloadBytes(const std::optional<QByteArray>& value) {
  if (!value || value->isEmpty() || value->size() > 10) return std::nullopt;
  qint64 bytes = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    bytes = bytes * 10 + (c - '0');
  }
  if (bytes > kMaxDownloadBytes) return std::nullopt;
  return bytes;
}

}  // namespace

WorkerConnection::WorkerConnection(QTcpSocket* socket, std::shared_ptr<WorkerShared> shared,
                                   HandOver handOver, Finished finished, QObject* parent)
    : QObject(parent),
      socket_(socket),
      shared_(std::move(shared)),
      handOver_(std::move(handOver)),
      finished_(std::move(finished)) {
  socket_->setParent(this);
  timer_.setSingleShot(true);
  // A coarse timer may fire up to 5 % early; an injected delay must be at least what was asked.
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.callOnTimeout(this, [this] {
    if (state_ == State::Delaying) afterDelay();
    pump();
  });
  connect(socket_, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
  connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
    if (state_ == State::HandingOver) {
      handOverWebSocket();
      return;
    }
    if (state_ == State::SendingBody || state_ == State::ReadingHead) pump();
  });
  connect(socket_, &QTcpSocket::disconnected, this, [this] { finish(); });
}

WorkerConnection::~WorkerConnection() {
  setDownloadUnderWay(false);
  if (socket_ != nullptr) {
    // Destroying a connected socket aborts it, which emits signals; none may reach this
    // half-destroyed object.
    QObject::disconnect(socket_, nullptr, this, nullptr);
    delete socket_;
  }
}

void WorkerConnection::start(bool neverAnswer) {
  if (neverAnswer) {
    state_ = State::Silent;
    return;
  }
  pump();
}

void WorkerConnection::onReadyRead() {
  switch (state_) {
    case State::ReadingHead:
    case State::ReadingBody:
      pump();
      break;
    case State::Closing:
      socket_->readAll();  // the answer is out; what else arrives is of no use
      break;
    default:
      break;  // stays buffered until the current request is done
  }
}

void WorkerConnection::pump() {
  for (;;) {
    bool progressed = false;
    switch (state_) {
      case State::ReadingHead:
        progressed = readHead();
        break;
      case State::ReadingBody:
        progressed = readBody();
        break;
      case State::SendingBody:
        progressed = sendBody();
        break;
      default:
        break;
    }
    if (!progressed) return;
  }
}

bool WorkerConnection::readHead() {
  // A client that sends requests without reading the answers gets no more answers until it
  // reads, so its backlog cannot grow without bound.
  if (socket_->bytesToWrite() >= kWriteHighWater) return false;
  const qint64 available = socket_->bytesAvailable();
  if (available <= 0) return false;
  const QByteArray buffered = socket_->peek(std::min<qint64>(available, kMaxRequestHeadBytes + 1));
  const std::optional<qsizetype> end = findRequestHeadEnd(buffered);
  if (!end || *end > kMaxRequestHeadBytes) {
    if (buffered.size() <= kMaxRequestHeadBytes) return false;  // the rest is still coming
    request_ = HttpRequestHead{};
    reject(431, "request head too large", true);
    return true;
  }
  auto parsed = parseRequestHead(QByteArrayView(buffered).first(*end));
  if (const auto* error = std::get_if<HttpRequestError>(&parsed)) {
    request_ = HttpRequestHead{};
    reject(error->status, error->reason, true);
    return true;
  }
  request_ = std::move(std::get<HttpRequestHead>(parsed));
  headBytes_ = *end;
  headConsumed_ = false;
  // An upgrade stays in the socket's buffer: the WebSocket side reads the handshake itself.
  if (!request_.webSocketUpgrade) consumeHead();
  beginRequest();
  return true;
}

void WorkerConnection::consumeHead() {
  if (headConsumed_) return;
  // read(), not skip(): only a read re-arms the socket once its capped buffer was full.
  socket_->read(headBytes_);
  headConsumed_ = true;
}

void WorkerConnection::beginRequest() {
  faults_ = shared_->faults();
  if (faults_.neverAnswer) {
    state_ = State::Silent;
    return;
  }
  closeAfterResponse_ = !request_.keepAlive;
  if (faults_.firstByteDelay.count() > 0) {
    state_ = State::Delaying;
    timer_.start(faults_.firstByteDelay);
    return;
  }
  afterDelay();
}

void WorkerConnection::afterDelay() {
  const bool overridden = faults_.statusByPath.count(request_.path.toStdString()) > 0;
  if (request_.webSocketUpgrade && request_.path == "/__ws" && !overridden &&
      request_.framing == BodyFraming::None && faults_.webSocket != WebSocketMode::Refuse) {
    handOverWebSocket();
    return;
  }
  consumeHead();
  bodyBytes_ = 0;
  bodyAllZero_ = true;
  bodyWireBytes_ = 0;
  if (request_.framing == BodyFraming::None) {
    respond();
    return;
  }
  if (request_.expectsContinue) socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
  bodyRemaining_ = request_.contentLength;
  chunked_.reset();
  if (request_.framing == BodyFraming::Chunked) chunked_.emplace();
  if (scratch_.empty()) scratch_.resize(kScratchBytes);
  throttleClock_.start();
  state_ = State::ReadingBody;
}

void WorkerConnection::handOverWebSocket() {
  if (state_ != State::HandingOver) {
    const QByteArray key = request_.header("sec-websocket-key").trimmed();
    consumeHead();
    if (key.isEmpty() || request_.header("sec-websocket-version").trimmed() != "13") {
      reject(400, "a WebSocket handshake needs a key and version 13", true);
      return;
    }
    webSocketKey_ = key;
    state_ = State::HandingOver;
  }
  // The answer to an earlier request on this connection goes out first, from this socket; the
  // hand-over comes again on bytesWritten.
  if (socket_->bytesToWrite() > 0) return;
  QTcpSocket* socket = socket_;
  QObject::disconnect(socket, nullptr, this, nullptr);
  socket_ = nullptr;
  timer_.stop();
  state_ = State::Done;
  // Frames the client sent right behind its handshake go along.
  const QByteArray pending = socket->readAll();
  handOver_(socket, webSocketKey_, pending);
  finished_(this);
}

bool WorkerConnection::readBody() {
  const qint64 available = socket_->bytesAvailable();
  if (available <= 0) return false;
  const qint64 allowance = throttleAllowance(bodyWireBytes_);
  if (allowance <= 0) {
    waitForThrottle();
    return false;
  }
  const qint64 room = std::min({available, allowance, qint64(scratch_.size())});
  if (request_.framing == BodyFraming::ContentLength) {
    const qint64 got = socket_->read(scratch_.data(), std::min(room, bodyRemaining_));
    if (got <= 0) return false;
    if (bodyAllZero_) bodyAllZero_ = allZero(scratch_.data(), got);
    bodyRemaining_ -= got;
    bodyBytes_ += got;
    bodyWireBytes_ += got;
    if (bodyRemaining_ == 0) respond();
    return true;
  }
  bodyAllZero_ = false;  // not inspected in chunked bodies
  const QByteArray input = socket_->peek(room);
  const qsizetype used = chunked_->feed(input);
  socket_->read(scratch_.data(), used);
  bodyWireBytes_ += used;
  bodyBytes_ = chunked_->dataBytes();
  if (chunked_->failed()) {
    reject(400, "malformed chunked body", true);
  } else if (chunked_->done()) {
    respond();
  }
  return used > 0 || state_ != State::ReadingBody;
}

void WorkerConnection::respond() {
  const QByteArray& path = request_.path;
  if (faults_.silentAfterBodyPaths.count(path.toStdString()) > 0) {
    state_ = State::Silent;
    return;
  }
  const QByteArray& method = request_.method;
  const bool getOrHead = method == "GET" || method == "HEAD";
  if (const auto it = faults_.statusByPath.find(path.toStdString());
      it != faults_.statusByPath.end()) {
    sendSmall(it->second, "text/plain; charset=utf-8", reasonPhrase(it->second) + '\n');
  } else if (path == "/__geo") {
    if (!getOrHead) {
      reject(405, "use GET", false);
      return;
    }
    bump(shared_->counters.geoRequests);
    const WorkerShared::GeoReply geo = shared_->geoReply();
    sendSmall(200, "application/json", geo.body,
              geo.contentEncoding.isEmpty()
                  ? QByteArray()
                  : QByteArray("Content-Encoding: " + geo.contentEncoding + "\r\n"));
  } else if (path == "/__down") {
    if (!getOrHead) {
      reject(405, "use GET or HEAD", false);
      return;
    }
    respondDownload(method == "HEAD");
  } else if (path == "/__up") {
    if (method != "POST") {
      reject(405, "use POST", false);
      return;
    }
    bump(shared_->counters.uploadRequests);
    bump(shared_->counters.uploadBodyBytes, bodyBytes_);
    if (bodyAllZero_ && bodyBytes_ > 0) bump(shared_->counters.zeroUploadRequests);
    sendSmall(200, "application/json", "{\"bytes\":" + QByteArray::number(bodyBytes_) + "}");
  } else if (path == "/__ws") {
    if (faults_.webSocket == WebSocketMode::Refuse && request_.webSocketUpgrade) {
      sendSmall(403, "text/plain; charset=utf-8", "WebSocket refused\n");
    } else {
      reject(426, "WebSocket only", false);
    }
  } else {
    reject(404, "unknown path", false);
  }
}

void WorkerConnection::respondDownload(bool headOnly) {
  const std::optional<qint64> bytes = parseDownloadBytes(request_.queryValue("bytes"));
  if (!bytes) {
    reject(400, "bytes must be a whole number from 0 to " + QByteArray::number(kMaxDownloadBytes),
           false);
    return;
  }
  if (faults_.downloadContentLength && !headOnly) closeAfterResponse_ = true;
  writeHead(200, "application/octet-stream", *bytes);
  if (headOnly) {
    bump(shared_->counters.headRequests);
    finishResponse();
    return;
  }
  bump(shared_->counters.downloadRequests);
  paceSends(socket_->socketDescriptor());
  sendTotal_ = *bytes;
  sent_ = 0;
  throttleClock_.start();
  state_ = State::SendingBody;
  setDownloadUnderWay(true);
}

void WorkerConnection::setDownloadUnderWay(bool underWay) {
  if (underWay == downloadUnderWay_) return;
  downloadUnderWay_ = underWay;
  bump(shared_->counters.downloadsUnderWay, underWay ? 1 : -1);
}

bool WorkerConnection::sendBody() {
  if (sent_ == sendTotal_) {
    setDownloadUnderWay(false);
    finishResponse();
    return true;
  }
  if (faults_.stallAfterBytes && sent_ >= *faults_.stallAfterBytes) {
    state_ = State::Stalled;
    return false;
  }
  const qint64 room = kWriteHighWater - socket_->bytesToWrite();
  if (room <= 0) return false;  // bytesWritten brings us back
  const qint64 allowance = throttleAllowance(sent_);
  if (allowance <= 0) {
    waitForThrottle();
    return false;
  }
  const QByteArray& payload = shared_->payload();
  const qint64 offset = sent_ % payload.size();
  qint64 slice =
      std::min({sendTotal_ - sent_, kMaxSlice, room, allowance, payload.size() - offset});
  if (faults_.stallAfterBytes) slice = std::min(slice, *faults_.stallAfterBytes - sent_);
  const qint64 written = socket_->write(payload.constData() + offset, slice);
  if (written <= 0) return false;
  sent_ += written;
  bump(shared_->counters.downloadBodyBytes, written);
  return true;
}

void WorkerConnection::finishResponse() {
  if (closeAfterResponse_) {
    state_ = State::Closing;
    socket_->readAll();
    socket_->disconnectFromHost();
    return;
  }
  state_ = State::ReadingHead;
}

void WorkerConnection::reject(int status, const QByteArray& detail, bool close) {
  bump(shared_->counters.badRequests);
  closeAfterResponse_ = closeAfterResponse_ || close;
  sendSmall(status, "text/plain; charset=utf-8", reasonPhrase(status) + ": " + detail + '\n',
            status == 426 ? QByteArray("Upgrade: websocket\r\n") : QByteArray());
}

void WorkerConnection::writeHead(int status, const QByteArray& contentType, qint64 contentLength,
                                 const QByteArray& extraHeaders) {
  QByteArray head;
  head.reserve(256);
  head += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
  if (!contentType.isEmpty()) head += "Content-Type: " + contentType + "\r\n";
  const bool forgedLength = faults_.downloadContentLength && status == 200 &&
                            request_.path == "/__down" && request_.method == "GET";
  head += "Content-Length: " +
          (forgedLength ? QByteArray::fromStdString(*faults_.downloadContentLength)
                        : QByteArray::number(contentLength)) +
          "\r\n";
  head += "Cache-Control: no-store\r\n";
  if (closeAfterResponse_) {
    head += "Connection: close\r\n";
  } else if (request_.minorVersion == 0) {
    head += "Connection: keep-alive\r\n";
  }
  if (status == 405) {
    head += request_.path == "/__up" ? "Allow: POST\r\n" : "Allow: GET, HEAD\r\n";
  }
  head += extraHeaders;
  head += "\r\n";
  socket_->write(head);
}

void WorkerConnection::sendSmall(int status, const QByteArray& contentType, const QByteArray& body,
                                 const QByteArray& extraHeaders) {
  writeHead(status, contentType, body.size(), extraHeaders);
  if (request_.method != "HEAD") socket_->write(body);
  finishResponse();
}

qint64 WorkerConnection::throttleAllowance(qint64 doneBytes) const {
  constexpr qint64 kUnlimited = std::numeric_limits<qint64>::max();
  const qint64 rate = faults_.throttleBytesPerSecond;
  if (rate <= 0) return kUnlimited;
  const qint64 elapsedNs = throttleClock_.nsecsElapsed();
  const auto window = std::chrono::nanoseconds(faults_.throttleDuration).count();
  if (window > 0 && elapsedNs >= window) return kUnlimited;
  // A burst of 50 ms worth (at least one byte) lets the first bytes out at once.
  const double burst = std::max(1.0, double(rate) / 20.0);
  const double allowed = double(rate) * double(elapsedNs) / 1e9 + burst;
  return std::max<qint64>(0, qint64(allowed) - doneBytes);
}

void WorkerConnection::waitForThrottle() {
  if (!timer_.isActive()) timer_.start(kThrottleTick);
}

void WorkerConnection::finish() {
  setDownloadUnderWay(false);
  if (state_ == State::Done) return;
  state_ = State::Done;
  timer_.stop();
  finished_(this);
}

}  // namespace lanternwick
