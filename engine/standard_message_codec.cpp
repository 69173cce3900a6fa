/*
 * Converts an EncodableValue to bytes and back, each value being a type byte followed by its
 * payload, with lists and maps recursing into their elements. writeValue and readValue must agree
 * case by case, including the padding before doubles and number lists. Reading does not rely on
 * the counts in the message: they are checked against the bytes left, nesting is limited, and
 * memory reserved for lists comes from one shared budget. Input that breaks these rules ends in a
 * CodecError.
 */
#include "engine/standard_message_codec.h"

#include "engine/codec_error.h"

#include <algorithm>
#include <string>
#include <type_traits>

namespace lanternwick {

namespace {

// Writes the type, the number of elements (not bytes), padding to the element size and then the
// elements. readNumberList has to take the same steps in the same order.
template <typename T>
void writeNumberList(ByteWriter& writer, std::uint8_t type, const std::vector<T>& list) {
  writer.writeByte(type);
  writer.writeSize(list.size());
  writer.alignTo(sizeof(T));
  for (const T element : list) {
    if constexpr (std::is_same_v<T, std::int32_t>) writer.writeInt32(element);
    if constexpr (std::is_same_v<T, std::int64_t>) writer.writeInt64(element);
    if constexpr (std::is_same_v<T, float>) writer.writeFloat32(element);
    if constexpr (std::is_same_v<T, double>) writer.writeFloat64(element);
  }
}

template <typename T>
std::vector<T> readNumberList(ByteReader& reader) {
  const std::size_t count = reader.readSize();
  // Padding is skipped before the check, so that remaining() covers element bytes alone. With 20
  // bytes left, a list of doubles may claim at most 20 / 8 = 2 elements. Dividing the bytes left,
  // instead of multiplying the count, cannot overflow.
  reader.alignTo(sizeof(T));
  // Checked before allocating, so a forged count cannot ask for gigabytes.
  if (count > reader.remaining() / sizeof(T)) {
    throw CodecError("typed list of " + std::to_string(count) + " elements is longer than the " +
                     std::to_string(reader.remaining()) + " bytes left");
  }
  std::vector<T> list;
  list.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if constexpr (std::is_same_v<T, std::int32_t>) list.push_back(reader.readInt32());
    if constexpr (std::is_same_v<T, std::int64_t>) list.push_back(reader.readInt64());
    if constexpr (std::is_same_v<T, float>) list.push_back(reader.readFloat32());
    if constexpr (std::is_same_v<T, double>) list.push_back(reader.readFloat64());
  }
  return list;
}

// Every element takes at least one byte, so a count beyond the bytes left is a lie.
std::size_t readElementCount(ByteReader& reader, std::size_t minimumBytesEach) {
  const std::size_t count = reader.readSize();
  // The minimum is 1 byte for a list element and 2 for a map entry, its key and its value. With 7
  // bytes left, a map may claim at most 3 entries. Passing shows only that the count is possible;
  // the elements may still turn out to be too long.
  if (count > reader.remaining() / minimumBytesEach) {
    throw CodecError("collection of " + std::to_string(count) + " elements is longer than the " +
                     std::to_string(reader.remaining()) + " bytes left");
  }
  return count;
}

}  // namespace

MessageBytes StandardMessageCodec::encodeMessage(const EncodableValue& value) {
  ByteWriter writer;
  writeValue(writer, value);
  return writer.take();
}

EncodableValue StandardMessageCodec::decodeMessage(std::span<const std::uint8_t> message) {
  ByteReader reader(message);
  EncodableValue value = readValue(reader);
  // readValue stops after one value, so surplus bytes would go unnoticed without this check. A
  // null followed by one more byte is refused.
  if (!reader.atEnd()) {
    throw CodecError("message has " + std::to_string(reader.remaining()) +
                     " bytes after its value");
  }
  return value;
}

void StandardMessageCodec::writeValue(ByteWriter& writer, const EncodableValue& value) {
  std::visit(
      [&writer](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          writer.writeByte(kNull);
        } else if constexpr (std::is_same_v<T, bool>) {
          writer.writeByte(v ? kTrue : kFalse);
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          writer.writeByte(kInt32);
          writer.writeInt32(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          writer.writeByte(kInt64);
          writer.writeInt64(v);
        } else if constexpr (std::is_same_v<T, double>) {
          writer.writeByte(kFloat64);
          // The padding comes after the type byte, and the reader skips it at the same point.
          writer.alignTo(8);
          writer.writeFloat64(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          writer.writeByte(kString);
          // The length counts bytes, not characters: "é" in UTF-8 counts as 2.
          writer.writeSize(v.size());
          writer.writeBytes(std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()));
        } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
          writer.writeByte(kUint8List);
          writer.writeSize(v.size());
          writer.writeBytes(v);
        } else if constexpr (std::is_same_v<T, std::vector<std::int32_t>>) {
          writeNumberList(writer, kInt32List, v);
        } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
          writeNumberList(writer, kInt64List, v);
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          writeNumberList(writer, kFloat32List, v);
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          writeNumberList(writer, kFloat64List, v);
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          writer.writeByte(kList);
          writer.writeSize(v.size());
          for (const auto& element : v) writeValue(writer, element);
        } else {
          // An alternative added to the variant without a branch of its own stops the build here,
          // instead of being written as a map.
          static_assert(std::is_same_v<T, EncodableMap>);
          writer.writeByte(kMap);
          // Counts entries, not values: a map of 2 entries writes the size 2 and then 4 values,
          // key before element.
          writer.writeSize(v.size());
          for (const auto& [key, element] : v) {
            writeValue(writer, key);
            writeValue(writer, element);
          }
        }
      },
      value.variant());
}

EncodableValue StandardMessageCodec::readValue(ByteReader& reader) {
  // Passed on by reference, so that all lists of this read, however nested, draw on the same
  // budget.
  std::size_t reserveBudget = reader.remaining();
  return readValue(reader, 0, reserveBudget);
}

EncodableValue StandardMessageCodec::readValue(ByteReader& reader, int depth,
                                               std::size_t& reserveBudget) {
  // Taken before the type byte is read, so that the error for an unknown type names that byte's
  // own position.
  const std::size_t typeAt = reader.position();
  const std::uint8_t type = reader.readByte();
  switch (type) {
    case kNull:
      return EncodableValue();
    case kTrue:
      return EncodableValue(true);
    case kFalse:
      return EncodableValue(false);
    case kInt32:
      return EncodableValue(reader.readInt32());
    case kInt64:
      return EncodableValue(reader.readInt64());
    case kFloat64:
      reader.alignTo(8);
      return EncodableValue(reader.readFloat64());
    case kString: {
      const auto bytes = reader.readBytes(reader.readSize());
      return EncodableValue(std::string(bytes.begin(), bytes.end()));
    }
    case kUint8List: {
      const auto bytes = reader.readBytes(reader.readSize());
      return EncodableValue(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    case kInt32List:
      return EncodableValue(readNumberList<std::int32_t>(reader));
    case kInt64List:
      return EncodableValue(readNumberList<std::int64_t>(reader));
    case kFloat32List:
      return EncodableValue(readNumberList<float>(reader));
    case kFloat64List:
      return EncodableValue(readNumberList<double>(reader));
    case kList:
    case kMap: {
      // The outermost value has depth 0, so exactly kMaxNesting containers may sit inside one
      // another, and plain values may still appear within the innermost. Without a limit, a short
      // message of nested lists could exhaust the stack through recursion.
      if (depth >= kMaxNesting) {
        throw CodecError("lists and maps nested deeper than " + std::to_string(kMaxNesting));
      }
      if (type == kList) {
        const std::size_t count = readElementCount(reader, 1);
        EncodableList list;
        // Every element takes at least one byte of the message but many more in memory: the
        // lists of one read reserve together no more bytes than the message had left, or nested
        // lists that each claim every byte left would reserve gigabytes before the message ends.
        const std::size_t reserved = std::min(count, reserveBudget / sizeof(EncodableValue));
        // If an EncodableValue took 40 bytes and the budget were 1000, a list claiming 900
        // elements would reserve 1000 / 40 = 25 slots and leave nothing for the lists inside it.
        reserveBudget -= reserved * sizeof(EncodableValue);
        list.reserve(reserved);
        // Runs to the full count, not to the reserved number; past the reservation the list grows
        // only as elements are really read.
        for (std::size_t i = 0; i < count; ++i) {
          list.push_back(readValue(reader, depth + 1, reserveBudget));
        }
        return EncodableValue(std::move(list));
      }
      const std::size_t count = readElementCount(reader, 2);
      EncodableMap map;
      for (std::size_t i = 0; i < count; ++i) {
        // The key is read in a statement of its own, because the order in which arguments of one
        // call are evaluated is unspecified and the element might otherwise be read first.
        EncodableValue key = readValue(reader, depth + 1, reserveBudget);
        // A repeated key keeps its last value, as the toolkit's own decoder does.
        map.insert_or_assign(std::move(key), readValue(reader, depth + 1, reserveBudget));
      }
      return EncodableValue(std::move(map));
    }
    default:
      throw CodecError("unknown value type " + std::to_string(type) + " at byte " +
                       std::to_string(typeAt));
  }
}

}  // namespace lanternwick
