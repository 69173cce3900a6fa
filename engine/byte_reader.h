#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lanternwick {

// Reads little-endian numbers, sizes and padding from a message. Every read checks the bytes
// that are left first and throws CodecError when the message ends too early.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint8_t readByte();
  std::uint16_t readUint16();
  std::uint32_t readUint32();
  std::int32_t readInt32();
  std::int64_t readInt64();
  float readFloat32();
  double readFloat64();
  // The inverse of ByteWriter::writeSize (a longer form than needed is accepted).
  std::uint32_t readSize();
  std::span<const std::uint8_t> readBytes(std::size_t count);
  // Skips the padding up to the next multiple of `alignment`.
  void alignTo(std::size_t alignment);

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return data_.size() - position_; }
  bool atEnd() const { return position_ == data_.size(); }

 private:
  void require(std::size_t count) const;
  std::uint64_t readLittleEndian(int byteCount);

  std::span<const std::uint8_t> data_;
  std::size_t position_ = 0;
};

}  // namespace lanternwick
