/*
 * Picks the base folder from the environment, then creates or checks a single level with POSIX
 * calls.
 */
#include "helper_service/state_directory.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lanternwick {

StateDirectory StateDirectory::forThisMachine() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
    return StateDirectory(state);
  if (const char* home = std::getenv("HOME"); home && *home) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::path(home) / ".local" / "state";
    std::filesystem::create_directories(p, ec);
    return StateDirectory(p);
  }
  return StateDirectory("/tmp");
}

std::string StateDirectory::prepareLevel(const std::filesystem::path& folder) {
  // EEXIST is let through, so a level that was already there is judged by the same checks as a new
  // one.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::string("cannot be created: ") + std::strerror(errno);
  }
  struct stat st {};
  // lstat describes the name itself; stat would follow a link and report its target.
  if (::lstat(folder.c_str(), &st) != 0)
    return std::string("cannot be read: ") + std::strerror(errno);
  if (S_ISLNK(st.st_mode)) return "is a link";
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return "belongs to another account";
  // Only write bits count: 0755 passes, 0775 is refused.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "other accounts can change it";
  return {};
}

}  // namespace lanternwick
