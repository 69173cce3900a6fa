#pragma once

#include "engine/encodable_value.h"

#include <optional>
#include <string>

namespace lanternwick {

// The error of an error reply: a code, a message or null, and any details value.
struct MethodError {
  std::string code;
  std::optional<std::string> message;
  EncodableValue details;
};

// What came back for one method call.
struct MethodOutcome {
  enum class Kind {
    Success,         // `value` holds the result
    Error,           // `error` holds the error reply
    NotImplemented,  // nobody handles this channel or method (the empty reply)
    Malformed,       // the reply could not be decoded; `error.message` says why
  };

  Kind kind = Kind::NotImplemented;
  EncodableValue value;
  MethodError error;

  static MethodOutcome success(EncodableValue value) {
    return MethodOutcome{Kind::Success, std::move(value), {}};
  }
  static MethodOutcome failure(MethodError error) {
    return MethodOutcome{Kind::Error, {}, std::move(error)};
  }
  static MethodOutcome notImplemented() { return MethodOutcome{}; }
  static MethodOutcome malformed(std::string why) {
    return MethodOutcome{Kind::Malformed, {}, MethodError{{}, std::move(why), {}}};
  }
};

}  // namespace lanternwick
