/*
 * Checks the WebSocket framing code from both ends: the bytes it writes as a server and the
 * messages it reads from a client. The write tests compare whole frames, or a header, with literal
 * bytes. The read tests build masked client frames with a helper, cut or join them into pieces,
 * and feed these to one reader per case. After each piece the reader is drained, so a case fixes
 * the messages, their order and the close code left at the end.
 */
#include "tools/dev_worker/web_socket_frames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

// A frame as a client sends it: masked, with the given first byte.
QByteArray clientFrame(quint8 first, const QByteArray& payload, bool masked = true) {
  QByteArray frame(1, char(first));
  const quint8 maskBit = masked ? 0x80 : 0x00;
  // Lengths below 126 fit beside the mask bit. Longer ones put 126 there and follow with two
  // bytes, high byte first: 200 becomes 0x00 0xC8. Payloads above 65535 bytes don't fit this form.
  if (payload.size() < 126) {
    frame.append(char(maskBit | payload.size()));
  } else {
    frame.append(char(maskBit | 126));
    frame.append(char(payload.size() >> 8));
    frame.append(char(payload.size() & 0xFF));
  }
  const QByteArray mask = "\x5a\xa5\x3c\xc3";
  if (masked) frame.append(mask);
  for (qsizetype i = 0; i < payload.size(); ++i) {
    frame.append(masked ? char(payload[i] ^ mask[i % 4]) : payload[i]);
  }
  return frame;
}

TEST(WebSocketFramesTest, AcceptValueIsTheOneOfTheProtocolsExample) {
  EXPECT_EQ(webSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketFramesTest, ServerFramesCarryTheirLengthUnmasked) {
  EXPECT_EQ(webSocketFrame(WebSocketOpcode::Text, "pong"), QByteArray("\x81\x04pong"));
  // 0x03e9 is 1001, sent high byte first.
  EXPECT_EQ(webSocketCloseFrame(kCloseGoingAway), QByteArray("\x88\x02\x03\xe9", 4));
  const QByteArray large(300, 'x');
  // 300 is 0x012c, so the length byte is 126 (0x7e) and two more bytes follow.
  EXPECT_EQ(webSocketFrame(WebSocketOpcode::Binary, large).left(4), QByteArray("\x82\x7e\x01\x2c"));
}

struct ReadCase {
  const char* name;
  std::vector<QByteArray> pieces;  // fed one after another
  std::vector<std::pair<WebSocketOpcode, QByteArray>> messages;
  // Empty when the reader must still be without a failure after the last piece.
  std::optional<quint16> failure;
};

class WebSocketFrameReaderTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(WebSocketFrameReaderTest, ReadsWhatTheClientSent) {
  WebSocketFrameReader reader(1024);
  std::vector<std::pair<WebSocketOpcode, QByteArray>> messages;
  for (const QByteArray& piece : GetParam().pieces) {
    reader.feed(piece);
    while (auto message = reader.next()) messages.emplace_back(message->opcode, message->payload);
  }
  EXPECT_EQ(messages, GetParam().messages);
  EXPECT_EQ(reader.failure(), GetParam().failure);
}

// Opcode 1 makes this a text message. It is ten bytes long: two of header, four of mask, four of
// payload.
const QByteArray kPing = clientFrame(0x81, "ping");

// The split case cuts inside the header and again inside the mask. 0xC1 is a final text frame with
// a reserved bit added, and 0x09 is a ping without the final bit. The 1025-byte case keeps just
// the eight header bytes, while the last one sends two fragments of 600 that each fit in 1024 but
// together make 1200.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebSocketFrameReaderTest,
    ::testing::Values(
        ReadCase{"TwoMessagesInOneRead",
                 {kPing + kPing},
                 {{WebSocketOpcode::Text, "ping"}, {WebSocketOpcode::Text, "ping"}},
                 {}},
        ReadCase{"AMessageInPieces",
                 {kPing.left(1), kPing.mid(1, 3), kPing.mid(4)},
                 {{WebSocketOpcode::Text, "ping"}},
                 {}},
        ReadCase{"SixteenBitLength",
                 {clientFrame(0x82, QByteArray(200, 'b'))},
                 {{WebSocketOpcode::Binary, QByteArray(200, 'b')}},
                 {}},
        // A control frame may come between the fragments of a message.
        ReadCase{"FragmentsJoinedAroundAPing",
                 {clientFrame(0x01, "pi") + clientFrame(0x89, "x") + clientFrame(0x80, "ng")},
                 {{WebSocketOpcode::Ping, "x"}, {WebSocketOpcode::Text, "ping"}},
                 {}},
        ReadCase{"CloseWithItsCode",
                 {clientFrame(0x88, QByteArray("\x03\xe8", 2))},
                 {{WebSocketOpcode::Close, QByteArray("\x03\xe8", 2)}},
                 {}},
        ReadCase{"UnmaskedFrame", {clientFrame(0x81, "ping", false)}, {}, kCloseProtocolError},
        ReadCase{"ReservedBitSet", {clientFrame(0xC1, "ping")}, {}, kCloseProtocolError},
        ReadCase{"UnknownOpcode", {clientFrame(0x83, "ping")}, {}, kCloseProtocolError},
        ReadCase{"FragmentedControlFrame", {clientFrame(0x09, "x")}, {}, kCloseProtocolError},
        ReadCase{"ContinuationOfNothing", {clientFrame(0x80, "ng")}, {}, kCloseProtocolError},
        ReadCase{"NewMessageInsideAFragmentedOne",
                 {clientFrame(0x01, "pi") + clientFrame(0x81, "ping")},
                 {},
                 kCloseProtocolError},
        // Refused on its length alone, before the payload is buffered.
        ReadCase{"MessageOverTheBound",
                 {clientFrame(0x82, QByteArray(1025, 'b')).left(8)},
                 {},
                 kCloseTooBig},
        ReadCase{
            "FragmentsOverTheBound",
            {clientFrame(0x02, QByteArray(600, 'b')) + clientFrame(0x80, QByteArray(600, 'b'))},
            {},
            kCloseTooBig}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lanternwick
