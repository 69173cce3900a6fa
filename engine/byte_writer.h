#pragma once

#include "engine/message_bytes.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace lanternwick {

// Appends little-endian numbers, sizes and padding to a message. Alignment is relative to the
// start of the message, as the standard codec defines it.
class ByteWriter {
 public:
  void writeByte(std::uint8_t byte) { bytes_.push_back(byte); }
  void writeBytes(std::span<const std::uint8_t> data);
  void writeUint16(std::uint16_t value);
  void writeUint32(std::uint32_t value);
  void writeInt32(std::int32_t value);
  void writeInt64(std::int64_t value);
  void writeFloat32(float value);
  void writeFloat64(double value);
  // 1 byte below 254; 254 + uint16; 255 + uint32. Throws CodecError beyond 32 bits.
  void writeSize(std::size_t size);
  // Pads with zero bytes up to the next multiple of `alignment`.
  void alignTo(std::size_t alignment);

  const MessageBytes& bytes() const { return bytes_; }
  MessageBytes take() { return std::move(bytes_); }

 private:
  void writeLittleEndian(std::uint64_t value, int byteCount);

  MessageBytes bytes_;
};

}  // namespace lanternwick
