#pragma once

#include "app/core/tolerant_json_reader.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace lanternwick {

// A stored storage record of the wrong shape (a number where text belongs, a list element that
// is not an object). The state file's reader passes it on.
class StorageRecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One child of a measured folder.
struct StorageItem {
  std::string name;
  std::string path;
  std::int64_t bytes = 0;

  Json toJson() const;
  static StorageItem fromJson(const Json& json);
  friend bool operator==(const StorageItem&, const StorageItem&) = default;
};

}  // namespace lanternwick
