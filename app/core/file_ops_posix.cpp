/*
 * Carries out the write steps, bounded reads, piecewise new files and leftover clean-up with POSIX
 * calls. Writers answer with a text built from errno, readers with a BoundedRead status. Both
 * readers open through one helper, then check type and size on the open descriptor, so the answer
 * concerns the very file that is read. Written bytes and renames may stay in the system's cache
 * unless `sync` is given or flush follows.
 */
#include "app/core/file_ops.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lanternwick {
namespace {

// Reads errno, so it must run straight after the failing step: a close in between could put its
// own error there.
std::string errnoText(const char* step) {
  return std::string(step) + ": " + std::strerror(errno);
}

// Loops because write may take only part of the bytes: if the first call takes 6 of 10, the next
// starts at offset 6 with 4 left. Empty input makes no call and succeeds.
std::string writeAllTo(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoText("write");
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Takes over `fd` and closes it even after a failure. The first error is kept, and close counts
// too, as it can report a delayed write error. After a failed write the partial file stays in
// place.
std::string writeAndClose(int fd, std::string_view bytes, bool sync) {
  std::string error = writeAllTo(fd, bytes);
  if (error.empty() && sync && ::fsync(fd) != 0) error = errnoText("fsync");
  if (::close(fd) != 0 && error.empty()) error = errnoText("close");
  return error;
}

void flushFolderOf(const std::filesystem::path& path) {
  // A bare name such as "notes.json" has no parent path, so the current folder is flushed; open
  // would refuse an empty path.
  const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int dirFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

// The data folder holds the user's history: files in it are for the user alone, and a link
// planted in it by someone else must never make us write through to its target.
constexpr mode_t kPrivateFileMode = 0600;

class PosixFileOps final : public FileOps {
 public:
  std::string writeNew(const std::filesystem::path& path, std::string_view bytes, bool sync,
                       bool& alreadyExists) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          kPrivateFileMode);
    // errno means something only after a failed open; a successful one can leave an older EEXIST
    // in it.
    alreadyExists = fd < 0 && errno == EEXIST;
    if (fd < 0) return errnoText("open");
    return writeAndClose(fd, bytes, sync);
  }

  std::string replace(const std::filesystem::path& from, const std::filesystem::path& to,
                      bool sync) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return errnoText("rename");
    // The rename itself lives in the folder: flush the folder so it survives a power cut.
    if (sync) flushFolderOf(to);
    return {};
  }

  std::string flush(const std::filesystem::path& path) override {
    // O_NONBLOCK: a pipe planted at the name does not hold the flush up waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errnoText("open");
    std::string error;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      error = errnoText("fstat");
    } else if (!S_ISREG(info.st_mode)) {
      error = "flush: not a regular file";
    } else if (::fsync(fd) != 0) {
      error = errnoText("fsync");
    }
    ::close(fd);
    if (error.empty()) flushFolderOf(path);
    return error;
  }

  std::string append(const std::filesystem::path& path, std::string_view bytes) override {
    // O_APPEND moves to the end of the file at each write, even if another process has added to it
    // meanwhile. Nothing is flushed to the device here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                          kPrivateFileMode);
    if (fd < 0) return errnoText("open");
    std::string error = writeAllTo(fd, bytes);
    if (::close(fd) != 0 && error.empty()) error = errnoText("close");
    return error;
  }

  void removeQuietly(const std::filesystem::path& path) override {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

}  // namespace

FileOps& platformFileOps() {
  static PosixFileOps ops;
  return ops;
}

// Opens a file to read it bounded; -1 with `out.status` set when it cannot be. O_NONBLOCK: a pipe
// planted in the file's place is opened without waiting for a writer, and then refused by its
// type; O_NOFOLLOW: a link is refused, never read through.
static int openForBoundedRead(const std::filesystem::path& path, BoundedRead& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // ELOOP is how O_NOFOLLOW reports a link at the end of the path. ENOENT also covers a missing
    // parent folder; the rest, such as denied access, is unreadable.
    out.status = errno == ENOENT  ? BoundedReadStatus::missing
                 : errno == ELOOP ? BoundedReadStatus::notRegular
                                  : BoundedReadStatus::unreadable;
  }
  return fd;
}

BoundedRead readRegularFileBounded(const std::filesystem::path& path, std::size_t maxBytes,
                                   bool tailOnly) {
  BoundedRead out;
  const int fd = openForBoundedRead(path, out);
  if (fd < 0) return out;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    out.status = BoundedReadStatus::unreadable;
    return out;
  }
  // A folder opens without error under O_RDONLY, so it is refused here, together with the pipes
  // that O_NONBLOCK let through.
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    out.status = BoundedReadStatus::notRegular;
    return out;
  }
  const auto size = static_cast<std::uintmax_t>(info.st_size);
  if (size > maxBytes) {
    // With a cap of 100, a file of 250 bytes is read from offset 150 when `tailOnly` is set;
    // otherwise, or if the seek fails, it is too large.
    if (!tailOnly || ::lseek(fd, static_cast<off_t>(size - maxBytes), SEEK_SET) < 0) {
      ::close(fd);
      out.status = BoundedReadStatus::tooLarge;
      return out;
    }
  }
  // The buffer is sized by the file, not by the cap: a small file costs what it holds. One byte
  // past what the file holds tells a file that grew while it was read; it grows the buffer, up to
  // one byte past the cap.
  const std::size_t expected = size > maxBytes ? maxBytes : static_cast<std::size_t>(size);
  std::string bytes(boundedReadInitialSize(expected, maxBytes), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      out.status = BoundedReadStatus::unreadable;
      return out;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    // A full buffer means the file grew. Under a cap of 1 MiB, a file of 10 bytes starts with 11
    // and grows to 4096. At one byte past the cap the size stays the same, which ends the loop.
    if (done == bytes.size()) bytes.resize(boundedReadGrownSize(bytes.size(), maxBytes));
  }
  ::close(fd);
  return finishBoundedRead(std::move(bytes), done, maxBytes, tailOnly);
}

BoundedRead readRegularFileInChunks(const std::filesystem::path& path, std::size_t maxBytes,
                                    std::size_t chunk,
                                    const std::function<bool(std::string_view)>& take) {
  BoundedRead out;
  const int fd = openForBoundedRead(path, out);
  if (fd < 0) return out;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    out.status =
        S_ISREG(info.st_mode) ? BoundedReadStatus::unreadable : BoundedReadStatus::notRegular;
    ::close(fd);
    return out;
  }
  if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
    ::close(fd);
    out.status = BoundedReadStatus::tooLarge;
    return out;
  }
  std::string buffer(chunk == 0 ? 1 : chunk, '\0');
  std::size_t total = 0;
  out.status = BoundedReadStatus::ok;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      out.status = BoundedReadStatus::unreadable;
      break;
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    // Checked before the piece is handed over. With a cap of 10 and pieces of 4, a file that grew
    // to 12 gives `take` two pieces and then ends as too large, so the caller must look at the
    // status before relying on them.
    if (total > maxBytes) {
      out.status = BoundedReadStatus::tooLarge;
      break;
    }
    if (!take(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) break;
  }
  ::close(fd);
  return out;
}

NewFile::~NewFile() {
  closeQuietly();
}

void NewFile::closeQuietly() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
  handle_ = kClosed;
}

std::string NewFile::create(const std::filesystem::path& path, bool& alreadyExists) {
  closeQuietly();
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  alreadyExists = fd < 0 && errno == EEXIST;
  if (fd < 0) return errnoText("open");
  handle_ = fd;
  return {};
}

std::string NewFile::write(std::string_view bytes) {
  if (handle_ == kClosed) return "write: the file is not open";
  return writeAllTo(static_cast<int>(handle_), bytes);
}

std::string NewFile::finish() {
  if (handle_ == kClosed) return "close: the file is not open";
  const int fd = static_cast<int>(handle_);
  // Cleared before the flush and close, so whatever they return the destructor cannot close the
  // same number again, which another open may have been given by then.
  handle_ = kClosed;
  std::string error;
  if (::fsync(fd) != 0) error = errnoText("fsync");
  if (::close(fd) != 0 && error.empty()) error = errnoText("close");
  return error;
}

std::size_t removeStaleTemporaries(const std::filesystem::path& folder) {
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return 0;
  // On success the stream owns `dirFd`, and closedir closes it; only when fdopendir fails must it
  // be closed by hand.
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return 0;
  }
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (!isWriterTemporaryName(entry->d_name)) continue;
    struct stat info {};
    // Looked up relative to the open folder, so renaming the folder meanwhile cannot lead the
    // check or the unlink elsewhere. AT_SYMLINK_NOFOLLOW makes a link show as a link.
    if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    if (::unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace lanternwick
