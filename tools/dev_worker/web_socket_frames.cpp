/*
 * Builds the WebSocket frames a server sends and takes apart the ones a client sends. Received
 * bytes go in through feed() and come out of next() as whole messages, so a caller feeds once and
 * then calls next() until it gives nothing. After that, failure() tells a wait for more bytes from
 * a broken protocol, which is final.
 */
#include "tools/dev_worker/web_socket_frames.h"

#include <QCryptographicHash>

#include <utility>

namespace lanternwick {

QByteArray webSocketAccept(QByteArrayView key) {
  QCryptographicHash hash(QCryptographicHash::Sha1);
  // The digest runs over the key's base64 text as received, not its decoded bytes, so stray
  // whitespace would change the answer.
  hash.addData(key.trimmed());
  hash.addData(QByteArrayView("258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
  return hash.result().toBase64();
}

QByteArray webSocketFrame(WebSocketOpcode opcode, QByteArrayView payload) {
  QByteArray frame;
  // 10 is the longest header: two fixed bytes and an eight-byte length.
  frame.reserve(payload.size() + 10);
  frame.append(char(0x80 | std::uint8_t(opcode)));
  const auto size = quint64(payload.size());
  // The length takes its shortest form, high byte first: 125 fits in the second byte, while 300
  // becomes 126, 0x01, 0x2C.
  if (size < 126) {
    frame.append(char(size));
  } else if (size <= 0xFFFF) {
    frame.append(char(126));
    frame.append(char(size >> 8));
    frame.append(char(size & 0xFF));
  } else {
    frame.append(char(127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.append(char((size >> shift) & 0xFF));
  }
  frame.append(payload);
  return frame;
}

QByteArray webSocketCloseFrame(quint16 code) {
  const char payload[2] = {char(code >> 8), char(code & 0xFF)};
  return webSocketFrame(WebSocketOpcode::Close, QByteArrayView(payload, 2));
}

void WebSocketFrameReader::feed(QByteArrayView bytes) {
  // Bytes of frames already read are dropped here, once per feed, rather than after each frame, so
  // a batch of small frames costs one move.
  if (consumed_ > 0) {
    buffer_.remove(0, consumed_);
    consumed_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<WebSocketFrameReader::Message> WebSocketFrameReader::next() {
  while (!failure_) {
    const QByteArrayView rest = QByteArrayView(buffer_).sliced(consumed_);
    if (rest.size() < 2) break;
    const auto first = std::uint8_t(rest[0]);
    const auto second = std::uint8_t(rest[1]);
    const bool fin = (first & 0x80) != 0;
    const auto opcode = std::uint8_t(first & 0x0F);
    const bool control = (opcode & 0x08) != 0;
    const bool known = opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA);
    // No extension is negotiated, so the reserved bits stay clear; clients must mask.
    if ((first & 0x70) != 0 || !known || (second & 0x80) == 0) {
      failure_ = kCloseProtocolError;
      break;
    }
    quint64 length = second & 0x7F;
    qsizetype header = 2;
    if (length == 126) {
      if (rest.size() < 4) break;
      length = (quint64(std::uint8_t(rest[2])) << 8) | std::uint8_t(rest[3]);
      header = 4;
    } else if (length == 127) {
      if (rest.size() < 10) break;
      length = 0;
      for (int i = 2; i < 10; ++i) length = (length << 8) | std::uint8_t(rest[i]);
      header = 10;
    }
    if (control && (!fin || length > 125)) {
      failure_ = kCloseProtocolError;
      break;
    }
    const quint64 most = quint64(maxMessageBytes_);
    const quint64 held = control ? 0 : quint64(fragments_.size());
    // Judged from the header alone, before the payload is buffered. Testing length by itself first
    // keeps the sum from wrapping around on a huge 64-bit length.
    if (length > most || held + length > most) {
      failure_ = kCloseTooBig;
      break;
    }
    const qsizetype frameBytes = header + 4 + qsizetype(length);
    if (rest.size() < frameBytes) break;
    const QByteArrayView mask = rest.sliced(header, 4);
    QByteArray payload = rest.sliced(header + 4, qsizetype(length)).toByteArray();
    for (qsizetype i = 0; i < payload.size(); ++i) payload[i] = char(payload[i] ^ mask[i % 4]);
    // Moves only past a complete frame; a partial one is parsed again from its first byte after
    // the next feed.
    consumed_ += frameBytes;

    // A control frame may arrive between fragments, so it leaves the message being joined
    // untouched.
    if (control) return Message{WebSocketOpcode(opcode), std::move(payload)};
    if (opcode == 0x0) {
      if (!fragmentOpcode_) {
        failure_ = kCloseProtocolError;  // a continuation of nothing
        break;
      }
      fragments_.append(payload);
    } else {
      if (fragmentOpcode_) {
        failure_ = kCloseProtocolError;  // a new message inside a fragmented one
        break;
      }
      fragmentOpcode_ = WebSocketOpcode(opcode);
      fragments_ = std::move(payload);
    }
    if (fin) {
      Message message{*fragmentOpcode_, std::exchange(fragments_, {})};
      fragmentOpcode_.reset();
      return message;
    }
  }
  return std::nullopt;
}

}  // namespace lanternwick
