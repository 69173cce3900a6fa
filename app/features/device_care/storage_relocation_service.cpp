#include "app/features/device_care/storage_relocation_service.h"

#include "app/features/device_care/storage_tree_ops.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QtConcurrent/QtConcurrentRun>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace lanternwick {

namespace {

constexpr std::array<std::string_view, 9> kRelocationRefusalNames = {
    "notEligible",  "sourceMissing", "targetMissing", "targetOccupied", "sameVolume",
    "alreadyLinked", "copyFailed",   "verifyFailed",  "linkFailed"};

struct CopyFailure {
  std::string reason;
};

// Length and SHA-256 of one file, read in blocks.
std::optional<std::pair<std::int64_t, QByteArray>> digestOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::int64_t length = 0;
  std::array<char, 1 << 16> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    hash.addData(QByteArrayView(buffer.data(), n));
    length += n;
  }
  ::close(fd);
  return std::make_pair(length, hash.result());
}

bool copyOneFile(const std::string& from, const std::string& to, mode_t mode, std::int64_t& bytes,
                 std::string& reason) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    reason = from + ": " + std::strerror(errno);
    return false;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  if (out < 0) {
    reason = to + ": " + std::strerror(errno);
    ::close(in);
    return false;
  }
  std::array<char, 1 << 16> buffer;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      if (!ok) reason = from + ": " + std::strerror(errno);
      break;
    }
    ssize_t written = 0;
    while (written < n) {
      const ssize_t w = ::write(out, buffer.data() + written, static_cast<std::size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        reason = to + ": " + std::strerror(errno);
        break;
      }
      written += w;
    }
    if (!ok) break;
    bytes += n;
  }
  if (ok && ::fsync(out) != 0) {
    ok = false;
    reason = to + ": " + std::strerror(errno);
  }
  if (::close(out) != 0 && ok) {
    ok = false;
    reason = to + ": " + std::strerror(errno);
  }
  ::close(in);
  return ok;
}

// Visits the tree below `source` without following links: folders before their contents.
// `visit(relative, stat)` returns false to stop. False when a folder cannot be listed.
template <typename Visit>
bool visitRelocationTree(const std::string& source, const std::string& relative, Visit& visit,
                         std::string& reason) {
  const std::string folder = relative.empty() ? source : source + "/" + relative;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    reason = folder + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) names.emplace_back(d->d_name);
  }
  ::closedir(dir);
  for (const auto& name : names) {
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    struct stat st;
    if (::lstat((source + "/" + rel).c_str(), &st) != 0) {
      reason = source + "/" + rel + ": " + std::strerror(errno);
      return false;
    }
    if (!visit(rel, st)) return false;
    if (S_ISDIR(st.st_mode) && !visitRelocationTree(source, rel, visit, reason)) return false;
  }
  return true;
}

RelocationOutcome refusedRelocation(RelocationRefusal refusal, std::string detail = {}) {
  RelocationOutcome outcome;
  outcome.refusal = refusal;
  outcome.detail = std::move(detail);
  return outcome;
}

std::string leafOfRelocation(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return trimmed.substr(trimmed.find_last_of('/') + 1);
}

RelocationOutcome relocateNow(const StorageFinding& finding, std::string target) {
  if (relocationPolicyFor(finding) != RelocationPolicy::symlinkSafe) {
    return refusedRelocation(RelocationRefusal::notEligible);
  }
  std::string source = finding.path;
  while (source.size() > 1 && source.back() == '/') source.pop_back();
  struct stat src;
  struct stat srcLink;
  if (::stat(source.c_str(), &src) != 0 || !S_ISDIR(src.st_mode)) {
    return refusedRelocation(RelocationRefusal::sourceMissing);
  }
  if (::lstat(source.c_str(), &srcLink) != 0 || S_ISLNK(srcLink.st_mode)) {
    return refusedRelocation(RelocationRefusal::alreadyLinked);
  }
  struct stat tgt;
  if (::stat(target.c_str(), &tgt) != 0 || !S_ISDIR(tgt.st_mode)) {
    return refusedRelocation(RelocationRefusal::targetMissing);
  }
  if (src.st_dev == tgt.st_dev) return refusedRelocation(RelocationRefusal::sameVolume);
  const std::string destination = target + "/Lanternwick/" + leafOfRelocation(source);
  struct stat existing;
  if (::lstat(destination.c_str(), &existing) == 0) {
    return refusedRelocation(RelocationRefusal::targetOccupied);
  }

  // Copy.
  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  if (ec) return refusedRelocation(RelocationRefusal::copyFailed, ec.message());
  std::int64_t bytes = 0;
  std::string reason;
  auto copy = [&](const std::string& rel, const struct stat& st) {
    const std::string to = destination + "/" + rel;
    if (S_ISDIR(st.st_mode)) {
      if (::mkdir(to.c_str(), 0700) != 0) {
        reason = to + ": " + std::strerror(errno);
        return false;
      }
      return true;
    }
    if (S_ISREG(st.st_mode)) return copyOneFile(source + "/" + rel, to, st.st_mode, bytes, reason);
    reason = source + "/" + rel + ": a link or special file; the folder is not moved";
    return false;
  };
  if (!visitRelocationTree(source, "", copy, reason)) {
    (void)removeStorageTree(destination);
    return refusedRelocation(RelocationRefusal::copyFailed, reason);
  }

  // Verify every file against its source, by length and content.
  std::int64_t sourceFiles = 0;
  auto verify = [&](const std::string& rel, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return true;
    ++sourceFiles;
    const auto a = digestOf(source + "/" + rel);
    const auto b = digestOf(destination + "/" + rel);
    if (!a || !b || *a != *b) {
      reason = rel + ": the copy differs from its source";
      return false;
    }
    return true;
  };
  std::int64_t copiedFiles = 0;
  auto count = [&](const std::string&, const struct stat& st) {
    if (S_ISREG(st.st_mode)) ++copiedFiles;
    return true;
  };
  if (!visitRelocationTree(source, "", verify, reason) ||
      !visitRelocationTree(destination, "", count, reason) || copiedFiles != sourceFiles) {
    (void)removeStorageTree(destination);
    return refusedRelocation(RelocationRefusal::verifyFailed, reason);
  }

  // Only now does the source go, replaced by a link to the copy.
  const std::string removed = removeStorageTree(source);
  if (!removed.empty()) return refusedRelocation(RelocationRefusal::linkFailed, removed);
  if (::symlink(destination.c_str(), source.c_str()) != 0) {
    return refusedRelocation(RelocationRefusal::linkFailed, std::strerror(errno));
  }
  RelocationOutcome outcome;
  outcome.movedBytes = bytes;
  outcome.destination = destination;
  return outcome;
}

bool isWritableVolume(const std::string& path) {
  const std::string probe = path + "/.lanternwick-write-test";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0 && ::close(fd) == 0;
  return ::unlink(probe.c_str()) == 0 && ok;
}

std::vector<ExternalVolume> listVolumesNow(const std::string& folder) {
  std::vector<ExternalVolume> volumes;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return volumes;
  std::vector<std::string> names;
  while (const dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) names.emplace_back(d->d_name);
  }
  ::closedir(dir);
  for (const auto& name : names) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    ExternalVolume v{name, path, std::nullopt, false};
    struct statvfs vfs;
    if (::statvfs(path.c_str(), &vfs) == 0) {
      v.freeBytes = static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
    }
    v.writable = isWritableVolume(path);
    volumes.push_back(std::move(v));
  }
  std::sort(volumes.begin(), volumes.end(),
            [](const ExternalVolume& a, const ExternalVolume& b) { return a.name < b.name; });
  return volumes;
}

}  // namespace

RelocationPolicy relocationPolicyFor(const StorageFinding& finding) {
  if (finding.safety == ReclaimSafety::relocatable) return RelocationPolicy::appManaged;
  if (finding.category == StorageCategory::developerTools &&
      finding.safety == ReclaimSafety::safeToDelete) {
    return RelocationPolicy::symlinkSafe;
  }
  return RelocationPolicy::unsupported;
}

std::string_view relocationRefusalName(RelocationRefusal refusal) {
  return kRelocationRefusalNames.at(static_cast<std::size_t>(refusal));
}

StorageRelocationService::StorageRelocationService(std::string volumesFolder)
    : volumesFolder_(std::move(volumesFolder)) {}

QCoro::Task<RelocationOutcome> StorageRelocationService::relocate(StorageFinding finding,
                                                                  std::string targetPath) const {
  auto future = QtConcurrent::run(
      [finding, targetPath] { return relocateNow(finding, targetPath); });
  co_return co_await future;
}

QCoro::Task<std::vector<ExternalVolume>> StorageRelocationService::externalVolumes() const {
  const std::string folder = volumesFolder_;
  auto future = QtConcurrent::run([folder] { return listVolumesNow(folder); });
  co_return co_await future;
}

}  // namespace lanternwick
