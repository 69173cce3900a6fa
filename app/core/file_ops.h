#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lanternwick {

// The few file-system steps the writers need, behind one seam so tests can make any of them fail
// (a full disk, a failed flush, a failed rename) and so Windows can add write-through.
// Each step returns an empty text on success and the system's error text on failure.
class FileOps {
 public:
  virtual ~FileOps() = default;
  // Creates or truncates `path`, writes all bytes, and flushes them to the device when `sync`.
  // A symbolic link at `path` is not followed (the open fails); a new file is for its owner alone.
  virtual std::string writeWhole(const std::filesystem::path& path, std::string_view bytes,
                                 bool sync) = 0;
  // Creates `path`, which must not exist yet (nor be a link, which is never followed), for its
  // owner alone, writes all bytes and flushes them to the device when `sync`. `alreadyExists`
  // tells whether it failed because something was already there.
  virtual std::string writeNew(const std::filesystem::path& path, std::string_view bytes, bool sync,
                               bool& alreadyExists) = 0;
  // Replaces `to` with `from` in one step, so a reader sees either the old or the new file.
  virtual std::string replace(const std::filesystem::path& from,
                              const std::filesystem::path& to) = 0;
  // Appends bytes to the end of `path`, creating it when missing.
  virtual std::string append(const std::filesystem::path& path, std::string_view bytes) = 0;
  virtual void removeQuietly(const std::filesystem::path& path) = 0;
};

// The implementation for the platform the program runs on.
FileOps& platformFileOps();

}  // namespace lanternwick
