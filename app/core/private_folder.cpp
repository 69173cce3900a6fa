#include "app/core/private_folder.h"

#include <system_error>

#ifndef _WIN32
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lanternwick {

#ifdef _WIN32

// The profile's own access list already keeps other users out of the data folder.
std::string ensurePrivateFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return ec ? ec.message() : std::string();
}

#else

std::string ensurePrivateFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) return ec.message();
  // Created with 0700 straight away, so there is no moment in which others may enter it.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::strerror(errno);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return "not a folder";
  if (info.st_uid == ::geteuid() && (info.st_mode & 0077) != 0 &&
      ::chmod(folder.c_str(), 0700) != 0) {
    return std::strerror(errno);
  }
  return {};
}

#endif

}  // namespace lanternwick
