#pragma once

#include "engine/encodable_value.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace lanternwick {

// Thrown by an awaited method call that the other side answered with an error reply.
class PlatformException : public std::runtime_error {
 public:
  PlatformException(std::string code, std::optional<std::string> message, EncodableValue details);

  const std::string& code() const { return code_; }
  const std::optional<std::string>& message() const { return message_; }
  const EncodableValue& details() const { return details_; }

 private:
  std::string code_;
  std::optional<std::string> message_;
  EncodableValue details_;
};

}  // namespace lanternwick
