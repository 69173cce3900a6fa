/*
 * Speaks the client side of WebSocket over a plain or TLS Qt socket. open() connects and waits on
 * opened_ while socket signals do the work: sendHandshake() writes the upgrade request,
 * onReadyRead() gathers bytes in in_, readHandshake() checks the answer, and readFrames() cuts out
 * frames for handleFrame(). phase_ only moves forward, from idle to closed, and may skip steps. A
 * failure, an abort or a disconnect ends in finishClosed(), which wakes open() and close(). A
 * handler may destroy the client, so code that goes on after one first checks its copy of alive_.
 */
#include "app/net/web_socket_client.h"

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTcpSocket>

#include <array>
#include <utility>
#include <vector>

namespace lanternwick {
namespace {

constexpr int kOpContinuation = 0x0;
constexpr int kOpText = 0x1;
constexpr int kOpBinary = 0x2;
constexpr int kOpClose = 0x8;
constexpr int kOpPing = 0x9;
constexpr int kOpPong = 0xA;

constexpr quint16 kCloseNormal = 1000;
constexpr quint16 kCloseProtocolError = 1002;
constexpr quint16 kCloseInvalidData = 1007;
constexpr quint16 kCloseTooBig = 1009;

// The server's whole handshake answer must fit in this; a longer one is refused.
constexpr qsizetype kMostHandshakeBytes = 16 * 1024;
// Qt stops reading from the system while this much is unread: a flooding server is held back
// by TCP instead of filling memory.
constexpr qint64 kReadBufferBytes = 256 * 1024;
constexpr qint64 kReadChunkBytes = 64 * 1024;
constexpr int kMostControlPayload = 125;

const QByteArray kAcceptGuid = QByteArrayLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");

// The answer shows that the server read this request's key: it is the SHA-1 of the key's base64
// text, not of its decoded bytes, followed by the fixed GUID.
QByteArray expectedAccept(const QByteArray& key) {
  return QCryptographicHash::hash(QByteArray(key + kAcceptGuid), QCryptographicHash::Sha1)
      .toBase64();
}

// Reads count bytes in network order; the caller makes sure they are there. 0x03 0xE8 gives 3 *
// 256 + 232 = 1000. The cast to quint8 keeps a byte of 0x80 or more from being sign-extended over
// the higher bits.
quint64 bigEndian(const QByteArray& bytes, qsizetype from, int count) {
  quint64 value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<quint8>(bytes[from + i]);
  return value;
}

// Status codes a close frame may carry on the wire.
bool validCloseCode(quint16 code) {
  // 1005, 1006 and 1015 fall in the gaps because they only report an ending locally.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

bool isUtf8(const QByteArray& bytes) {
  // A stateless decoder counts a sequence cut off at the end as an error, so this needs the whole
  // text, not a fragment. The decoding runs when its result becomes the QString; without that
  // variable hasError() would have nothing to report.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  const QString decoded = decoder(bytes);
  return !decoder.hasError();
}

QString hostForHeader(const QUrl& address, int port, int defaultPort) {
  QString host = address.host(QUrl::FullyEncoded);
  // QUrl gives an IPv6 host without brackets. They are put back so that its colons are not taken
  // for the port separator: ::1 on port 8080 becomes [::1]:8080.
  if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
  if (port != defaultPort) host += QLatin1Char(':') + QString::number(port);
  return host;
}

}  // namespace

WebSocketClient::WebSocketClient() : WebSocketClient(Options{}) {}

WebSocketClient::WebSocketClient(Options options) : options_(options) {}

WebSocketClient::~WebSocketClient() {
  *alive_ = false;
  messageHandler_ = nullptr;
  pongHandler_ = nullptr;
  closedHandler_ = nullptr;
  if (socket_) {
    // The signals go first because abort() can emit disconnected, which would run onDisconnected()
    // on an object being destroyed.
    dropSocketSignals();
    socket_->abort();
  }
  // A pending open or close resumes, sees the client gone and returns.
  opened_.fire(false);
  closed_.fire();
}

// The list is moved out, so a second call finds nothing to disconnect. fail() and abort() rely on
// this to end the socket without being called back by it.
void WebSocketClient::dropSocketSignals() {
  for (const auto& connection : std::exchange(socketSignals_, {})) QObject::disconnect(connection);
}

void WebSocketClient::onMessage(std::function<void(const WebSocketMessage&)> handler) {
  messageHandler_ = std::move(handler);
}
void WebSocketClient::onPong(std::function<void(const QByteArray&)> handler) {
  pongHandler_ = std::move(handler);
}
void WebSocketClient::onClosed(std::function<void()> handler) {
  closedHandler_ = std::move(handler);
}

bool WebSocketClient::isOpen() const {
  return phase_ == Phase::open;
}

// Qt lets an object be pushed to another thread only from the one it lives in, so call this there.
// Before open() there is no socket and nothing happens.
void WebSocketClient::moveToThread(QThread* thread) {
  if (socket_) socket_->moveToThread(thread);
}

qintptr WebSocketClient::socketDescriptor() const {
  if (phase_ != Phase::open || !socket_) return -1;
  return socket_->socketDescriptor();
}

// Works once per client: a bad address or missing TLS also moves the phase to closed, so another
// attempt needs a new object.
QCoro::Task<bool> WebSocketClient::open(QUrl address, std::chrono::milliseconds limit) {
  if (phase_ != Phase::idle) co_return false;
  const QString scheme = address.scheme().toLower();
  const bool secure = scheme == QStringLiteral("wss");
  if ((!secure && scheme != QStringLiteral("ws")) || address.host().isEmpty()) {
    fail(WebSocketFailure::badAddress,
         QStringLiteral("not a WebSocket address: ") + address.toDisplayString());
    co_return false;
  }
  if (secure && !QSslSocket::supportsSsl()) {
    fail(WebSocketFailure::connect, QStringLiteral("TLS is not available for wss://"));
    co_return false;
  }
  address_ = address;
  if (secure) {
    auto tls = std::make_unique<QSslSocket>();
    // Over TLS the upgrade request waits for encrypted, not connected, so that it goes out only
    // after the TLS handshake is done.
    socketSignals_.push_back(QObject::connect(tls.get(), &QSslSocket::encrypted, tls.get(),
                                              [this] { sendHandshake(); }));
    socket_ = std::move(tls);
  } else {
    socket_ = std::make_unique<QTcpSocket>();
    socketSignals_.push_back(QObject::connect(socket_.get(), &QTcpSocket::connected, socket_.get(),
                                              [this] { sendHandshake(); }));
  }
  QTcpSocket* s = socket_.get();
  s->setReadBufferSize(kReadBufferBytes);
  socketSignals_.push_back(
      QObject::connect(s, &QIODevice::readyRead, s, [this] { onReadyRead(); }));
  socketSignals_.push_back(
      QObject::connect(s, &QAbstractSocket::disconnected, s, [this] { onDisconnected(); }));
  socketSignals_.push_back(
      QObject::connect(s, &QAbstractSocket::errorOccurred, s, [this] { onSocketError(); }));
  // Set before connecting, because sendHandshake() does nothing in any other phase and
  // onSocketError() picks the failure kind by it.
  phase_ = Phase::connecting;
  const int port = address.port(secure ? 443 : 80);
  if (secure) {
    static_cast<QSslSocket*>(s)->connectToHostEncrypted(address.host(), static_cast<quint16>(port));
  } else {
    s->connectToHost(address.host(), static_cast<quint16>(port));
  }
  // Copies kept in the coroutine's frame: the client may be destroyed during the wait, and after
  // that only these may be touched, not the members.
  const auto alive = alive_;
  const AsyncSignal<bool> opened = opened_;
  const auto outcome = co_await opened.waitFor(limit);
  if (!*alive) co_return false;
  // No value means that the limit ran out. A value of false means that the client was closed
  // meanwhile, with any failure already recorded.
  if (!outcome) {
    fail(WebSocketFailure::timeout, QStringLiteral("the WebSocket did not open within %1 ms")
                                        .arg(static_cast<qint64>(limit.count())));
    co_return false;
  }
  // The phase is tested as well, since the connection may have closed between the signal and this
  // point.
  co_return *outcome&& phase_ == Phase::open;
}

void WebSocketClient::sendHandshake() {
  if (phase_ != Phase::connecting) return;
  // Frames leave as they are written. With send coalescing a small frame waited for the
  // acknowledgement of the one before it, so on a line whose round trip is longer than the gap
  // between two latency probes each probe's request sat in this end until the previous reply
  // came back, and its round trip read that wait as well (replies arrived in pairs 120 ms apart
  // on a 1 Mbit/s uplink with a 600 ms queue, where ping saw none).
  socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  // Sixteen random bytes, new for each handshake. Their base64 form stays in key_ because
  // readHandshake() computes the expected answer from it.
  std::array<quint32, 4> nonce{};
  QRandomGenerator::system()->fillRange(nonce.data(), nonce.size());
  key_ = QByteArray(reinterpret_cast<const char*>(nonce.data()), 16).toBase64();
  const bool secure = address_.scheme().toLower() == QStringLiteral("wss");
  const int defaultPort = secure ? 443 : 80;
  QByteArray target = address_.path(QUrl::FullyEncoded).toUtf8();
  if (target.isEmpty()) target = "/";
  if (address_.hasQuery()) target += '?' + address_.query(QUrl::FullyEncoded).toUtf8();
  QByteArray request;
  request += "GET " + target + " HTTP/1.1\r\n";
  request +=
      "Host: " + hostForHeader(address_, address_.port(defaultPort), defaultPort).toUtf8() + "\r\n";
  request += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  request += "Sec-WebSocket-Key: " + key_ + "\r\n";
  request += "Sec-WebSocket-Version: 13\r\n\r\n";
  // From here on onReadyRead() keeps what arrives; while the phase is connecting it throws bytes
  // away.
  phase_ = Phase::handshaking;
  if (socket_->write(request) != request.size()) {
    fail(WebSocketFailure::connect, QStringLiteral("the handshake could not be sent"));
  }
}

void WebSocketClient::onReadyRead() {
  const auto alive = alive_;
  // alive is tested first in each turn, because a handler called from readFrames() may have
  // destroyed the client and socket_ with it.
  while (*alive && socket_ && socket_->bytesAvailable() > 0) {
    if (phase_ != Phase::handshaking && phase_ != Phase::open && phase_ != Phase::closing) {
      socket_->skip(socket_->bytesAvailable());
      return;
    }
    // in_ keeps an incomplete answer or frame until later bytes finish it.
    in_ += socket_->read(kReadChunkBytes);
    if (phase_ == Phase::handshaking) {
      // False means that the answer is incomplete or was refused; after a refusal the phase is
      // closed and the next turn skips the rest. On success the first frames may already be in
      // in_, right behind the answer, so they are read at once.
      if (!readHandshake()) continue;
    }
    readFrames();
  }
}

bool WebSocketClient::readHandshake() {
  const qsizetype end = in_.indexOf("\r\n\r\n");
  if (end < 0) {
    if (in_.size() > kMostHandshakeBytes) {
      fail(WebSocketFailure::handshake,
           QStringLiteral("the server's handshake answer is longer than %1 bytes")
               .arg(kMostHandshakeBytes));
    }
    return false;
  }
  // One read can bring 64 KiB, so an answer of 20000 bytes may arrive complete and never meet the
  // check above.
  if (end > kMostHandshakeBytes) {
    fail(WebSocketFailure::handshake, QStringLiteral("the server's handshake answer is longer "
                                                     "than %1 bytes")
                                          .arg(kMostHandshakeBytes));
    return false;
  }
  const QList<QByteArray> lines = in_.left(end).split('\n');
  // Takes off the answer with its four-byte end mark; what stays in in_ is frame data already. The
  // CR left on each line by the split goes with trimmed().
  in_.remove(0, end + 4);
  const QList<QByteArray> status = lines.first().trimmed().split(' ');
  if (status.size() < 2 || !status[0].startsWith("HTTP/1.")) {
    fail(WebSocketFailure::handshake, QStringLiteral("the server did not answer in HTTP"));
    return false;
  }
  if (status[1] != "101") {
    fail(WebSocketFailure::handshake,
         QStringLiteral("the server answered %1 instead of switching to WebSocket")
             .arg(QString::fromLatin1(status[1].left(3))));
    return false;
  }
  QByteArray upgrade;
  QByteArray connection;
  QByteArray accept;
  bool extension = false;
  bool subprotocol = false;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    // A colon at position 0 would mean a field without a name, which is refused like a line
    // without a colon.
    if (colon <= 0) {
      fail(WebSocketFailure::handshake, QStringLiteral("the server sent a malformed header"));
      return false;
    }
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "upgrade") upgrade = value.toLower();
    // This field may be repeated and may hold a list, so the values are joined with commas:
    // keep-alive and Upgrade become ,keep-alive,upgrade and the split below finds the token. The
    // empty first item matches nothing.
    if (name == "connection") connection += ',' + value.toLower();
    if (name == "sec-websocket-accept") accept = value;
    if (name == "sec-websocket-extensions") extension = true;
    if (name == "sec-websocket-protocol") subprotocol = true;
  }
  bool connectionUpgrade = false;
  for (const QByteArray& token : connection.split(',')) {
    if (token.trimmed() == "upgrade") connectionUpgrade = true;
  }
  if (upgrade != "websocket" || !connectionUpgrade) {
    fail(WebSocketFailure::handshake,
         QStringLiteral("the server's answer does not upgrade the connection to WebSocket"));
    return false;
  }
  if (accept != expectedAccept(key_)) {
    fail(WebSocketFailure::handshake,
         QStringLiteral("the server's Sec-WebSocket-Accept does not match the key sent"));
    return false;
  }
  // The request offered neither, and an extension could change the meaning of frames that
  // readFrames() takes literally.
  if (extension || subprotocol) {
    fail(WebSocketFailure::handshake,
         QStringLiteral("the server chose an extension or subprotocol that was not offered"));
    return false;
  }
  // The phase changes before the signal because open() checks it when it resumes.
  phase_ = Phase::open;
  opened_.fire(true);
  return true;
}

// Takes whole frames off the front of in_ until one is incomplete. Returning then loses nothing:
// bytes are removed only once the full frame is there, and the next call reads the header again
// from its start.
void WebSocketClient::readFrames() {
  const auto alive = alive_;
  while (*alive && (phase_ == Phase::open || phase_ == Phase::closing)) {
    if (in_.size() < 2) return;
    // The first byte holds the final-fragment bit, three reserved bits and the opcode, where 0x8
    // marks control frames. 0x81 is thus a text message in a single frame.
    const auto b0 = static_cast<quint8>(in_[0]);
    const auto b1 = static_cast<quint8>(in_[1]);
    const bool fin = (b0 & 0x80) != 0;
    const int opcode = b0 & 0x0F;
    const bool control = (opcode & 0x8) != 0;
    if ((b0 & 0x70) != 0) {
      fail(WebSocketFailure::protocol,
           QStringLiteral("the server set reserved frame bits, though no extension was agreed"),
           kCloseProtocolError);
      return;
    }
    // Only the client masks its frames. With this bit refused, the header below has no mask key
    // and the payload can be used as it is.
    if ((b1 & 0x80) != 0) {
      fail(WebSocketFailure::protocol, QStringLiteral("the server sent a masked frame"),
           kCloseProtocolError);
      return;
    }
    qsizetype header = 2;
    // Up to 125 this is the length itself; 126 and 127 say that it follows in two or eight bytes.
    // 0x7E 0x01 0x00 announces 256 bytes after a header of 4.
    quint64 length = b1 & 0x7F;
    if (length == 126) {
      if (in_.size() < 4) return;
      length = bigEndian(in_, 2, 2);
      header = 4;
    } else if (length == 127) {
      if (in_.size() < 10) return;
      length = bigEndian(in_, 2, 8);
      header = 10;
      if ((length >> 63) != 0) {
        fail(WebSocketFailure::protocol, QStringLiteral("the server sent an invalid frame length"),
             kCloseProtocolError);
        return;
      }
    }
    if (control) {
      if (opcode != kOpClose && opcode != kOpPing && opcode != kOpPong) {
        fail(WebSocketFailure::protocol,
             QStringLiteral("the server sent an unknown control frame (%1)").arg(opcode),
             kCloseProtocolError);
        return;
      }
      // Control frames may come between the fragments of a message, so each must be complete in
      // itself; handling one leaves message_ and messageIsText_ alone.
      if (!fin || length > kMostControlPayload) {
        fail(WebSocketFailure::protocol,
             QStringLiteral("the server sent a fragmented or oversized control frame"),
             kCloseProtocolError);
        return;
      }
    } else {
      if (opcode != kOpContinuation && opcode != kOpText && opcode != kOpBinary) {
        fail(WebSocketFailure::protocol,
             QStringLiteral("the server sent an unknown data frame (%1)").arg(opcode),
             kCloseProtocolError);
        return;
      }
      // messageIsText_ has a value only while a message is unfinished. Its presence is what counts
      // here: a binary message stores false and may still be continued.
      if (opcode == kOpContinuation && !messageIsText_) {
        fail(WebSocketFailure::protocol,
             QStringLiteral("the server continued a message it had not started"),
             kCloseProtocolError);
        return;
      }
      if (opcode != kOpContinuation && messageIsText_) {
        fail(WebSocketFailure::protocol,
             QStringLiteral("the server started a message inside another"), kCloseProtocolError);
        return;
      }
      // Checked before the payload is waited for, so an oversized message is never buffered.
      const auto bound = static_cast<quint64>(options_.maxMessageBytes);
      const auto joined = static_cast<quint64>(message_.size());
      // The length is tested alone first, so that a huge one cannot wrap the sum. With a limit of
      // 1000 and 900 bytes joined, a frame of 100 passes and one of 101 is refused.
      if (length > bound || joined + length > bound) {
        fail(
            WebSocketFailure::messageTooBig,
            QStringLiteral("the server sent a message over %1 bytes").arg(options_.maxMessageBytes),
            kCloseTooBig);
        return;
      }
    }
    // The checks above have made sure that in_ holds at least the header, so the difference is not
    // negative before the cast.
    if (static_cast<quint64>(in_.size() - header) < length) return;
    const QByteArray payload = in_.mid(header, static_cast<qsizetype>(length));
    in_.remove(0, header + static_cast<qsizetype>(length));
    if (!handleFrame(opcode, fin, payload)) return;
  }
}

// Acts on one complete frame whose header readFrames() has checked. False tells it to stop without
// touching the members: the connection is ending or a handler destroyed the client.
bool WebSocketClient::handleFrame(int opcode, bool fin, const QByteArray& payload) {
  const auto alive = alive_;
  switch (opcode) {
    case kOpPing:
      // While closing, the ping goes unanswered, since no frame may follow a close frame.
      if (phase_ == Phase::open) sendFrame(kOpPong, payload);
      return true;
    case kOpPong:
      if (pongHandler_) pongHandler_(payload);
      return *alive;
    case kOpClose: {
      // A close payload is empty or begins with a two-byte code, so a single byte cannot be valid.
      if (payload.size() == 1) {
        fail(WebSocketFailure::protocol, QStringLiteral("the server sent a malformed close frame"),
             kCloseProtocolError);
        return false;
      }
      if (payload.size() >= 2) {
        const auto code = static_cast<quint16>(bigEndian(payload, 0, 2));
        if (!validCloseCode(code) || !isUtf8(payload.mid(2))) {
          fail(WebSocketFailure::protocol, QStringLiteral("the server sent an invalid close frame"),
               kCloseProtocolError);
          return false;
        }
        closeCode_ = code;
      }
      // Answered with the same code (or none), unless this end started the closing; then the
      // connection ends from this side: nothing more is read.
      if (!closeSent_) {
        sendFrame(kOpClose, payload.left(2));
        closeSent_ = true;
      }
      // The phase is set first because disconnectFromHost() may emit disconnected from within the
      // call. onDisconnected() then sees a closing that was agreed, not a lost connection, and
      // finishes it.
      phase_ = Phase::closing;
      in_.clear();
      socket_->disconnectFromHost();
      return false;
    }
    default:
      break;
  }
  // Only the first fragment names the type; continuations keep it.
  if (opcode != kOpContinuation) messageIsText_ = opcode == kOpText;
  message_ += payload;
  if (!fin) return true;
  // message_ and messageIsText_ are reset before the handler runs, because afterwards the client
  // may be gone.
  WebSocketMessage message{*messageIsText_, std::exchange(message_, {})};
  messageIsText_.reset();
  // Checked on the joined message, since a fragment may end in the middle of a character.
  if (message.text && !isUtf8(message.payload)) {
    fail(WebSocketFailure::invalidText, QStringLiteral("the server sent text that is not UTF-8"),
         kCloseInvalidData);
    return false;
  }
  if (phase_ == Phase::open && messageHandler_) messageHandler_(message);
  return *alive;
}

// Writes one unfragmented frame. It looks at the socket's state only, so the phase is for the
// callers to check. True means that the socket took the bytes, not that the server received them.
bool WebSocketClient::sendFrame(int opcode, const QByteArray& payload) {
  if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) return false;
  QByteArray frame;
  // The longest header has 14 bytes: 2 fixed, 8 of extended length and 4 of mask.
  frame.reserve(payload.size() + 14);
  frame.append(static_cast<char>(0x80 | opcode));
  const auto size = static_cast<quint64>(payload.size());
  // The shortest form that fits is used: 125 stays in the second byte, 300 becomes 0xFE 0x01 0x2C,
  // and 65536 needs the eight-byte form.
  if (size < 126) {
    frame.append(static_cast<char>(0x80 | size));
  } else if (size <= 0xFFFF) {
    frame.append(static_cast<char>(0x80 | 126));
    for (int shift = 8; shift >= 0; shift -= 8) frame.append(static_cast<char>(size >> shift));
  } else {
    frame.append(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.append(static_cast<char>(size >> shift));
  }
  // Every frame from a client is masked with a fresh unpredictable key.
  const quint32 maskWord = QRandomGenerator::system()->generate();
  const std::array<char, 4> mask{static_cast<char>(maskWord >> 24),
                                 static_cast<char>(maskWord >> 16),
                                 static_cast<char>(maskWord >> 8), static_cast<char>(maskWord)};
  frame.append(mask.data(), 4);
  const qsizetype start = frame.size();
  frame.append(payload);
  // The four mask bytes repeat over the payload, and the server undoes them with the same XOR.
  // Only the copy inside frame changes.
  for (qsizetype i = 0; i < payload.size(); ++i) frame[start + i] = frame[start + i] ^ mask[i % 4];
  if (socket_->write(frame) != frame.size()) return false;
  // Out now rather than on the event loop's next turn: a latency probe's stopwatch is running,
  // and under load that turn came late. Errors surface through the socket's signals as before.
  socket_->flush();
  return true;
}

bool WebSocketClient::sendText(const QString& text) {
  return phase_ == Phase::open && sendFrame(kOpText, text.toUtf8());
}

bool WebSocketClient::sendBinary(const QByteArray& data) {
  return phase_ == Phase::open && sendFrame(kOpBinary, data);
}

bool WebSocketClient::ping(const QByteArray& payload) {
  // A control frame cannot be split, so a payload over 125 bytes is refused here.
  return phase_ == Phase::open && payload.size() <= kMostControlPayload &&
         sendFrame(kOpPing, payload);
}

// Starts the closing handshake, or joins one under way, and waits for the connection to end; when
// the limit runs out first, abort() ends it.
QCoro::Task<void> WebSocketClient::close(std::chrono::milliseconds limit, quint16 code) {
  if (phase_ == Phase::idle || phase_ == Phase::closed) co_return;
  if (phase_ == Phase::open) {
    QByteArray payload;
    payload.append(static_cast<char>(code >> 8));
    payload.append(static_cast<char>(code & 0xFF));
    // If the frame could not be sent, closeSent_ stays false and a close frame from the server
    // still gets its answer.
    closeSent_ = sendFrame(kOpClose, payload);
    phase_ = Phase::closing;
  } else if (phase_ != Phase::closing) {
    // Still connecting or in the handshake: there is nothing to close politely.
    abort();
    co_return;
  }
  // Held as copies for the same reason as in open(): the client may be gone when the wait ends.
  const auto alive = alive_;
  const AsyncSignal<> closed = closed_;
  const auto ended = co_await closed.waitFor(limit);
  if (*alive && !ended) abort();
}

// Ends the connection at once and drops unsent data. With the signals disconnected
// onDisconnected() will not run, so finishClosed() is called from here. No failure is recorded.
void WebSocketClient::abort() {
  if (phase_ == Phase::closed) return;
  if (socket_) {
    dropSocketSignals();
    socket_->abort();
  }
  finishClosed();
}

// Handles endings that did not come from fail() or abort(), which disconnect the signals first. An
// end while closing is the expected one and records no failure.
void WebSocketClient::onDisconnected() {
  if (phase_ == Phase::closed) return;
  if (phase_ == Phase::connecting || phase_ == Phase::handshaking) {
    fail(WebSocketFailure::handshake,
         QStringLiteral("the connection ended before the WebSocket opened"));
    return;
  }
  if (phase_ == Phase::open) {
    failure_ = WebSocketFailure::connectionLost;
    error_ = QStringLiteral("the connection ended without a closing handshake");
  }
  finishClosed();
}

void WebSocketClient::onSocketError() {
  if (phase_ == Phase::closed || !socket_) return;
  // The end of the connection is handled by onDisconnected.
  if (socket_->error() == QAbstractSocket::RemoteHostClosedError &&
      (phase_ == Phase::open || phase_ == Phase::closing)) {
    return;
  }
  const WebSocketFailure failure = phase_ == Phase::connecting ? WebSocketFailure::connect
                                   : phase_ == Phase::handshaking
                                       ? WebSocketFailure::handshake
                                       : WebSocketFailure::connectionLost;
  fail(failure, socket_->errorString());
}

// Keeps the first failure and its text; later ones do not replace them. A nonzero closeCode is
// sent to the server only if the WebSocket is open and no close frame has gone out yet.
void WebSocketClient::fail(WebSocketFailure failure, const QString& why, quint16 closeCode) {
  if (phase_ == Phase::closed) return;
  if (failure_ == WebSocketFailure::none) {
    failure_ = failure;
    error_ = why;
  }
  if (socket_) {
    // Disconnected before the socket is used below, so that its signals cannot bring control back
    // into onSocketError() or onDisconnected() halfway through.
    dropSocketSignals();
    if (closeCode != 0 && phase_ == Phase::open && !closeSent_) {
      QByteArray payload;
      payload.append(static_cast<char>(closeCode >> 8));
      payload.append(static_cast<char>(closeCode & 0xFF));
      closeSent_ = sendFrame(kOpClose, payload);
    }
    // Sends what is queued (the close frame), then ends the connection.
    if (socket_->state() == QAbstractSocket::ConnectedState) {
      socket_->disconnectFromHost();
    } else {
      socket_->abort();
    }
  }
  finishClosed();
}

// The one place where the phase becomes closed. It is set before the signals and the handler, so a
// call made from within them returns at once.
void WebSocketClient::finishClosed() {
  if (phase_ == Phase::closed) return;
  // Read before the phase is overwritten: the closed handler is only for a WebSocket that had
  // opened, while a failed open() reports through its result.
  const bool wasOpen = phase_ == Phase::open || phase_ == Phase::closing;
  phase_ = Phase::closed;
  in_.clear();
  message_.clear();
  messageIsText_.reset();
  opened_.fire(false);
  closed_.fire();
  if (wasOpen && closedHandler_) {
    // Called once: the handler may not survive its own call.
    const auto handler = std::exchange(closedHandler_, nullptr);
    handler();
  }
}

}  // namespace lanternwick
