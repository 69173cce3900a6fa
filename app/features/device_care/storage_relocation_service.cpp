/*
 * Moves a folder to another volume by copying it, checking the copy, deleting the source and
 * linking its old name to the copy, in that order. One walker visits the source twice, first with
 * a visitor that writes the copy and then with one that compares digests, and both passes start
 * from the same open folder. A failure in either pass removes the copy; once deletion begins the
 * copy stays. The service's methods only pass copied arguments to a worker, which also lists the
 * volumes a folder could go to.
 */
#include "app/features/device_care/storage_relocation_service.h"

#include "app/core/worker_pool.h"
#include "app/features/device_care/storage_tree_ops.h"

#include <QCoroFuture>
#include <QCryptographicHash>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace lanternwick {

namespace {

// In the order of RelocationRefusal, whose value is the index; an entry out of place would give a
// refusal another one's name.
constexpr std::array<std::string_view, 9> kRelocationRefusalNames = {
    "notEligible",   "sourceMissing", "targetMissing", "targetOccupied", "sameVolume",
    "alreadyLinked", "copyFailed",    "verifyFailed",  "linkFailed"};

RelocationOutcome refusedRelocation(RelocationRefusal refusal, std::string detail = {}) {
  RelocationOutcome outcome;
  outcome.refusal = refusal;
  outcome.detail = std::move(detail);
  return outcome;
}

#ifdef _WIN32

// Windows has no folder of mounted volumes to offer, so no move is made there: the link left in
// the source's place would have to be a junction, which this service does not make.
RelocationOutcome relocateNow(const StorageFinding&, const std::string&) {
  return refusedRelocation(RelocationRefusal::notEligible);
}

std::vector<ExternalVolume> listVolumesNow(const std::string&) {
  return {};
}

#else

// Length and SHA-256 of one file, read in blocks; none when it cannot be read.
std::optional<std::pair<std::int64_t, QByteArray>> digestOfCopy(const std::string& path) {
  // O_NOFOLLOW makes the open fail when the last name is a link, so a link put in place of a
  // copied file does not pass as the copy.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::int64_t length = 0;
  // Blocks of 65536 bytes keep memory use constant. A file of 150000 bytes takes at least three
  // reads, such as 65536, 65536 and 18928, before the read of 0 that ends the loop.
  std::array<char, 1 << 16> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the read before it gave data; the same position is read again.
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

// The same for a file inside the source folder, read relative to it.
std::optional<std::pair<std::int64_t, QByteArray>> digestOfSource(const StorageFolder& folder,
                                                                  const std::string& name) {
  // Fed block by block like digestOfCopy, so the two results compare directly. Block sizes may
  // differ between them without changing the hash.
  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::int64_t length = 0;
  std::string ignored;
  const bool read = folder.readChild(
      name,
      [&](const char* data, std::size_t size) {
        hash.addData(QByteArrayView(data, static_cast<qsizetype>(size)));
        length += static_cast<std::int64_t>(size);
        return true;
      },
      ignored);
  if (!read) return std::nullopt;
  return std::make_pair(length, hash.result());
}

// A single write may take only part of the block, so this goes on from where it stopped: if 4096
// of 10000 bytes went out, the next call offers the remaining 5904. An interrupted call is
// repeated, and a size of 0 succeeds at once.
bool writeAll(int fd, const char* data, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t w = ::write(fd, data + written, size - written);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    written += static_cast<std::size_t>(w);
  }
  return true;
}

bool copyOneFile(const StorageFolder& folder, const std::string& name, const std::string& to,
                 unsigned permissions, std::int64_t& bytes, std::string& reason) {
  // O_EXCL refuses a name that already exists, so a file is never overwritten. The mask keeps the
  // nine permission bits and drops set-user-ID, set-group-ID and sticky; the process umask may
  // clear more.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         static_cast<mode_t>(permissions & 0777));
  if (out < 0) {
    reason = to + ": " + std::strerror(errno);
    return false;
  }
  bool written = true;
  std::string readError;
  const bool read = folder.readChild(
      name,
      [&](const char* data, std::size_t size) {
        // Returning false asks the reader to stop after a failed write. The flag is kept outside
        // because a write failure must be told apart from a read failure afterwards.
        written = writeAll(out, data, size);
        if (written) bytes += static_cast<std::int64_t>(size);
        return written;
      },
      readError);
  bool ok = read && written;
  if (!read) reason = readError;
  if (read && !written) reason = to + ": " + std::strerror(errno);
  // Forces the data out to the volume before success is reported, because the source is deleted on
  // the strength of this copy.
  if (ok && ::fsync(out) != 0) {
    ok = false;
    reason = to + ": " + std::strerror(errno);
  }
  // Some file systems report a late write error only at close, so its result counts too. An
  // earlier reason is kept over this one.
  if (::close(out) != 0 && ok) {
    ok = false;
    reason = to + ": " + std::strerror(errno);
  }
  return ok;
}

// Visits the tree inside the open source folder, folders before their contents, never through
// a link: every folder is entered relative to its parent and must be the one just listed.
// `visit(folder, name, relative, status)` returns false to stop.
template <typename Visit>
bool visitSourceTree(const StorageFolder& folder, const std::string& relative, Visit& visit,
                     std::string& reason) {
  // The names are gathered before any is visited, so the listing is finished before the walk goes
  // deeper.
  std::vector<std::string> names;
  if (!folder.list([&](const std::string& name) { names.push_back(name); }, reason)) {
    reason = relative + ": " + reason;
    return false;
  }
  for (const auto& name : names) {
    // Relative to the top folder, which is itself not visited: "a" at the top, then "a/b" inside
    // it.
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    std::string error;
    const auto status = folder.statusOf(name, error);
    if (!status) {
      reason = rel + ": " + error;
      return false;
    }
    // The visitor has set its own reason by then, so none is added here.
    if (!visit(folder, name, rel, *status)) return false;
    if (status->kind != StorageEntryKind::folder) continue;
    StorageOpenError openError;
    const auto child = folder.openChild(name, openError);
    // Between the status and the open the name may have come to lead to another folder; comparing
    // ids stops the walk from entering it.
    if (!child || !(child->id() == status->id)) {
      reason =
          rel + ": " + (child ? std::string("it changed while it was read") : openError.reason);
      return false;
    }
    if (!visitSourceTree(*child, rel, visit, reason)) return false;
  }
  return true;
}

// Counts the regular files below a folder of the copy (which this service made).
bool countCopiedFiles(const std::string& folder, std::int64_t& files) {
  // Adds to `files` without resetting it, so the recursion shares one total and the caller starts
  // it at 0. On false the total is incomplete.
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  std::vector<std::string> names;
  while (const dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
      names.emplace_back(d->d_name);
  }
  ::closedir(dir);
  for (const auto& name : names) {
    struct stat st;
    const std::string path = folder + "/" + name;
    // lstat describes a link itself, so links are neither counted nor entered.
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode)) ++files;
    if (S_ISDIR(st.st_mode) && !countCopiedFiles(path, files)) return false;
  }
  return true;
}

// Removes a partial copy: `leaf` inside the folder `parent` that this service created.
void removePartialCopy(const std::string& parent, const std::string& leaf) {
  StorageOpenError openError;
  const auto folder = StorageFolder::open(parent, openError);
  // Cleanup reports nothing: the caller goes on to return the failure that led here, whether or
  // not the removal worked.
  if (!folder) return;
  std::string error;
  if (const auto status = folder->statusOf(leaf, error)) (void)folder->removeChild(leaf, *status);
}

// Checks run from cheap to costly, and nothing is written until all of them pass. After that there
// are three stages, copy, verify and replace, and each starts only when the one before succeeded.
RelocationOutcome relocateNow(const StorageFinding& finding, std::string target) {
  if (relocationPolicyFor(finding) != RelocationPolicy::symlinkSafe) {
    return refusedRelocation(RelocationRefusal::notEligible);
  }
  std::string source = finding.path;
  while (source.size() > 1 && source.back() == '/') source.pop_back();
  // Trailing slashes are gone by now, so "/data/cache/" splits at 5 into "/data" and "cache".
  // "/cache" splits at 0 and has "/" as its parent; "/" alone leaves no name and is refused.
  const auto slash = source.find_last_of('/');
  if (slash == std::string::npos || slash + 1 >= source.size()) {
    return refusedRelocation(RelocationRefusal::sourceMissing);
  }
  const std::string leaf = source.substr(slash + 1);
  // The source is reached without following any link, and everything read or deleted below is
  // relative to the folder opened here.
  StorageOpenError openError;
  const auto sourceParent =
      StorageFolder::open(slash == 0 ? "/" : source.substr(0, slash), openError);
  if (!sourceParent) {
    // A path that passes through a link is ruled out as it stands, so it is told apart from a
    // source that cannot be found.
    if (openError.failure == StorageOpenFailure::throughLink ||
        openError.failure == StorageOpenFailure::unsafePath) {
      return refusedRelocation(RelocationRefusal::notEligible, openError.reason);
    }
    return refusedRelocation(RelocationRefusal::sourceMissing, openError.reason);
  }
  std::string statusError;
  const auto sourceStatus = sourceParent->statusOf(leaf, statusError);
  if (!sourceStatus) return refusedRelocation(RelocationRefusal::sourceMissing, statusError);
  // Tested before the folder check, so a folder moved earlier, whose name is now a link, gets its
  // own answer instead of sourceMissing.
  if (sourceStatus->kind == StorageEntryKind::link) {
    return refusedRelocation(RelocationRefusal::alreadyLinked);
  }
  if (sourceStatus->kind != StorageEntryKind::folder) {
    return refusedRelocation(RelocationRefusal::sourceMissing);
  }
  const auto sourceFolder = sourceParent->openChild(leaf, openError);
  // The id ties the open folder to the status just read. That same status is later given to
  // removeChild, so what is copied and what is deleted are one folder.
  if (!sourceFolder || !(sourceFolder->id() == sourceStatus->id)) {
    return refusedRelocation(RelocationRefusal::sourceMissing, openError.reason);
  }
  struct stat tgt;
  if (::stat(target.c_str(), &tgt) != 0 || !S_ISDIR(tgt.st_mode)) {
    return refusedRelocation(RelocationRefusal::targetMissing);
  }
  // Equal device numbers mean one file system, where a move would free no space.
  if (sourceStatus->id.volume == static_cast<std::uint64_t>(tgt.st_dev)) {
    return refusedRelocation(RelocationRefusal::sameVolume);
  }
  const std::string copyParent = target + "/Lanternwick";
  const std::string destination = copyParent + "/" + leaf;
  struct stat existing;
  // lstat also finds a link that leads nowhere, so any entry of that name counts as occupied.
  if (::lstat(destination.c_str(), &existing) == 0) {
    return refusedRelocation(RelocationRefusal::targetOccupied);
  }

  // Copy.
  std::error_code ec;
  // Makes the top folder of the copy along with its parent, because the walk reports only what
  // lies below the top.
  std::filesystem::create_directories(destination, ec);
  if (ec) return refusedRelocation(RelocationRefusal::copyFailed, ec.message());
  std::int64_t bytes = 0;
  std::string reason;
  auto copy = [&](const StorageFolder& folder, const std::string& name, const std::string& rel,
                  const StorageNodeStatus& st) {
    const std::string to = destination + "/" + rel;
    if (st.kind == StorageEntryKind::folder) {
      // mkdir fails on an existing name, so nothing is merged. The walk gives folders before their
      // contents, so the parent is already there; 0700 lets the owner fill it whatever the
      // source's mode was.
      if (::mkdir(to.c_str(), 0700) != 0) {
        reason = to + ": " + std::strerror(errno);
        return false;
      }
      return true;
    }
    if (st.kind == StorageEntryKind::file) {
      return copyOneFile(folder, name, to, st.permissions, bytes, reason);
    }
    // Anything that is neither a folder nor a regular file ends the whole move, and the copy made
    // so far is removed.
    reason = source + "/" + rel + ": a link or special file; the folder is not moved";
    return false;
  };
  if (!visitSourceTree(*sourceFolder, "", copy, reason)) {
    removePartialCopy(copyParent, leaf);
    return refusedRelocation(RelocationRefusal::copyFailed, reason);
  }

  // Verify every file against its source, by length and content.
  std::int64_t sourceFiles = 0;
  // Reads both sides again from disk instead of hashing during the copy, so a source file changed
  // or added since then is noticed too.
  auto verify = [&](const StorageFolder& folder, const std::string& name, const std::string& rel,
                    const StorageNodeStatus& st) {
    if (st.kind != StorageEntryKind::file) return true;
    ++sourceFiles;
    const auto a = digestOfSource(folder, name);
    const auto b = digestOfCopy(destination + "/" + rel);
    // A missing digest counts as a difference, so a file that cannot be read back is not taken as
    // verified.
    if (!a || !b || *a != *b) {
      reason = rel + ": the copy differs from its source";
      return false;
    }
    return true;
  };
  std::int64_t copiedFiles = 0;
  // The walk proves that each source file has an equal copy; the count proves that the copy holds
  // no others. If 10 files were copied and one has since left the source, 9 against 10 refuses the
  // move.
  if (!visitSourceTree(*sourceFolder, "", verify, reason) ||
      !countCopiedFiles(destination, copiedFiles) || copiedFiles != sourceFiles) {
    removePartialCopy(copyParent, leaf);
    return refusedRelocation(RelocationRefusal::verifyFailed, reason);
  }

  // Only now does the source go, replaced by a link to the copy: the folder opened above, and
  // only while its name still leads to it.
  const std::string removed = sourceParent->removeChild(leaf, *sourceStatus);
  // An empty text means the source was removed. From here on a failure leaves the copy in place,
  // since the source may be partly or wholly gone.
  if (!removed.empty()) return refusedRelocation(RelocationRefusal::linkFailed, removed);
  // The link needs the old name free, so it can be made only after the removal.
  if (::symlink(destination.c_str(), source.c_str()) != 0) {
    return refusedRelocation(RelocationRefusal::linkFailed, std::strerror(errno));
  }
  RelocationOutcome outcome;
  outcome.movedBytes = bytes;
  outcome.destination = destination;
  return outcome;
}

// Tries a real file, since permission bits alone do not show a read-only mount.
bool isWritableVolume(const std::string& path) {
  const std::string probe = path + "/.lanternwick-write-test";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0 && ::close(fd) == 0;
  // The unlink stands first, so the probe file is removed even when the sync failed; a probe that
  // cannot be removed counts as not writable.
  return ::unlink(probe.c_str()) == 0 && ok;
}

// A folder that cannot be opened gives an empty list, the same as one without volumes.
std::vector<ExternalVolume> listVolumesNow(const std::string& folder) {
  std::vector<ExternalVolume> volumes;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return volumes;
  std::vector<std::string> names;
  while (const dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
      names.emplace_back(d->d_name);
  }
  ::closedir(dir);
  for (const auto& name : names) {
    const std::string path = folder + "/" + name;
    struct stat st;
    // Links and plain files are passed over, as is an entry that disappeared after the listing.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    ExternalVolume v{name, path, std::nullopt, false};
    // When the space cannot be read the volume is still listed, with no free size.
    if (const auto space = storageVolumeSpace(path)) v.freeBytes = space->freeBytes;
    v.writable = isWritableVolume(path);
    volumes.push_back(std::move(v));
  }
  // readdir gives no fixed order; sorting by name keeps the list steady between calls.
  std::sort(volumes.begin(), volumes.end(),
            [](const ExternalVolume& a, const ExternalVolume& b) { return a.name < b.name; });
  return volumes;
}

#endif

}  // namespace

RelocationPolicy relocationPolicyFor(const StorageFinding& finding) {
  // Decided before the category, so a relocatable finding among the developer tools is still left
  // to its application. Of the three answers, relocateNow accepts symlinkSafe alone.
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
  // The worker gets its own copies and so depends on neither the caller's arguments nor the
  // service.
  auto future = runOnWorker([finding, targetPath] { return relocateNow(finding, targetPath); });
  co_return co_await future;
}

QCoro::Task<std::vector<ExternalVolume>> StorageRelocationService::externalVolumes() const {
  // Copied out of the member, so the lambda does not capture `this`.
  const std::string folder = volumesFolder_;
  auto future = runOnWorker([folder] { return listVolumesNow(folder); });
  co_return co_await future;
}

}  // namespace lanternwick
