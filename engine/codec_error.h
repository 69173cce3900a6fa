#pragma once

#include <stdexcept>
#include <string>

namespace lanternwick {

// Raised when bytes cannot be decoded (truncated, unknown type, trailing data, too deep) or a
// value cannot be encoded (a size beyond 32 bits). Decoding never reads outside its input.
class CodecError : public std::runtime_error {
 public:
  explicit CodecError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace lanternwick
