// The storage tree steps through the POSIX *at calls: every open is relative to an open folder
// and carries O_NOFOLLOW, every status is read with AT_SYMLINK_NOFOLLOW.
#include "app/features/device_care/storage_path_rules.h"
#include "app/features/device_care/storage_tree_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace lanternwick {

namespace {

// Works on a folder's children through descriptors that stay open, so a rename of a folder further
// up cannot redirect a later step. StorageFolder owns one descriptor plus the identity read from
// it; its methods pass that descriptor to the helpers here, which return a negative value, false
// or a reason text on failure. Removal runs from removeChild through removeEntryAt to
// removeFolderTree, and device and inode are compared again at each stage, because a name can be
// given to another object between two calls. Link checks come before folder checks throughout, so
// a link is unlinked as an entry and its target is left alone.
StorageNodeId posixNodeId(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
}

// Sockets, pipes and devices all become `other`; removal unlinks them like files, while readChild
// refuses them.
StorageEntryKind posixKindOf(mode_t mode) {
  if (S_ISLNK(mode)) return StorageEntryKind::link;
  if (S_ISDIR(mode)) return StorageEntryKind::folder;
  if (S_ISREG(mode)) return StorageEntryKind::file;
  return StorageEntryKind::other;
}

StorageNodeStatus posixStatus(const struct stat& st) {
  StorageNodeStatus status;
  status.kind = posixKindOf(st.st_mode);
  status.id = posixNodeId(st);
  status.bytes = status.kind == StorageEntryKind::file ? static_cast<std::int64_t>(st.st_size) : 0;
  // Seconds and nanoseconds are added before the cast, so the fraction survives as far as the
  // system clock's own resolution allows.
  status.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  // The mask 07777 keeps the set-user, set-group and sticky bits besides the nine rwx bits, and
  // drops the file type: mode 0100644 gives 0644.
  status.permissions = static_cast<unsigned>(st.st_mode & 07777);
  return status;
}

// The *at calls would accept a whole path: "a/b" would pass through `a`, a leading slash would
// ignore the descriptor altogether, and ".." would climb out. Public methods that take a child
// name test it here first.
bool plainChildName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Opens the folder `name` inside `parent`: O_NOFOLLOW refuses a link, and there is no other
// component to follow.
int openChildFolderFd(int parent, const char* name, StorageOpenError& error) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  // Saved at once, since building the reason text below may change errno.
  const int code = errno;
  error.reason = std::string(name) + ": " + std::strerror(code);
  if (code == ENOENT) {
    error.failure = StorageOpenFailure::missing;
  } else if (code == ELOOP) {
    error.failure = StorageOpenFailure::throughLink;
  } else if (code == ENOTDIR) {
    // O_NOFOLLOW with O_DIRECTORY gives ENOTDIR for a link on some systems: look.
    struct stat st;
    const bool link = ::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    error.failure = link ? StorageOpenFailure::throughLink : StorageOpenFailure::notAFolder;
  } else {
    error.failure = StorageOpenFailure::other;
  }
  return -1;
}

// Owns the descriptor from construction on: closedir closes it together with the stream, and when
// fdopendir fails the constructor closes it. The caller must not close `fd` itself.
class PosixDir {
 public:
  explicit PosixDir(int fd) : dir_(::fdopendir(fd)) {
    if (!dir_) ::close(fd);
  }
  ~PosixDir() {
    if (dir_) ::closedir(dir_);
  }
  PosixDir(const PosixDir&) = delete;
  PosixDir& operator=(const PosixDir&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// The names in the open folder `fd` (which stays open; the listing reads a duplicate).
bool namesIn(int fd, std::vector<std::string>& names, std::string& error) {
  // Opening "." gives a separate read position. A descriptor made with dup would share its
  // position with `fd`, so a second listing of the same folder would start where the first one
  // ended.
  const int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) {
    error = std::strerror(errno);
    return false;
  }
  PosixDir dir(copy);
  if (!dir.get()) {
    error = std::strerror(errno);
    return false;
  }
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared in each round because the work on the previous name may have set it.
    errno = 0;
    const dirent* d = ::readdir(dir.get());
    if (!d) break;
    const char* n = d->d_name;
    // Skips exactly "." and ".."; names such as ".cache" or "..x" are kept.
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    names.emplace_back(n);
  }
  if (errno != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

// Removes the folder `name` in `parent` with everything below it, provided it still is
// `expected`. Walked without recursion: one open descriptor per level entered, at most
// kStorageMaxFolderDepth of them. Every child is tried; the first reason something stayed is the
// one reported, and a folder that kept something is not removed.
std::string removeFolderTree(int parent, const std::string& name, const struct stat& expected) {
  // One folder being emptied. `next` is the index of the first name not yet tried, and `expected`
  // is the status the folder had when it was found, compared once more just before it is removed.
  struct Level {
    int fd = -1;
    std::string name;   // in the level above (or `parent`)
    std::string label;  // the path below the folder being removed, for the reason
    struct stat expected {};
    std::vector<std::string> names;
    std::size_t next = 0;
    bool keptSomething = false;
  };
  std::vector<Level> levels;
  // Children are entered only while fewer than kStorageMaxFolderDepth levels are open, so this
  // capacity is enough for the whole walk. The folder being removed counts as the first level.
  levels.reserve(kStorageMaxFolderDepth);
  std::string firstError;
  // Marks the innermost open level as having kept something. Callers therefore depend on what is
  // on the stack: after a pop, the mark lands on the folder above.
  const auto fail = [&](const std::string& label, const std::string& reason) {
    if (firstError.empty()) firstError = label.empty() ? reason : label + ": " + reason;
    if (!levels.empty()) levels.back().keptSomething = true;
  };
  // Opens `child` of the folder `at` and pushes it when it still is `st`.
  const auto enter = [&](int at, const std::string& child, const std::string& label,
                         const struct stat& st) {
    StorageOpenError openError;
    const int fd = openChildFolderFd(at, child.c_str(), openError);
    if (fd < 0) {
      // The reason names the child already.
      fail(levels.empty() ? std::string() : levels.back().label, openError.reason);
      return;
    }
    struct stat opened;
    std::string error;
    Level level;
    // fstat looks at the object that was really opened, so comparing it with `st` settles which
    // folder the names are read from.
    if (::fstat(fd, &opened) != 0) {
      error = std::strerror(errno);
    } else if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
      error = "it changed since it was listed";  // swapped between the status and the open
    } else {
      namesIn(fd, level.names, error);
    }
    // The level is pushed even after an error, so that the main loop closes the descriptor. Its
    // `names` are then empty or partial, and the fail below, which must follow the push, stops
    // this folder from being removed.
    level.fd = fd;
    level.name = child;
    level.label = label;
    level.expected = st;
    levels.push_back(std::move(level));
    if (!error.empty()) fail(label, error);
  };
  enter(parent, name, name, expected);
  // Depth first: for "a" holding "b" and file "c", listed in that order, the stack grows to a, b;
  // b is emptied, popped and removed, then c is unlinked, and a goes last.
  while (!levels.empty()) {
    Level& top = levels.back();
    if (top.next < top.names.size()) {
      // `next` moves on before the child is tried, so one that cannot be removed is not met again
      // and the loop ends.
      const std::string child = top.names[top.next++];
      const std::string label = top.label + "/" + child;
      struct stat st;
      if (::fstatat(top.fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        fail(label, std::strerror(errno));
      } else if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(top.fd, child.c_str(), 0) != 0) fail(label, std::strerror(errno));
      } else if (levels.size() >= kStorageMaxFolderDepth) {
        fail(label, kStorageTooDeepReason);
      } else {
        enter(top.fd, child, label, st);  // may move `top`: not used after this
      }
      continue;
    }
    // Everything below is done: remove the folder itself from the level above.
    Level done = std::move(top);
    levels.pop_back();
    ::close(done.fd);
    // The mark climbs one level per pop, up to the top folder, without a further error: the cause
    // is already in firstError, and removing a folder that is not empty would only fail.
    if (done.keptSomething) {
      if (!levels.empty()) levels.back().keptSomething = true;
      continue;
    }
    // With `done` popped, the last level is the folder that contains it; for the outermost folder
    // that is `parent`, which the caller keeps open.
    const int above = levels.empty() ? parent : levels.back().fd;
    struct stat now;
    if (::fstatat(above, done.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
      fail(done.label, std::strerror(errno));
    } else if (now.st_dev != done.expected.st_dev || now.st_ino != done.expected.st_ino) {
      fail(done.label, "it changed since it was listed");
    } else if (::unlinkat(above, done.name.c_str(), AT_REMOVEDIR) != 0) {
      fail(done.label, std::strerror(errno));
    }
  }
  return firstError;
}

// Removes `name` in `parent` when it still is the entry `expected` describes.
std::string removeEntryAt(int parent, const std::string& name, const struct stat& expected) {
  struct stat now;
  if (::fstatat(parent, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return std::strerror(errno);
  // Device and inode alone are not enough: an inode number can be reused after a deletion, so the
  // kind must match too.
  if (now.st_dev != expected.st_dev || now.st_ino != expected.st_ino ||
      posixKindOf(now.st_mode) != posixKindOf(expected.st_mode)) {
    return "it changed since it was listed";
  }
  if (!S_ISDIR(now.st_mode)) {
    return ::unlinkat(parent, name.c_str(), 0) == 0 ? std::string() : std::strerror(errno);
  }
  return removeFolderTree(parent, name, now);
}

}  // namespace

// Compares byte for byte: "Cache" and "cache" are different names here.
bool storageNamesMatch(std::string_view a, std::string_view b) {
  return a == b;
}

StorageFolder::~StorageFolder() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

StorageFolder::StorageFolder(StorageFolder&& other) noexcept
    : handle_(other.handle_), id_(other.id_) {
  // Leaves the source at -1, which its destructor skips; otherwise the descriptor would be closed
  // twice, perhaps after its number had been reused.
  other.handle_ = -1;
}

StorageFolder& StorageFolder::operator=(StorageFolder&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    id_ = other.id_;
    other.handle_ = -1;
  }
  return *this;
}

std::optional<StorageFolder> StorageFolder::open(const std::string& path, StorageOpenError& error) {
  const auto segments = storagePathSegments(path, hostStoragePathRules());
  if (path.empty() || path.front() != '/' || !segments) {
    error = {StorageOpenFailure::unsafePath, path + ": not a plain absolute path"};
    return std::nullopt;
  }
  StorageFolder folder;
  folder.handle_ = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.handle_ < 0) {
    error = {StorageOpenFailure::other, std::string("/: ") + std::strerror(errno)};
    return std::nullopt;
  }
  // For "/a/b" this opens "a" from "/", closes "/", then opens "b" from "a", so at most two
  // descriptors are held. On a failure the destructor of `folder` closes the one still held.
  for (const auto& segment : *segments) {
    const int next = openChildFolderFd(static_cast<int>(folder.handle_), segment.c_str(), error);
    if (next < 0) return std::nullopt;
    ::close(static_cast<int>(folder.handle_));
    folder.handle_ = next;
  }
  struct stat st;
  if (::fstat(static_cast<int>(folder.handle_), &st) != 0) {
    error = {StorageOpenFailure::other, path + ": " + std::strerror(errno)};
    return std::nullopt;
  }
  folder.id_ = posixNodeId(st);
  return folder;
}

std::optional<StorageFolder> StorageFolder::openChild(const std::string& name,
                                                      StorageOpenError& error) const {
  if (!plainChildName(name)) {
    error = {StorageOpenFailure::unsafePath, name + ": not a plain name"};
    return std::nullopt;
  }
  StorageFolder child;
  child.handle_ = openChildFolderFd(static_cast<int>(handle_), name.c_str(), error);
  if (child.handle_ < 0) return std::nullopt;
  struct stat st;
  if (::fstat(static_cast<int>(child.handle_), &st) != 0) {
    error = {StorageOpenFailure::other, name + ": " + std::strerror(errno)};
    return std::nullopt;
  }
  child.id_ = posixNodeId(st);
  return child;
}

std::optional<StorageNodeStatus> StorageFolder::statusOf(const std::string& name,
                                                         std::string& error) const {
  struct stat st;
  if (!plainChildName(name)) {
    error = "not a plain name";
    return std::nullopt;
  }
  if (::fstatat(static_cast<int>(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  return posixStatus(st);
}

bool StorageFolder::list(const std::function<void(const std::string&)>& visit,
                         std::string& error) const {
  std::vector<std::string> names;
  const bool complete = namesIn(static_cast<int>(handle_), names, error);
  // The names are collected first, so `visit` may remove children without disturbing the reading.
  // After a failure, the names read so far are still visited before false is returned.
  for (const auto& name : names) visit(name);
  return complete;
}

std::string StorageFolder::removeChild(const std::string& name,
                                       const StorageNodeStatus& expected) const {
  if (!plainChildName(name)) return "not a plain name";
  struct stat st;
  if (::fstatat(static_cast<int>(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::strerror(errno);
  }
  const StorageNodeStatus now = posixStatus(st);
  if (now.kind != expected.kind || !(now.id == expected.id))
    return "it changed since it was listed";
  return removeEntryAt(static_cast<int>(handle_), name, st);
}

bool StorageFolder::readChild(const std::string& name,
                              const std::function<bool(const char*, std::size_t)>& sink,
                              std::string& error) const {
  if (!plainChildName(name)) {
    error = name + ": not a plain name";
    return false;
  }
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; the regular-file check
  // that follows then turns the pipe away.
  const int fd = ::openat(static_cast<int>(handle_), name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = name + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = name + ": not a regular file";
    ::close(fd);
    return false;
  }
  std::array<char, 1 << 16> buffer;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = name + ": " + std::strerror(errno);
      ok = false;
      break;
    }
    // A sink that stops early still counts as success, as does reaching the end; only a failed
    // read gives false.
    if (n == 0 || !sink(buffer.data(), static_cast<std::size_t>(n))) break;
  }
  ::close(fd);
  return ok;
}

std::optional<StorageVolumeSpace> storageVolumeSpace(const std::string& path) {
  struct statvfs vfs;
  if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
  // f_blocks and f_bavail count units of f_frsize, not f_bsize: 1000 available blocks of 4096 give
  // 4096000 bytes. f_bavail leaves out the space reserved for privileged users, which f_bfree
  // would include.
  const auto unit = static_cast<std::int64_t>(vfs.f_frsize);
  return StorageVolumeSpace{static_cast<std::int64_t>(vfs.f_blocks) * unit,
                            static_cast<std::int64_t>(vfs.f_bavail) * unit};
}

}  // namespace lanternwick
