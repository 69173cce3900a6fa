#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lanternwick {

// What an entry is, read without following links. Junctions count as links.
enum class StorageEntryKind { file, folder, link, other };

struct StorageEntry {
  std::string name;
  StorageEntryKind kind = StorageEntryKind::other;
  std::int64_t bytes = -1;  // a file's length; -1 when it could not be read
};

// The file-system reads of the storage scan. Every member is safe to call from several worker
// threads at once; nothing here follows a link.
class StorageFileSystem {
 public:
  virtual ~StorageFileSystem() = default;
  // Calls `visit` for each direct entry of `folder` (never "." or ".."). False when the folder
  // cannot be opened as a folder (missing, unreadable, a link, a file); entries already visited
  // before a failure part way stay visited.
  virtual bool listFolder(const std::string& folder,
                          const std::function<void(const StorageEntry&)>& visit) const = 0;
  // The kind of `path` itself, none when it does not exist or cannot be read.
  virtual std::optional<StorageEntryKind> kindOf(const std::string& path) const = 0;
  // A small text file (at most `maxBytes`), none when it cannot be read.
  virtual std::optional<std::string> readSmallFile(const std::string& path,
                                                   std::size_t maxBytes) const = 0;
};

#ifdef _WIN32
// The machine's file system through handle-relative Win32 calls: every folder is opened from the
// top of its volume one segment at a time, and a junction or symbolic link is never entered.
class WindowsStorageFileSystem final : public StorageFileSystem {
 public:
  bool listFolder(const std::string& folder,
                  const std::function<void(const StorageEntry&)>& visit) const override;
  std::optional<StorageEntryKind> kindOf(const std::string& path) const override;
  std::optional<std::string> readSmallFile(const std::string& path,
                                           std::size_t maxBytes) const override;
};
using HostStorageFileSystem = WindowsStorageFileSystem;
#else
// The machine's file system through the POSIX calls (open with no-follow, readdir, fstatat).
class PosixStorageFileSystem final : public StorageFileSystem {
 public:
  bool listFolder(const std::string& folder,
                  const std::function<void(const StorageEntry&)>& visit) const override;
  std::optional<StorageEntryKind> kindOf(const std::string& path) const override;
  std::optional<std::string> readSmallFile(const std::string& path,
                                           std::size_t maxBytes) const override;
};
using HostStorageFileSystem = PosixStorageFileSystem;
#endif

}  // namespace lanternwick
