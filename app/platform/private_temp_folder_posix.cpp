/*
 * Makes, checks and locks private folders with POSIX calls. Existing names are examined with
 * lstat, so a link is judged as itself and not by its target. The lock is a flock on a file inside
 * the folder, and its descriptor serves as the handle. A probe tries to take that same lock and
 * gives it straight back.
 */
#include "app/platform/private_temp_folder.h"

#include "app/core/path_text.h"
#include "app/platform/private_temp_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace lanternwick {

std::filesystem::path createPrivateTempFolder(const std::filesystem::path& parent,
                                              const std::string& prefix) {
  std::string pattern = (parent / pathFromUtf8(prefix + "XXXXXX")).native();
  // mkdtemp writes the unique suffix over the six X's in place, so it needs a writable,
  // null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp creates the folder with mode 0700 and never follows an existing name.
  if (::mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("Could not create a temporary folder: " +
                             std::string(std::strerror(errno)));
  }
  return pathFromUtf8(buffer.data());
}

std::filesystem::path ownPrivateFolder(const std::filesystem::path& parent,
                                       const std::string& name) {
  const auto folder = parent / name;
  // Made with 0700 at once; an existing name is checked without following it.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("Could not create a private folder: " +
                             std::string(std::strerror(errno)));
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) {
    // Mode 0755 leaves 0055 under the mask, so it is narrowed to 0700; mode 0700 leaves 0 and
    // needs no chmod. When chmod fails, a new folder is made below instead.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0 || ::chmod(folder.c_str(), 0700) == 0) {
      return folder;
    }
  }
  return createPrivateTempFolder(parent, name + "-");
}

// Only reports and changes nothing: a folder with mode 0750 is refused here, where
// ownPrivateFolder would narrow it. Any lstat failure counts as gone.
std::optional<std::string> privateFolderProblem(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return "The capture folder is gone";
  if (S_ISLNK(info.st_mode)) return "The capture folder is a link";
  if (!S_ISDIR(info.st_mode)) return "The capture folder is not a folder";
  if (info.st_uid != ::geteuid()) return "The capture folder belongs to another account";
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return "Other accounts can open the capture folder";
  return std::nullopt;
}

namespace private_temp_lock {

// flock, not fcntl locks: it belongs to the open file, so a second open in the same process (the
// clean-up at start beside the router browser's own folder) sees the lock too.
std::intptr_t lock(const std::filesystem::path& folder) {
  const auto file = folder / kLockFileName;
  // O_CLOEXEC keeps the descriptor out of programs started later, which would otherwise hold the
  // lock on after this process ends.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::runtime_error("Could not mark a temporary folder in use: " +
                             std::string(std::strerror(errno)));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    throw std::runtime_error("Could not mark a temporary folder in use: " +
                             std::string(std::strerror(error)));
  }
  return fd;
}

// Closing the descriptor drops the lock but leaves the file, so the folder then reads as Free, not
// NoLockFile.
void unlock(std::intptr_t handle) {
  ::close(static_cast<int>(handle));
}

Use use(const std::filesystem::path& folder) {
  const auto file = folder / kLockFileName;
  // O_NONBLOCK keeps the open from hanging if a named pipe stands at this name.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // Only a missing file means NoLockFile; a link or a refused open counts as Held, so the folder
  // is kept.
  if (fd < 0) return errno == ENOENT ? Use::NoLockFile : Use::Held;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free ? Use::Free : Use::Held;
}

}  // namespace private_temp_lock
}  // namespace lanternwick
