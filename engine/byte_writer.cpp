/*
 * Builds a message by appending to one growing buffer, in the format ByteReader decodes.
 * Multi-byte numbers go through writeLittleEndian, with signed and floating values first turned
 * into unsigned bit patterns. Padding depends on the buffer's current length, so values must be
 * written in message order.
 */
#include "engine/byte_writer.h"

#include "engine/codec_error.h"

#include <bit>
#include <limits>

namespace lanternwick {

void ByteWriter::writeBytes(std::span<const std::uint8_t> data) {
  bytes_.insert(bytes_.end(), data.begin(), data.end());
}

void ByteWriter::writeLittleEndian(std::uint64_t value, int byteCount) {
  for (int i = 0; i < byteCount; ++i) {
    // The cast keeps the low 8 bits of the shifted value: 0x1234 in two bytes becomes 0x34, 0x12.
    bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

void ByteWriter::writeUint16(std::uint16_t value) {
  writeLittleEndian(value, 2);
}
void ByteWriter::writeUint32(std::uint32_t value) {
  writeLittleEndian(value, 4);
}

void ByteWriter::writeInt32(std::int32_t value) {
  writeLittleEndian(static_cast<std::uint32_t>(value), 4);
}

void ByteWriter::writeInt64(std::int64_t value) {
  writeLittleEndian(static_cast<std::uint64_t>(value), 8);
}

void ByteWriter::writeFloat32(float value) {
  writeLittleEndian(std::bit_cast<std::uint32_t>(value), 4);
}

void ByteWriter::writeFloat64(double value) {
  writeLittleEndian(std::bit_cast<std::uint64_t>(value), 8);
}

void ByteWriter::writeSize(std::size_t size) {
  // 254 and 255 are markers, so a size of 254 already needs the longer form: 254, 254, 0. A size
  // of 300 becomes 254, 44, 1.
  if (size < 254) {
    writeByte(static_cast<std::uint8_t>(size));
  } else if (size <= std::numeric_limits<std::uint16_t>::max()) {
    writeByte(254);
    writeUint16(static_cast<std::uint16_t>(size));
  } else if (size <= std::numeric_limits<std::uint32_t>::max()) {
    writeByte(255);
    writeUint32(static_cast<std::uint32_t>(size));
  } else {
    throw CodecError("value too large to encode: more than 4294967295 elements");
  }
}

// From length 5, alignment 8 adds three zeros; a length that is already a multiple adds none. The
// alignment must not be zero.
void ByteWriter::alignTo(std::size_t alignment) {
  while (bytes_.size() % alignment != 0) bytes_.push_back(0);
}

}  // namespace lanternwick
