#include "app/platform/private_file_writer.h"

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lanternwick {

#ifdef _WIN32

FileWriteOutcome writePrivateFileAtomically(const std::filesystem::path& target,
                                            std::string_view bytes) {
  return writeFileAtomically(target, bytes);
}

#else

namespace {

FileWriteOutcome failed(const std::filesystem::path& target, const char* step) {
  return FileWriteOutcome::failure(target.filename().string() + ": " + step + ": " +
                                   std::strerror(errno));
}

}  // namespace

FileWriteOutcome writePrivateFileAtomically(const std::filesystem::path& target,
                                            std::string_view bytes) {
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return FileWriteOutcome::failure("create folder: " + ec.message());
  }
  const auto tmp = AtomicFileWriter::temporarySibling(target);
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failed(target, "open");
  // The mode given to open() is already 0600 or narrower (umask only removes bits); fchmod
  // states it outright.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    const auto outcome = failed(target, "chmod");
    ::close(fd);
    ::unlink(tmp.c_str());
    return outcome;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto outcome = failed(target, "write");
      ::close(fd);
      ::unlink(tmp.c_str());
      return outcome;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const auto outcome = failed(target, "fsync");
    ::close(fd);
    ::unlink(tmp.c_str());
    return outcome;
  }
  if (::close(fd) != 0) {
    const auto outcome = failed(target, "close");
    ::unlink(tmp.c_str());
    return outcome;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const auto outcome = failed(target, "rename");
    ::unlink(tmp.c_str());
    return outcome;
  }
  const auto parent = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const int dirFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return FileWriteOutcome::success();
}

#endif

}  // namespace lanternwick
