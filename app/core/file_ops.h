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
  virtual std::string writeWhole(const std::filesystem::path& path, std::string_view bytes,
                                 bool sync) = 0;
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
