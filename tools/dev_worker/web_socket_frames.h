#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

namespace lanternwick {

// The value of "Sec-WebSocket-Accept" for a client's "Sec-WebSocket-Key".
QByteArray webSocketAccept(QByteArrayView key);

enum class WebSocketOpcode : std::uint8_t {
  Continuation = 0x0,
  Text = 0x1,
  Binary = 0x2,
  Close = 0x8,
  Ping = 0x9,
  Pong = 0xA,
};

// One frame as a server sends it (never masked).
QByteArray webSocketFrame(WebSocketOpcode opcode, QByteArrayView payload);
// A close frame carrying `code` (and no reason).
QByteArray webSocketCloseFrame(quint16 code);

inline constexpr quint16 kCloseNormal = 1000;
inline constexpr quint16 kCloseGoingAway = 1001;
inline constexpr quint16 kCloseProtocolError = 1002;
inline constexpr quint16 kCloseTooBig = 1009;

// Reads the frames a client sends, as they arrive, and joins fragmented messages. Client frames
// must be masked; anything else the protocol forbids ends the reading with the close code to
// send back.
class WebSocketFrameReader {
 public:
  explicit WebSocketFrameReader(qsizetype maxMessageBytes) : maxMessageBytes_(maxMessageBytes) {}

  struct Message {
    WebSocketOpcode opcode;  // Text, Binary, Close, Ping or Pong; never Continuation
    QByteArray payload;
  };

  // Appends received bytes.
  void feed(QByteArrayView bytes);
  // The next complete message, or nothing until more bytes arrive (or after failure()).
  std::optional<Message> next();
  // The close code to answer with once the client broke the protocol.
  std::optional<quint16> failure() const { return failure_; }

 private:
  qsizetype maxMessageBytes_;
  QByteArray buffer_;
  qsizetype consumed_ = 0;
  std::optional<WebSocketOpcode> fragmentOpcode_;
  QByteArray fragments_;
  std::optional<quint16> failure_;
};

}  // namespace lanternwick
