#include "helper_service/state_file.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace lanternwick {

bool commitReplacement(const std::filesystem::path& tmp, const std::filesystem::path& target) {
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || std::rename(tmp.c_str(), target.c_str()) != 0) return false;
  // The rename itself reaches the device with the folder.
  const int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace lanternwick
