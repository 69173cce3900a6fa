#pragma once

#include <stdexcept>
#include <string>

namespace lanternwick {

// A stored or received record that cannot be read because a value has the wrong kind (text where
// a number belongs, a missing time stamp). The store that reads it skips that one record.
class RecordFormatError : public std::runtime_error {
 public:
  explicit RecordFormatError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace lanternwick
