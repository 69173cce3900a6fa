/*
 * Pins the binary message format byte for byte and checks that the decoder refuses what does not
 * fit it. One table of values and their bytes serves both the encoding and the decoding test, so
 * the two directions are held to the same format. The other tests mostly feed the decoder bytes
 * built by hand or at random, and bad input has to end in CodecError and nothing else. When built
 * with AddressSanitizer, one test also measures peak heap use through the sanitizer's allocation
 * hooks.
 */
#include "engine/standard_message_codec.h"
#include "engine/codec_error.h"
#include "hex.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime's allocator interface.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                              void (*onFree)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
}
#endif

#include <atomic>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace lanternwick::test {
namespace {

struct CodecCase {
  const char* name;
  EncodableValue value;
  // The complete message, padding included, since alignment depends on the offset from its first
  // byte.
  MessageBytes bytes;
};

std::string text(std::size_t length) {
  return std::string(length, 'x');
}

// Padding is worked out from the offset in the whole message. In {"a", 1.0} the double's type byte
// is at offset 5, so two zero bytes bring the double to 8; with "ab" the type byte is at 6 and one
// zero is enough. After the string of 254 the type byte is at 6 + 254 = 260, and three zeros bring
// the double to 264. Where hex has a count and a byte, the listed bytes are followed by that many
// copies of the byte.
std::vector<CodecCase> codecCases() {
  return {
      {"null", EncodableValue(), hex("00")},
      {"true", EncodableValue(true), hex("01")},
      {"false", EncodableValue(false), hex("02")},
      {"int32 negative", EncodableValue(std::int32_t{-2}), hex("03 fe ff ff ff")},
      {"int32 max", EncodableValue(std::numeric_limits<std::int32_t>::max()),
       hex("03 ff ff ff 7f")},
      {"int64 little-endian", EncodableValue(std::int64_t{0x0102030405060708}),
       hex("04 08 07 06 05 04 03 02 01")},
      {"int64 min", EncodableValue(std::numeric_limits<std::int64_t>::min()),
       hex("04 00 00 00 00 00 00 00 80")},
      // The double starts at offset 8: seven bytes of padding after the type byte.
      {"float64 aligned", EncodableValue(1.0),
       hex("06 00 00 00 00 00 00 00 00 00 00 00 00 00 f0 3f")},
      {"empty string", EncodableValue(""), hex("07 00")},
      {"ascii string", EncodableValue("hello"), hex("07 05 68 65 6c 6c 6f")},
      {"utf-8 string counts bytes", EncodableValue("\xc3\xa9\xe2\x82\xac"),
       hex("07 05 c3 a9 e2 82 ac")},
      {"uint8 list", EncodableValue(std::vector<std::uint8_t>{0, 255}), hex("08 02 00 ff")},
      {"int32 list aligned to 4", EncodableValue(std::vector<std::int32_t>{1, -1}),
       hex("09 02 00 00 01 00 00 00 ff ff ff ff")},
      {"int64 list aligned to 8", EncodableValue(std::vector<std::int64_t>{1}),
       hex("0a 01 00 00 00 00 00 00 01 00 00 00 00 00 00 00")},
      {"float32 list aligned to 4", EncodableValue(std::vector<float>{1.0F, -2.0F}),
       hex("0e 02 00 00 00 00 80 3f 00 00 00 c0")},
      {"float64 list aligned to 8", EncodableValue(std::vector<double>{1.0}),
       hex("0b 01 00 00 00 00 00 00 00 00 00 00 00 00 f0 3f")},
      // After a string of odd length the padding changes with the position in the message.
      {"float64 after odd string", EncodableValue(EncodableList{"a", 1.0}),
       hex("0c 02 07 01 61 06 00 00 00 00 00 00 00 00 f0 3f")},
      {"float64 after even string", EncodableValue(EncodableList{"ab", 1.0}),
       hex("0c 02 07 02 61 62 06 00 00 00 00 00 00 00 f0 3f")},
      {"int32 list after odd string",
       EncodableValue(EncodableList{"abc", std::vector<std::int32_t>{7}}),
       hex("0c 02 07 03 61 62 63 09 01 00 00 00 07 00 00 00")},
      {"int64 list after odd string",
       EncodableValue(EncodableList{"a", std::vector<std::int64_t>{-1}}),
       hex("0c 02 07 01 61 0a 01 00 ff ff ff ff ff ff ff ff")},
      {"float32 list after odd string",
       EncodableValue(EncodableList{"a", std::vector<float>{1.0F}}),
       hex("0c 02 07 01 61 0e 01 00 00 00 80 3f")},
      {"float64 list after odd string",
       EncodableValue(EncodableList{"a", std::vector<double>{2.0}}),
       hex("0c 02 07 01 61 0b 01 00 00 00 00 00 00 00 00 40")},
      {"map with string keys", EncodableValue(EncodableMap{{"a", 1}, {"b", true}}),
       hex("0d 02 07 01 61 03 01 00 00 00 07 01 62 01")},
      {"map with an integer key", EncodableValue(EncodableMap{{1, EncodableValue()}}),
       hex("0d 01 03 01 00 00 00 00")},
      // The inner value spelled out: `EncodableList{EncodableList{}}` is a copy under clang.
      {"nested empty list", EncodableValue(EncodableList{EncodableValue(EncodableList{})}),
       hex("0c 01 0c 00")},
      // Sizes: one byte up to 253, then 254 + uint16, then 255 + uint32.
      {"string of 253", EncodableValue(text(253)), hex("07 fd", 253, 'x')},
      {"string of 254", EncodableValue(text(254)), hex("07 fe fe 00", 254, 'x')},
      {"string of 65535", EncodableValue(text(65535)), hex("07 fe ff ff", 65535, 'x')},
      {"string of 65536", EncodableValue(text(65536)), hex("07 ff 00 00 01 00", 65536, 'x')},
      {"uint8 list of 254", EncodableValue(std::vector<std::uint8_t>(254, 9)),
       hex("08 fe fe 00", 254, 9)},
      {"list of 254 nulls", EncodableValue(EncodableList(254)), hex("0c fe fe 00", 254, 0)},
      {"float64 after a string of 254", EncodableValue(EncodableList{text(254), 1.0}),
       hex("0c 02 07 fe fe 00", 254, 'x', "06 00 00 00 00 00 00 00 00 00 f0 3f")},
  };
}

TEST(StandardMessageCodec, EncodesEachValueToItsExactBytes) {
  for (const auto& c : codecCases()) {
    EXPECT_EQ(StandardMessageCodec::encodeMessage(c.value), c.bytes) << c.name;
  }
}

TEST(StandardMessageCodec, DecodesTheExactBytesBackToTheValue) {
  for (const auto& c : codecCases()) {
    EXPECT_EQ(StandardMessageCodec::decodeMessage(c.bytes), c.value) << c.name;
  }
}

TEST(StandardMessageCodec, AcceptsALongerSizeFormThanNeeded) {
  // The length 1 is written as fe and the uint16 01 00, where the encoder would write the single
  // byte 01. Decoding a message and encoding it again therefore need not give the same bytes.
  EXPECT_EQ(StandardMessageCodec::decodeMessage(hex("07 fe 01 00 61")), EncodableValue("a"));
}

TEST(StandardMessageCodec, RepeatedMapKeyKeepsTheLastValue) {
  // The message claims two entries, both with the key "a" (07 01 61): first true (01), then false
  // (02). The later one replaces the earlier, so one entry is left.
  const auto decoded = StandardMessageCodec::decodeMessage(hex("0d 02 07 01 61 01 07 01 61 02"));
  EXPECT_EQ(decoded, EncodableValue(EncodableMap{{"a", false}}));
}

// A map key that is a map nested `depth` deep, its innermost key `leaf`.
EncodableValue nestedMapKey(int depth, std::int32_t leaf) {
  EncodableValue key(leaf);
  // Each turn makes the key built so far the only key of a new map, so the leaf ends up at the
  // very bottom.
  for (int i = 0; i < depth; ++i) key = EncodableValue(EncodableMap{{std::move(key), true}});
  return key;
}

// Two keys nested 200 deep, the same but for their innermost key: about 2 KB of message. Comparing
// them once took time doubling with every level (a 2 KB message ran for minutes); compared in
// linear time the message decodes at once.
TEST(StandardMessageCodec, DeeplyNestedMapKeysCompareInLinearTime) {
  // The two differ in nothing but the leaf, so a comparison has to go down all 200 levels before
  // it can decide.
  const EncodableValue low = nestedMapKey(200, 1);
  const EncodableValue high = nestedMapKey(200, 2);
  EXPECT_TRUE(low < high);
  EXPECT_FALSE(high < low);
  // Built separately but equal, so neither is less than the other; a map therefore treats them as
  // one key.
  EXPECT_FALSE(low < nestedMapKey(200, 1));
  // Given out of order and with low's key twice: the map must sort low first and hold two entries,
  // not three.
  const EncodableValue message(EncodableMap{{high, "b"}, {low, "a"}, {nestedMapKey(200, 1), "c"}});
  const MessageBytes bytes = StandardMessageCodec::encodeMessage(message);
  // A level costs three bytes (type, count and the value true) and the leaf five, so a key takes
  // 605 bytes. Two keys, their one-letter values and the outer header come to 1218.
  EXPECT_LT(bytes.size(), 2500U);
  const EncodableValue decoded = StandardMessageCodec::decodeMessage(bytes);
  const auto* map = decoded.getIf<EncodableMap>();
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->size(), 2U);
  EXPECT_EQ(map->begin()->first, low);
  EXPECT_EQ(map->begin()->second, EncodableValue("a"));  // the first of two equal keys stays
  // Lists nested as deep order the same way.
  EncodableValue listLow(1);
  EncodableValue listHigh(2);
  // The nested list is the first element, so the order is settled at the leaf and not by the zeros
  // behind it.
  for (int i = 0; i < 200; ++i) {
    listLow = EncodableValue(EncodableList{std::move(listLow), 0});
    listHigh = EncodableValue(EncodableList{std::move(listHigh), 0});
  }
  EXPECT_TRUE(listLow < listHigh);
  EXPECT_FALSE(listHigh < listLow);
}

struct MalformedCase {
  const char* name;
  MessageBytes bytes;
};

// Each level is a list of one element, and the innermost element is null: depth 2 gives 0c 01 0c
// 01 00.
MessageBytes nestedLists(int depth) {
  MessageBytes bytes;
  for (int i = 0; i < depth; ++i) {
    bytes.push_back(0x0c);
    bytes.push_back(0x01);
  }
  bytes.push_back(0x00);
  return bytes;
}

TEST(StandardMessageCodec, MalformedOrTruncatedMessagesDecodeToAnError) {
  // Most cases promise more than they hold: "09 02 00 00 01 00 00 00" announces two int32 values
  // and carries one. Others hold too much, since a message is exactly one value and anything
  // behind it is an error.
  const std::vector<MalformedCase> cases = {
      {"empty", hex("")},
      {"retired large-integer type", hex("05 02 31 30")},
      {"unknown type", hex("0f")},
      {"unknown type 255", hex("ff")},
      {"int32 cut short", hex("03 01 00 00")},
      {"int64 cut short", hex("04 01 02 03 04 05 06 07")},
      {"float64 padding cut short", hex("06 00 00")},
      {"float64 value cut short", hex("06 00 00 00 00 00 00 00 00 00")},
      {"string longer than the message", hex("07 02 61")},
      {"16-bit size cut short", hex("07 fe 05")},
      {"32-bit size cut short", hex("07 ff ff ff")},
      {"string claiming 4 GiB", hex("07 ff ff ff ff ff")},
      {"uint8 list cut short", hex("08 05 01 02")},
      {"int32 list cut short", hex("09 02 00 00 01 00 00 00")},
      {"int64 list with a huge count", hex("0a ff ff ff ff ff 00 00 00 00 00 00 00 00 00 00")},
      {"float32 list cut short", hex("0e 01 00 00 00 00 80")},
      {"float64 list without data", hex("0b 01 00 00 00 00 00 00")},
      {"list cut short", hex("0c 02 00")},
      {"list with a huge count", hex("0c ff ff ff ff 7f")},
      {"map without its last value", hex("0d 01 07 01 61")},
      {"map with a huge count", hex("0d ff ff ff ff 7f 00")},
      {"bytes after the value", hex("00 00")},
      {"bytes after a bool", hex("01 ff")},
      {"nested too deep", nestedLists(StandardMessageCodec::kMaxNesting + 1)},
  };
  for (const auto& c : cases) {
    // Another exception type fails the check as well, so a huge count may not end in
    // std::bad_alloc.
    EXPECT_THROW(StandardMessageCodec::decodeMessage(c.bytes), CodecError) << c.name;
  }
}

// The limit itself is still allowed; the malformed cases above include one level more, so together
// they fix the exact boundary.
TEST(StandardMessageCodec, NestingUpToTheLimitDecodes) {
  EXPECT_NO_THROW(
      StandardMessageCodec::decodeMessage(nestedLists(StandardMessageCodec::kMaxNesting)));
}

#if defined(__SANITIZE_ADDRESS__)
// The largest number of bytes held at once by allocations made while it is on.
class PeakHeapWatch {
 public:
  // The counters are static because the hooks are plain functions with no object passed to them.
  // Only one watch can therefore be in use at a time. They are reset before the switch goes on, so
  // that nothing is added to the numbers of an earlier watch.
  PeakHeapWatch() {
    current_ = 0;
    peak_ = 0;
    on_ = true;
    // A static local, so the hooks go in once per process and later watches reuse the result. They
    // stay installed after a watch ends, and on_ is what makes them idle.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    installed_ = installed;
  }
  ~PeakHeapWatch() { on_ = false; }
  bool installed() const { return installed_; }
  std::size_t peak() const { return peak_; }

 private:
  // Runs inside the allocator, on whichever thread allocates, so it must not allocate itself and
  // shares its counters as atomics.
  static void onMalloc(const volatile void*, std::size_t size) {
    if (!on_) return;
    const std::size_t now = current_ += size;
    std::size_t seen = peak_;
    // A failed exchange loads the current peak into `seen`, so the loop ends as soon as this
    // thread has stored its value or another has stored one at least as high.
    while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
    }
  }
  static void onFree(const volatile void* pointer) {
    if (!on_ || pointer == nullptr) return;
    // The hook gets only the pointer, so the size has to be asked of the allocator while the block
    // still exists.
    const std::size_t size = __sanitizer_get_allocated_size(pointer);
    // Stops at zero because the counter is unsigned and would wrap to a huge number: with 100
    // bytes counted, freeing a block of 300 leaves 0.
    std::size_t seen = current_;
    // Frees of memory allocated before the watch began do not count.
    while (!current_.compare_exchange_weak(seen, seen >= size ? seen - size : 0)) {
    }
  }
  static inline std::atomic<std::size_t> current_{0};
  static inline std::atomic<std::size_t> peak_{0};
  static inline std::atomic<bool> on_{false};
  bool installed_ = false;
};
#endif

// Lists nested to the limit, each claiming as many elements as bytes are left after its count,
// with nothing valid inside: every claim passes the bytes-left check, yet reserving each claim in
// full asked for gigabytes (and threw std::bad_alloc where memory ran out).
TEST(StandardMessageCodec, NestedListsClaimingEveryByteLeftReserveNoMoreThanTheMessage) {
  constexpr std::size_t kMessageBytes = 1024 * 1024;
  constexpr int kHeaderBytes = 6;           // type byte and the 5-byte size form
  MessageBytes bytes(kMessageBytes, 0x0f);  // an unknown type: the innermost element fails
  for (int level = 0; level < StandardMessageCodec::kMaxNesting; ++level) {
    const std::size_t at = static_cast<std::size_t>(level) * kHeaderBytes;
    // The count is what remains after this level's own header: 1048576 - 0 - 6 = 1048570 at level
    // 0, then 1048564 at level 1, which starts at offset 6. One more would exceed the bytes left
    // and be refused at once, without testing how much is reserved.
    const auto claimed = static_cast<std::uint32_t>(kMessageBytes - at - kHeaderBytes);
    bytes[at] = 0x0c;
    bytes[at + 1] = 0xff;
    for (int i = 0; i < 4; ++i) bytes[at + 2 + i] = static_cast<std::uint8_t>(claimed >> (8 * i));
  }
#if defined(__SANITIZE_ADDRESS__)
  // Started after `bytes` is filled, so the message itself is not part of the peak.
  const PeakHeapWatch watch;
#endif
  EXPECT_THROW(StandardMessageCodec::decodeMessage(bytes), CodecError);
#if defined(__SANITIZE_ADDRESS__)
  // Without the hooks the peak would stay 0 and the comparison would pass without having measured
  // anything.
  if (watch.installed()) {
    EXPECT_LT(watch.peak(), 4 * kMessageBytes);
  }
#endif
}

TEST(StandardMessageCodec, EveryTruncationOfAValidMessageIsAnError) {
  // Mixes sizes, padding, typed lists and nesting, so that the cuts fall inside each of these. The
  // text of 300 bytes brings in the three-byte size form.
  const EncodableValue rich(EncodableMap{
      {"list", EncodableList{1, std::int64_t{2}, 3.5, "four", EncodableValue(), true}},
      {"bytes", std::vector<std::uint8_t>{1, 2, 3}},
      {"ints", std::vector<std::int32_t>{1, 2}},
      {"longs", std::vector<std::int64_t>{3}},
      {"floats", std::vector<float>{1.5F}},
      {"doubles", std::vector<double>{2.5, 3.5}},
      {"nested", EncodableMap{{"x", EncodableList{}}}},
      {"long text", std::string(300, 'y')},
  });
  const MessageBytes full = StandardMessageCodec::encodeMessage(rich);
  ASSERT_EQ(StandardMessageCodec::decodeMessage(full), rich);
  // Stops one short of the full size, since the whole message is valid, as the assertion above has
  // made sure. Length 0 is included: an empty message is an error too.
  for (std::size_t length = 0; length < full.size(); ++length) {
    // A copy of exactly this length, so a read past its end leaves the valid elements instead of
    // finding the rest of the message.
    const MessageBytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_THROW(StandardMessageCodec::decodeMessage(prefix), CodecError) << length;
  }
}

TEST(StandardMessageCodec, RandomBytesNeverReadOutsideTheMessage) {
  // The fixed seed makes a failure repeatable with the same standard library. The distributions
  // are not specified exactly, so another library may draw other messages.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 48);
  for (int round = 0; round < 5000; ++round) {
    MessageBytes bytes(static_cast<std::size_t>(length(random)));
    // Mostly small type bytes and sizes, so that the decoder gets deep into the message.
    for (auto& b : bytes)
      b = static_cast<std::uint8_t>(byte(random) % 3 == 0 ? byte(random) % 15 : byte(random));
    // A decoded value and a CodecError are both fine, so nothing is asserted. Any other exception
    // fails the test, and a stray read is for a memory checker such as AddressSanitizer to show.
    try {
      StandardMessageCodec::decodeMessage(bytes);
    } catch (const CodecError&) {
    }
  }
}

}  // namespace
}  // namespace lanternwick::test
