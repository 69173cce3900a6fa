#include "helper_service/state_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace lanternwick::state_file_detail {
namespace {

std::string errnoText(const char* step) {
  return std::string(step) + ": " + std::strerror(errno);
}

// Why an open file is not one of ours to use, or empty. A file with a second name is read (a
// rename shows one for a moment) and replaced by name, but never appended to.
std::string refusal(const struct stat& st, bool appending = false) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (appending && st.st_nlink != 1) return "a file with more than one name";
  return {};
}

bool writeAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

StateFileRead readBounded(const std::filesystem::path& path, std::size_t cap) {
  // No link is followed, and a FIFO or device opens without waiting and is then refused.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return {StateFileRead::Status::missing, {}, {}};
    if (errno == ELOOP) return {StateFileRead::Status::refused, {}, "a link"};
    return {StateFileRead::Status::failed, {}, errnoText("open")};
  }
  struct stat st {};
  StateFileRead r;
  if (::fstat(fd, &st) != 0) {
    r = {StateFileRead::Status::failed, {}, errnoText("fstat")};
  } else if (const std::string why = refusal(st); !why.empty()) {
    r = {StateFileRead::Status::refused, {}, why};
  } else if (static_cast<std::uint64_t>(st.st_size) > cap) {
    r = {StateFileRead::Status::refused, {}, "larger than " + std::to_string(cap) + " bytes"};
  } else {
    r.status = StateFileRead::Status::ok;
    char block[8192];
    for (;;) {
      const ssize_t n = ::read(fd, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        r = {StateFileRead::Status::failed, {}, errnoText("read")};
        break;
      }
      if (n == 0) break;
      r.bytes.append(block, static_cast<std::size_t>(n));
      if (r.bytes.size() > cap) {  // grew while we read
        r = {StateFileRead::Status::refused, {}, "larger than " + std::to_string(cap) + " bytes"};
        break;
      }
    }
  }
  ::close(fd);
  return r;
}

bool createNew(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (written && closed) return true;
  ::unlink(path.c_str());
  return false;
}

bool moveOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  // rename replaces the name `to`; a link there is replaced, never followed.
  if (std::rename(from.c_str(), to.c_str()) != 0) return false;
  const int dir = ::open(to.parent_path().empty() ? "." : to.parent_path().c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void removeQuietly(const std::filesystem::path& path) {
  ::unlink(path.c_str());
}

bool append(const std::filesystem::path& path, std::string_view bytes, std::uint64_t restartPast) {
  const int fd =
      ::open(path.c_str(),
             O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && refusal(st, true).empty();
  if (ok && static_cast<std::uint64_t>(st.st_size) > restartPast) ok = ::ftruncate(fd, 0) == 0;
  ok = ok && writeAll(fd, bytes);
  ::close(fd);
  return ok;
}

std::size_t removeTemporaries(const std::filesystem::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return 0;
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    return 0;
  }
  // The names first: the folder is not changed while it is being listed.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (isStateTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  std::size_t removed = 0;
  for (const auto& name : names) {
    // Relative to the open folder and without following: a link is seen as itself, and the
    // removal takes a name out of this folder only.
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (::unlinkat(dir, name.c_str(), 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

}  // namespace lanternwick::state_file_detail
