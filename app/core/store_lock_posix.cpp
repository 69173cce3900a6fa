// The store lock on POSIX systems: flock on the lock file, which each holder opens for itself, so
// that two threads of one process exclude each other as two processes do.
#include "app/core/store_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lanternwick {

StoreLock::StoreLock(const std::filesystem::path& store) {
  // O_NONBLOCK: a pipe planted at the name fails at once instead of waiting for a writer.
  const int fd =
      ::open(lockPath(store).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return;
  }
  int locked = -1;
  do {
    locked = ::flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    ::close(fd);
    return;
  }
  handle_ = fd;
}

StoreLock::~StoreLock() {
  if (held()) ::close(static_cast<int>(handle_));  // releases the lock
}

}  // namespace lanternwick
