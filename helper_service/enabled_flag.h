#pragma once

#include <filesystem>

namespace lanternwick {

// The service's on/off switch, "enabled.txt". Off only when the file's first word is exactly
// "0"; a fresh installation is on.
class EnabledFlag {
 public:
  explicit EnabledFlag(std::filesystem::path file) : file_(std::move(file)) {}

  bool read() const;
  // True when the file now holds the value.
  bool write(bool on) const;

 private:
  std::filesystem::path file_;
};

}  // namespace lanternwick
