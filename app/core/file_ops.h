#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace lanternwick {

// The few file-system steps the writers need, behind one seam so tests can make any of them fail
// (a full disk, a failed flush, a failed rename) and so Windows can add write-through.
// Each step returns an empty text on success and the system's error text on failure.
class FileOps {
 public:
  virtual ~FileOps() = default;
  // Creates `path`, which must not exist yet (nor be a link, which is never followed), for its
  // owner alone, writes all bytes and flushes them to the device when `sync`. `alreadyExists`
  // tells whether it failed because something was already there.
  virtual std::string writeNew(const std::filesystem::path& path, std::string_view bytes, bool sync,
                               bool& alreadyExists) = 0;
  // Replaces `to` with `from` in one step, so a reader sees either the old or the new file; with
  // `sync` the step is on the device before the call returns.
  virtual std::string replace(const std::filesystem::path& from, const std::filesystem::path& to,
                              bool sync) = 0;
  // Brings what earlier steps without `sync` left in the system's cache for `path` to the device:
  // the file's bytes and its entry in the folder. A link at `path` is not followed (that fails).
  virtual std::string flush(const std::filesystem::path& path) = 0;
  // Appends bytes to the end of `path`, creating it when missing.
  virtual std::string append(const std::filesystem::path& path, std::string_view bytes) = 0;
  virtual void removeQuietly(const std::filesystem::path& path) = 0;
};

// The implementation for the platform the program runs on.
FileOps& platformFileOps();

// What a bounded read of a store file found.
enum class BoundedReadStatus { ok, missing, notRegular, tooLarge, unreadable };
struct BoundedRead {
  BoundedReadStatus status = BoundedReadStatus::missing;
  std::string bytes;
  explicit operator bool() const { return status == BoundedReadStatus::ok; }
};

// The result of a bounded read that took `done` bytes into `bytes` (which holds at least as
// many): over `maxBytes` it is too large, or with `tailOnly` the last `maxBytes` of them.
inline BoundedRead finishBoundedRead(std::string bytes, std::size_t done, std::size_t maxBytes,
                                     bool tailOnly) {
  BoundedRead out;
  if (done > maxBytes) {
    if (!tailOnly) {
      out.status = BoundedReadStatus::tooLarge;
      return out;
    }
    bytes.erase(0, done - maxBytes);
    done = maxBytes;
  }
  bytes.resize(done);
  out.status = BoundedReadStatus::ok;
  out.bytes = std::move(bytes);
  return out;
}

// The first buffer of a bounded read of a file that holds `expected` bytes (at most the cap):
// one byte more, so that a file that grew while it was read is seen.
inline std::size_t boundedReadInitialSize(std::size_t expected, std::size_t maxBytes) {
  return expected < maxBytes ? expected + 1 : maxBytes + 1;
}

// The next size of a bounded read's buffer once it is full: doubled, never past one byte over
// the cap. The same size when it cannot grow: the read stops there.
inline std::size_t boundedReadGrownSize(std::size_t current, std::size_t maxBytes) {
  const std::size_t limit = maxBytes + 1;
  if (current >= limit) return current;
  const std::size_t doubled = current > limit / 2 ? limit : current * 2;
  return doubled < 4096 ? (limit < 4096 ? limit : 4096) : doubled;
}

// Reads a regular file of at most `maxBytes` whole. A link, folder, pipe or device is refused
// without being opened through (no read can block or run on without end); the size is taken from
// the open file, and a file that grows past the cap while read counts as too large. With
// `tailOnly`, a larger file gives its last `maxBytes` instead of nothing.
BoundedRead readRegularFileBounded(const std::filesystem::path& path, std::size_t maxBytes,
                                   bool tailOnly = false);

// Reads a regular file of at most `maxBytes` in pieces of at most `chunk` bytes, handing each to
// `take` in order, so that a file larger than any buffer can be walked in bounded memory. Refuses
// what readRegularFileBounded refuses; `take` returning false ends the read early (ok). The
// bytes of the result are always empty.
BoundedRead readRegularFileInChunks(const std::filesystem::path& path, std::size_t maxBytes,
                                    std::size_t chunk,
                                    const std::function<bool(std::string_view)>& take);

// A file made new for its owner alone and written in pieces, for a download: the create fails
// on anything already at the name, a link included, so nothing is ever written through a link
// planted there. Closed (and left in place) when it goes.
class NewFile {
 public:
  NewFile() = default;
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Empty text on success, else the system's error; `alreadyExists` tells a name already taken.
  std::string create(const std::filesystem::path& path, bool& alreadyExists);
  std::string write(std::string_view bytes);
  // Flushes to the device and closes.
  std::string finish();
  bool isOpen() const { return handle_ != kClosed; }

 private:
  void closeQuietly();
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;
};

// Removes the temporaries "<name>.tmp.<16 hex digits>" that writers killed mid-write left in
// `folder` (not below it). Only regular files of that pattern go; links and everything else
// stay, and the folder itself is never entered through a link. Call at start, before any writer
// of the folder runs. How many were removed.
std::size_t removeStaleTemporaries(const std::filesystem::path& folder);

// The same for the program's data folder at start: the folder and each folder directly in it
// (links to folders are not entered). How many were removed.
std::size_t removeStaleTemporariesAtStart(const std::filesystem::path& dataFolder);

// Whether a file name is one of the writers' temporaries "<name>.tmp.<16 hex digits>".
bool isWriterTemporaryName(std::string_view name);

}  // namespace lanternwick
