#pragma once

// The file-system steps of clearing and moving storage, relative to open folders so that nothing
// outside the folder that was opened can be reached: no link or junction is ever followed, on
// the way to a folder or below it. Qt-free; storage_tree_ops_posix.cpp and
// storage_tree_ops_win.cpp implement it.

#include "app/features/device_care/storage_file_system.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lanternwick {

// Who an entry is: device and inode on POSIX; volume serial number and 128-bit file id on
// Windows. The same name pointing at another object has another identity.
struct StorageNodeId {
  std::uint64_t volume = 0;
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  friend bool operator==(const StorageNodeId&, const StorageNodeId&) = default;
};

// An entry read without following a link (a junction or any reparse point counts as a link).
struct StorageNodeStatus {
  StorageEntryKind kind = StorageEntryKind::other;
  StorageNodeId id;
  std::int64_t bytes = 0;  // a file's length; 0 for the rest
  std::chrono::system_clock::time_point modified;
  unsigned permissions = 0;  // the POSIX permission bits; 0 on Windows
};

// Why a folder could not be opened.
enum class StorageOpenFailure {
  missing,      // it, or a folder on the way, does not exist
  throughLink,  // it, or a folder on the way, is a link or junction: never followed
  notAFolder,
  unsafePath,  // not absolute, or a "." or ".." segment
  other,
};

struct StorageOpenError {
  StorageOpenFailure failure = StorageOpenFailure::other;
  std::string reason;
};

// One open folder. Everything it does is relative to it: a child is named, never a path.
class StorageFolder {
 public:
  StorageFolder() = default;
  ~StorageFolder();
  StorageFolder(StorageFolder&& other) noexcept;
  StorageFolder& operator=(StorageFolder&& other) noexcept;
  StorageFolder(const StorageFolder&) = delete;
  StorageFolder& operator=(const StorageFolder&) = delete;

  // Opens the absolute folder `path` one segment at a time from the top of its volume, each
  // relative to the one before, refusing a link or junction anywhere on the way.
  static std::optional<StorageFolder> open(const std::string& path, StorageOpenError& error);

  // The direct child folder `name`, refused when it is a link or junction.
  std::optional<StorageFolder> openChild(const std::string& name, StorageOpenError& error) const;

  const StorageNodeId& id() const { return id_; }

  // The direct child `name` without following it; none (and the reason) when it cannot be read.
  std::optional<StorageNodeStatus> statusOf(const std::string& name, std::string& error) const;

  // Calls `visit` with each direct child's name (never "." or ".."). False when the listing
  // could not be read to its end.
  bool list(const std::function<void(const std::string& name)>& visit, std::string& error) const;

  // Removes the direct child `name` with everything below it, provided it still is `expected`
  // (the same kind and identity); every folder below is checked the same way as it is entered.
  // A link or junction is removed itself, never entered. Empty text on success, else the first
  // reason something stayed.
  std::string removeChild(const std::string& name, const StorageNodeStatus& expected) const;

  // Reads the direct child file `name` from its start, passing each block to `sink` (which
  // returns false to stop). Refuses a link. False (and the reason) on a failure.
  bool readChild(const std::string& name,
                 const std::function<bool(const char* data, std::size_t size)>& sink,
                 std::string& error) const;

 private:
  std::intptr_t handle_ = -1;  // a descriptor on POSIX, a HANDLE on Windows
  StorageNodeId id_;
};

// How many folder levels below the folder being cleared a walk enters. The walks hold one open
// folder per level and no stack frame per level, so this bound is what keeps a hostile tree
// (thousands of nested folders) from exhausting handles; deeper trees are refused, not cut.
inline constexpr std::size_t kStorageMaxFolderDepth = 256;

// The reason a removal gives for a tree nested deeper than kStorageMaxFolderDepth.
inline constexpr const char* kStorageTooDeepReason = "it is nested too deep to be cleared";

struct StorageTreeBytes {
  std::int64_t bytes = 0;
  bool tooDeep = false;  // the tree goes deeper than kStorageMaxFolderDepth: not walked whole
};

// The bytes of `name` inside `folder` and everything below it, links not followed nor counted;
// entries that cannot be read count nothing. Walked without recursion.
StorageTreeBytes storageBytesBelow(const StorageFolder& folder, const std::string& name);

// The size of the volume holding `path` and the space left on it to this user.
struct StorageVolumeSpace {
  std::int64_t totalBytes = 0;
  std::int64_t freeBytes = 0;
};

// None when the volume cannot be read (statvfs; GetDiskFreeSpaceExW on Windows).
std::optional<StorageVolumeSpace> storageVolumeSpace(const std::string& path);

// This system's path separator for the paths the storage code builds.
constexpr char storagePathSeparator() {
#ifdef _WIN32
  return '\\';
#else
  return '/';
#endif
}

}  // namespace lanternwick
