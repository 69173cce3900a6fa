#pragma once

#include <QCoroTask>

#include <optional>
#include <stdexcept>
#include <string>

namespace lanternwick {

// The key store could not be used: no key store service, access refused, or no answer in time.
class SecureKeyStorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A per-user, platform-protected store of named texts (the operating system's key store).
class SecureKeyStorage {
 public:
  virtual ~SecureKeyStorage() = default;
  // The text stored under the key; none when nothing is stored. Throws SecureKeyStorageError.
  virtual QCoro::Task<std::optional<std::string>> read(std::string key) = 0;
  // Stores the text under the key, replacing what was there. Throws SecureKeyStorageError.
  virtual QCoro::Task<void> write(std::string key, std::string value) = 0;
};

}  // namespace lanternwick
