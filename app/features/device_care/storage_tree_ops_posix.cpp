#include "app/features/device_care/storage_tree_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace lanternwick {

// Removes `name` inside the open folder `parent` and everything below it, never through a link
// (a link is removed itself). Empty text on success, the system's reason otherwise.
std::string removeStorageTreeAt(int parent, const char* name) {
  struct stat st;
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) {
    return ::unlinkat(parent, name, 0) == 0 ? std::string() : std::strerror(errno);
  }
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return std::strerror(errno);
  }
  std::vector<std::string> children;
  while (const dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    children.emplace_back(d->d_name);
  }
  std::string firstError;
  for (const auto& child : children) {
    std::string error = removeStorageTreeAt(::dirfd(dir), child.c_str());
    if (!error.empty() && firstError.empty()) firstError = child + ": " + error;
  }
  ::closedir(dir);
  if (!firstError.empty()) return firstError;
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 ? std::string() : std::strerror(errno);
}

std::string removeStorageTree(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  std::string error = removeStorageTreeAt(fd, name.c_str());
  ::close(fd);
  return error;
}

}  // namespace lanternwick
