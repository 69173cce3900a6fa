/*
 * Decodes a message front to back through one cursor, position_, over bytes it does not own. The
 * fixed-width reads all go through readLittleEndian, and each read or skip calls require before it
 * touches data or moves the cursor.
 */
#include "engine/byte_reader.h"

#include "engine/codec_error.h"

#include <bit>
#include <string>

namespace lanternwick {

// Comparing with what remains, rather than adding count to position_, keeps a huge count from
// overflowing.
void ByteReader::require(std::size_t count) const {
  if (count > remaining()) {
    throw CodecError("message ends early: " + std::to_string(count) + " more bytes needed at " +
                     std::to_string(position_) + ", " + std::to_string(remaining()) + " left");
  }
}

std::uint64_t ByteReader::readLittleEndian(int byteCount) {
  require(static_cast<std::size_t>(byteCount));
  std::uint64_t value = 0;
  for (int i = 0; i < byteCount; ++i) {
    // The byte is widened before the shift so that high bytes are not lost. Bytes 0x34 0x12 give
    // 0x34 | 0x12 << 8 = 0x1234.
    value |= static_cast<std::uint64_t>(data_[position_ + static_cast<std::size_t>(i)]) << (8 * i);
  }
  position_ += static_cast<std::size_t>(byteCount);
  return value;
}

std::uint8_t ByteReader::readByte() {
  return static_cast<std::uint8_t>(readLittleEndian(1));
}

std::uint16_t ByteReader::readUint16() {
  return static_cast<std::uint16_t>(readLittleEndian(2));
}

std::uint32_t ByteReader::readUint32() {
  return static_cast<std::uint32_t>(readLittleEndian(4));
}

std::int32_t ByteReader::readInt32() {
  return static_cast<std::int32_t>(readUint32());
}

std::int64_t ByteReader::readInt64() {
  return static_cast<std::int64_t>(readLittleEndian(8));
}

float ByteReader::readFloat32() {
  return std::bit_cast<float>(readUint32());
}

double ByteReader::readFloat64() {
  return std::bit_cast<double>(readLittleEndian(8));
}

std::uint32_t ByteReader::readSize() {
  const std::uint8_t first = readByte();
  // Values up to 253 stand for themselves; 254 and 255 announce a wider number. Bytes 254, 44, 1
  // give 300.
  if (first < 254) return first;
  if (first == 254) return readUint16();
  return readUint32();
}

std::span<const std::uint8_t> ByteReader::readBytes(std::size_t count) {
  require(count);
  // This is a view, not a copy, so it must not outlive the message's bytes.
  const auto bytes = data_.subspan(position_, count);
  position_ += count;
  return bytes;
}

void ByteReader::alignTo(std::size_t alignment) {
  // At position 5 with alignment 8 this is 3; at position 8 the outer remainder turns 8 into 0.
  // The alignment must not be zero.
  const std::size_t padding = (alignment - position_ % alignment) % alignment;
  require(padding);
  position_ += padding;
}

}  // namespace lanternwick
