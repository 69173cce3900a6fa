#include "app/core/file_ops.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace lanternwick {
namespace {

std::string errnoText(const char* step) {
  return std::string(step) + ": " + std::strerror(errno);
}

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

std::string writeAndClose(int fd, std::string_view bytes, bool sync) {
  std::string error = writeAllTo(fd, bytes);
  if (error.empty() && sync && ::fsync(fd) != 0) error = errnoText("fsync");
  if (::close(fd) != 0 && error.empty()) error = errnoText("close");
  return error;
}

// The data folder holds the user's history: files in it are for the user alone, and a link
// planted in it by someone else must never make us write through to its target.
constexpr mode_t kPrivateFileMode = 0600;

class PosixFileOps final : public FileOps {
 public:
  std::string writeWhole(const std::filesystem::path& path, std::string_view bytes,
                         bool sync) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                          kPrivateFileMode);
    if (fd < 0) return errnoText("open");
    return writeAndClose(fd, bytes, sync);
  }

  std::string writeNew(const std::filesystem::path& path, std::string_view bytes, bool sync,
                       bool& alreadyExists) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          kPrivateFileMode);
    alreadyExists = fd < 0 && errno == EEXIST;
    if (fd < 0) return errnoText("open");
    return writeAndClose(fd, bytes, sync);
  }

  std::string replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return errnoText("rename");
    // The rename itself lives in the folder: flush the folder so it survives a power cut.
    const auto parent = to.has_parent_path() ? to.parent_path() : std::filesystem::path(".");
    const int dirFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      ::fsync(dirFd);
      ::close(dirFd);
    }
    return {};
  }

  std::string append(const std::filesystem::path& path, std::string_view bytes) override {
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

}  // namespace lanternwick
