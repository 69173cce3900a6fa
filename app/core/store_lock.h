#pragma once

#include <cstdint>
#include <filesystem>

namespace lanternwick {

// An exclusive lock on one store file across threads and processes, held while the object lives:
// "<name>.lock" beside the store, a file of its own so that the lock outlives every rename or
// replace of the store. Waits for the lock; never opens a link, pipe or device at the lock's name
// (not held then). For a store that more than one writer changes by reading it first (a log that
// gains lines and is taken away whole).
class StoreLock {
 public:
  explicit StoreLock(const std::filesystem::path& store);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

  bool held() const { return handle_ != kNone; }

  // "<name>.lock".
  static std::filesystem::path lockPath(const std::filesystem::path& store) {
    std::filesystem::path path = store;
    path += ".lock";
    return path;
  }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
};

}  // namespace lanternwick
