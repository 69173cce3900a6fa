/*
 * Keeps a private folder marked as in use through a movable lock handle, and sweeps away the
 * folders that earlier runs left behind. The sweep first gathers its candidates by name, ownership
 * and lock state, then deletes them. Hold and sweep meet only in the lock file inside the folder.
 */
#include "app/platform/private_temp_folder.h"

#include "app/platform/private_temp_folder_lock.h"

#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

namespace lanternwick {
namespace {

// A folder without its lock file this young is still being made by its owner.
constexpr auto kUnlockedFolderGrace = std::chrono::minutes(10);

bool leftBehind(const std::filesystem::path& folder) {
  switch (private_temp_lock::use(folder)) {
    case private_temp_lock::Use::Held:
      return false;
    case private_temp_lock::Use::Free:
      return true;
    case private_temp_lock::Use::NoLockFile: {
      std::error_code error;
      const auto written = std::filesystem::last_write_time(folder, error);
      if (error) return false;
      // With no lock file, a folder last written 9 minutes ago stays and one of 11 minutes goes.
      return std::filesystem::file_time_type::clock::now() - written > kUnlockedFolderGrace;
    }
  }
  return false;
}

}  // namespace

PrivateTempFolderHold::PrivateTempFolderHold(const std::filesystem::path& folder)
    : handle_(private_temp_lock::lock(folder)) {}

PrivateTempFolderHold::PrivateTempFolderHold(PrivateTempFolderHold&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)) {}

PrivateTempFolderHold& PrivateTempFolderHold::operator=(PrivateTempFolderHold&& other) noexcept {
  if (this != &other) {
    // The lock held so far is given up first, or its handle would be lost when overwritten.
    release();
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

PrivateTempFolderHold::~PrivateTempFolderHold() {
  release();
}

void PrivateTempFolderHold::release() {
  if (handle_ == kNoHandle) return;
  // The handle is cleared as it is passed on, so a second release or the destructor does nothing.
  private_temp_lock::unlock(std::exchange(handle_, kNoHandle));
}

int removeLeftPrivateTempFolders(const std::filesystem::path& parent, const std::string& prefix) {
  std::vector<std::filesystem::path> left;
  std::error_code error;
  std::filesystem::directory_iterator entries(parent, error);
  if (error) return 0;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    // With the prefix "run-", "run-a1" is considered, while "run-" alone and "my-run-a1" are
    // skipped.
    if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size()) continue;
    if (!privateFolderProblem(entry.path()) && leftBehind(entry.path())) {
      left.push_back(entry.path());
    }
  }
  int removed = 0;
  // Deleting waits until the walk is over, so the iterator does not run over a directory that is
  // changing.
  for (const auto& folder : left) {
    std::error_code ignored;
    if (std::filesystem::remove_all(folder, ignored) > 0 && !ignored) ++removed;
  }
  return removed;
}

}  // namespace lanternwick
