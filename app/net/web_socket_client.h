#pragma once

#include "app/core/async_signal.h"

#include <QByteArray>
#include <QCoroTask>
#include <QMetaObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;
class QThread;

namespace lanternwick {

// Why a WebSocket did not open, or how it ended.
enum class WebSocketFailure {
  none,            // open, or closed by a closing handshake
  badAddress,      // not a ws:// or wss:// address with a host
  connect,         // the TCP or TLS connection failed
  handshake,       // the server did not accept the opening handshake as it must
  timeout,         // not open within the time limit
  protocol,        // the server broke the framing rules
  messageTooBig,   // a message over the size bound
  invalidText,     // a text message that is not UTF-8
  connectionLost,  // the connection ended without a closing handshake
};

// One message from the server, whole (fragments joined).
struct WebSocketMessage {
  bool text = true;
  QByteArray payload;  // UTF-8 for text
};

// A WebSocket client (RFC 6455) over Qt's TCP socket, or its TLS socket for wss://: the opening
// handshake with its key check, masked frames from this end, text, binary, ping, pong and close,
// fragmented messages joined up to a size bound. No extension or subprotocol is offered, so a
// server that answers with one is refused. Lives on one thread with an event loop, for one
// connection. Handlers may close or abort the client but not destroy it.
class WebSocketClient {
 public:
  struct Options {
    // The largest message (all its fragments) accepted; a larger one ends the connection.
    std::int64_t maxMessageBytes = 1024 * 1024;
  };

  WebSocketClient();
  explicit WebSocketClient(Options options);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // Called for each whole message.
  void onMessage(std::function<void(const WebSocketMessage&)> handler);
  // Called for each pong (the answer to `ping`, or one the server sent unasked).
  void onPong(std::function<void(const QByteArray&)> handler);
  // Called once when the open connection ends, however it ends (see failure()).
  void onClosed(std::function<void()> handler);

  // Connects and performs the opening handshake; true once open. False when the address is not
  // a WebSocket address, the connection or the handshake failed, or it was not open within the
  // limit (failure() and errorString() say which). Once per client.
  QCoro::Task<bool> open(QUrl address, std::chrono::milliseconds limit);

  bool isOpen() const;
  // Each sends one whole frame; false when the client is not open or the socket refused it.
  bool sendText(const QString& text);
  bool sendBinary(const QByteArray& data);
  // At most 125 bytes of payload.
  bool ping(const QByteArray& payload = {});

  // The closing handshake: sends a close frame and waits for the server's, then for the end of
  // the connection; aborts the connection when the limit passes first. Never fails.
  QCoro::Task<void> close(std::chrono::milliseconds limit, quint16 code = 1000);
  // Drops the connection at once.
  void abort();

  WebSocketFailure failure() const { return failure_; }
  // What went wrong, for logs; empty while nothing did.
  QString errorString() const { return error_; }
  // The status code of the server's close frame, when it sent one with a code.
  std::optional<quint16> closeCode() const { return closeCode_; }
  // The connection's socket descriptor while open, else -1.
  qintptr socketDescriptor() const;

  // Hands the connection to `thread`'s event loop: from then on the client is used, and its
  // handlers run, on that thread only. Call on the thread the client lives on, while no wait of
  // open() or close() runs.
  void moveToThread(QThread* thread);

 private:
  enum class Phase { idle, connecting, handshaking, open, closing, closed };

  void sendHandshake();
  void onReadyRead();
  void onDisconnected();
  void onSocketError();
  bool readHandshake();
  void readFrames();
  bool handleFrame(int opcode, bool fin, const QByteArray& payload);
  bool sendFrame(int opcode, const QByteArray& payload);
  void fail(WebSocketFailure failure, const QString& why, quint16 closeCode = 0);
  void finishClosed();
  void dropSocketSignals();

  Options options_;
  Phase phase_ = Phase::idle;
  std::unique_ptr<QTcpSocket> socket_;
  std::vector<QMetaObject::Connection> socketSignals_;
  QUrl address_;
  QByteArray key_;
  QByteArray in_;
  // The message being joined from fragments, and whether it is text.
  std::optional<bool> messageIsText_;
  QByteArray message_;
  bool closeSent_ = false;
  WebSocketFailure failure_ = WebSocketFailure::none;
  QString error_;
  std::optional<quint16> closeCode_;
  AsyncSignal<bool> opened_;
  AsyncSignal<> closed_;
  std::function<void(const WebSocketMessage&)> messageHandler_;
  std::function<void(const QByteArray&)> pongHandler_;
  std::function<void()> closedHandler_;
  // False once destroyed: what resumes or returns after a handler or a wait checks it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lanternwick
