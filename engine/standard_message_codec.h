#pragma once

#include "engine/byte_reader.h"
#include "engine/byte_writer.h"
#include "engine/encodable_value.h"
#include "engine/message_bytes.h"

#include <cstdint>
#include <span>

namespace lanternwick {

// The UI toolkit's standard binary encoding of one value: a type byte, then the value. Numbers
// are little-endian; float64 and the 32/64-bit typed lists are aligned to their element size
// from the start of the message; sizes take 1, 3 or 5 bytes.
class StandardMessageCodec {
 public:
  enum Type : std::uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kFloat64 = 6,
    kString = 7,
    kUint8List = 8,
    kInt32List = 9,
    kInt64List = 10,
    kFloat64List = 11,
    kList = 12,
    kMap = 13,
    kFloat32List = 14,
  };

  // Lists and maps nested deeper than this are refused when decoding, so that hostile input
  // cannot exhaust the stack.
  static constexpr int kMaxNesting = 256;

  static MessageBytes encodeMessage(const EncodableValue& value);
  // Decodes a whole message: exactly one value and nothing after it. Throws CodecError.
  static EncodableValue decodeMessage(std::span<const std::uint8_t> message);

  static void writeValue(ByteWriter& writer, const EncodableValue& value);
  // Reads one value at the reader's position. Throws CodecError.
  static EncodableValue readValue(ByteReader& reader);

 private:
  // `reserveBudget`: bytes that lists may still reserve up front during this read.
  static EncodableValue readValue(ByteReader& reader, int depth, std::size_t& reserveBudget);
};

}  // namespace lanternwick
