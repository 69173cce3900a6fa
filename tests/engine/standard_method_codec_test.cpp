/*
 * Pins the bytes of method calls and reply envelopes, which are message codec values laid end to
 * end. A call is a string for the name, then one argument. A reply begins with 00 and one value
 * for success, or with 01 and the code, message and details for an error. Decoding has to use up
 * all the bytes, so both missing and leftover ones throw CodecError.
 */
#include "engine/standard_method_codec.h"
#include "engine/codec_error.h"
#include "hex.h"

#include <gtest/gtest.h>

namespace lanternwick::test {
namespace {

TEST(StandardMethodCodec, MethodCallIsTheNameThenTheArgument) {
  const MethodCall call{"m", EncodableMap{{"a", 1}}};
  const MessageBytes bytes = hex("07 01 6d 0d 01 07 01 61 03 01 00 00 00");
  EXPECT_EQ(StandardMethodCodec::encodeMethodCall(call), bytes);
  const MethodCall decoded = StandardMethodCodec::decodeMethodCall(bytes);
  EXPECT_EQ(decoded.method, "m");
  EXPECT_EQ(decoded.arguments, call.arguments);
}

// The name fills offsets 0 to 3 and the double's type byte is at 4, so three zeros bring the
// double to 8. Counted from the argument's own start, there would be seven.
TEST(StandardMethodCodec, ArgumentAlignmentCountsFromTheStartOfTheCall) {
  const MessageBytes bytes = hex("07 02 61 62 06 00 00 00 00 00 00 00 00 00 f0 3f");
  EXPECT_EQ(StandardMethodCodec::encodeMethodCall(MethodCall{"ab", 1.0}), bytes);
  EXPECT_EQ(StandardMethodCodec::decodeMethodCall(bytes).arguments, EncodableValue(1.0));
}

TEST(StandardMethodCodec, EnvelopesHaveTheirExactBytes) {
  EXPECT_EQ(StandardMethodCodec::encodeSuccessEnvelope(), hex("00 00"));
  EXPECT_EQ(StandardMethodCodec::encodeSuccessEnvelope(5), hex("00 03 05 00 00 00"));
  // The envelope byte counts for alignment as well: the type byte is at offset 1, so six zeros
  // follow, not seven.
  EXPECT_EQ(StandardMethodCodec::encodeSuccessEnvelope(1.0),
            hex("00 06 00 00 00 00 00 00 00 00 00 00 00 00 f0 3f"));
  // The message and details left out are still written, each as a null (00), because the decoder
  // expects all three values.
  EXPECT_EQ(StandardMethodCodec::encodeErrorEnvelope("E"), hex("01 07 01 45 00 00"));
  EXPECT_EQ(StandardMethodCodec::encodeErrorEnvelope("E", "m", 1),
            hex("01 07 01 45 07 01 6d 03 01 00 00 00"));
}

TEST(StandardMethodCodec, DecodesEachKindOfReply) {
  const MethodOutcome success = StandardMethodCodec::decodeEnvelope(hex("00 03 05 00 00 00"));
  EXPECT_EQ(success.kind, MethodOutcome::Kind::Success);
  EXPECT_EQ(success.value, EncodableValue(5));

  const MethodOutcome failure =
      StandardMethodCodec::decodeEnvelope(hex("01 07 01 45 07 01 6d 03 01 00 00 00"));
  ASSERT_EQ(failure.kind, MethodOutcome::Kind::Error);
  EXPECT_EQ(failure.error.code, "E");
  EXPECT_EQ(failure.error.message, "m");
  EXPECT_EQ(failure.error.details, EncodableValue(1));

  const MethodOutcome nullMessage = StandardMethodCodec::decodeEnvelope(hex("01 07 01 45 00 00"));
  ASSERT_EQ(nullMessage.kind, MethodOutcome::Kind::Error);
  // A null message comes back as an absent one, which is different from an empty string.
  EXPECT_FALSE(nullMessage.error.message.has_value());

  // No bytes at all is a valid reply, though the same input is an error for a call.
  EXPECT_EQ(StandardMethodCodec::decodeEnvelope({}).kind, MethodOutcome::Kind::NotImplemented);
}

TEST(StandardMethodCodec, MalformedCallsAreErrors) {
  const std::vector<std::pair<const char*, MessageBytes>> cases = {
      {"empty", hex("")},
      {"name is not a string", hex("00 00")},
      {"no argument", hex("07 01 6d")},
      {"bytes after the argument", hex("07 01 6d 00 00")},
      {"name cut short", hex("07 05 6d")},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_THROW(StandardMethodCodec::decodeMethodCall(bytes), CodecError) << name;
  }
}

TEST(StandardMethodCodec, MalformedEnvelopesAreErrors) {
  // An error needs its code as a string and its message as a string or null, and the details may
  // not be missing even when there are none.
  const std::vector<std::pair<const char*, MessageBytes>> cases = {
      {"unknown envelope", hex("02 00")},
      {"success without a value", hex("00")},
      {"success with bytes after it", hex("00 00 00")},
      {"error without details", hex("01 07 01 45 00")},
      {"error code is not a string", hex("01 03 01 00 00 00 00 00")},
      {"error message is an integer", hex("01 07 01 45 03 01 00 00 00 00")},
      {"error with bytes after it", hex("01 07 01 45 00 00 00")},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_THROW(StandardMethodCodec::decodeEnvelope(bytes), CodecError) << name;
  }
}

}  // namespace
}  // namespace lanternwick::test
