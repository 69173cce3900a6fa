/*
 * Lists folders, classifies paths and reads small files through POSIX calls, and reports failed
 * calls in the return value. Listing and kindOf share one mapping from mode to kind and look at a
 * link itself, while readSmallFile follows links.
 */
#include "app/features/device_care/storage_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lanternwick {

namespace {

StorageEntryKind storageKindOfMode(mode_t mode) {
  if (S_ISLNK(mode)) return StorageEntryKind::link;
  if (S_ISDIR(mode)) return StorageEntryKind::folder;
  if (S_ISREG(mode)) return StorageEntryKind::file;
  return StorageEntryKind::other;
}

}  // namespace

bool PosixStorageFileSystem::listFolder(
    const std::string& folder, const std::function<void(const StorageEntry&)>& visit) const {
  // O_NOFOLLOW: a folder swapped for a link after its parent was listed is refused, not entered.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // On success the stream owns the descriptor and closedir releases it; only the failure branch
  // closes it directly.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  StorageEntry entry;
  for (;;) {
    // readdir returns null both at the end and on error, and only errno tells them apart. It is
    // cleared on each pass because the status call or the visitor may have set it.
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) break;
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    entry.name.assign(name);
    // The entry is reused, so the previous file's length must be cleared; -1 means no length is
    // known.
    entry.bytes = -1;
    // The type from the listing saves a status call for folders and links; files need their
    // length anyway, and some file systems report no type at all.
    if (d->d_type == DT_DIR) {
      entry.kind = StorageEntryKind::folder;
    } else if (d->d_type == DT_LNK) {
      entry.kind = StorageEntryKind::link;
    } else {
      struct stat st;
      if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.kind = storageKindOfMode(st.st_mode);
        if (entry.kind == StorageEntryKind::file)
          entry.bytes = static_cast<std::int64_t>(st.st_size);
      } else {
        // The status call failed, for example because the entry has just vanished. A file is then
        // still reported, with bytes at -1.
        entry.kind = d->d_type == DT_REG ? StorageEntryKind::file : StorageEntryKind::other;
      }
    }
    visit(entry);
  }
  // Taken before closedir, which may change errno.
  const bool complete = errno == 0;
  ::closedir(dir);
  return complete;
}

std::optional<StorageEntryKind> PosixStorageFileSystem::kindOf(const std::string& path) const {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return storageKindOfMode(st.st_mode);
}

std::optional<std::string> PosixStorageFileSystem::readSmallFile(const std::string& path,
                                                                 std::size_t maxBytes) const {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // Checked after each append, so a file of exactly maxBytes is accepted and a longer one gives
    // nullopt, not a cut text.
    if (out.size() > maxBytes) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return out;
}

}  // namespace lanternwick
