#pragma once

#include "engine/encodable_value.h"
#include "engine/message_bytes.h"
#include "engine/method_call.h"
#include "engine/method_outcome.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lanternwick {

// The toolkit's standard method encoding on top of the standard message codec:
// - a call is the method name (a string value) followed by the argument value;
// - a success reply is the byte 0 followed by the result value;
// - an error reply is the byte 1 followed by the code (string), the message (string or null)
//   and the details (any value);
// - the empty reply means that the method is not implemented.
class StandardMethodCodec {
 public:
  static constexpr std::uint8_t kSuccessEnvelope = 0;
  static constexpr std::uint8_t kErrorEnvelope = 1;

  static MessageBytes encodeMethodCall(const MethodCall& call);
  // Throws CodecError for anything but a string name, one value and nothing after them.
  static MethodCall decodeMethodCall(std::span<const std::uint8_t> message);

  static MessageBytes encodeSuccessEnvelope(const EncodableValue& result = EncodableValue());
  static MessageBytes encodeErrorEnvelope(const std::string& code,
                                          const std::optional<std::string>& message = std::nullopt,
                                          const EncodableValue& details = EncodableValue());
  // An empty reply gives NotImplemented; a malformed envelope throws CodecError.
  static MethodOutcome decodeEnvelope(std::span<const std::uint8_t> reply);
};

}  // namespace lanternwick
