#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace lanternwick {

// How many copies of unreadable files are kept beside each file.
inline constexpr std::size_t kKeptAsideCopies = 5;

struct KeptAsideFile {
  bool ok = false;
  std::filesystem::path copy;  // empty when there was no file to keep
  std::string error;
  explicit operator bool() const { return ok; }
};

// Why nothing may be moved or written at `file`: a folder, a link, a device or a pipe in its
// place is not the store's own file and is left exactly as it is. Empty when a regular file or
// nothing is there.
std::string notAStoreFile(const std::filesystem::path& file);

// Moves a file that could not be read to "<name>.unreadable-<n>" beside it before anything is
// written in its place, n one above every copy already there, and deletes the oldest copies past
// `keep`. The file is moved rather than copied so that a file the user cannot read is kept too.
// A missing file is ok with no copy. Anything but a regular file (see notAStoreFile) is refused.
// On failure the file is where it was and the caller must not write over it.
KeptAsideFile keepFileAside(const std::filesystem::path& file, std::size_t keep = kKeptAsideCopies);

// The same for a file whose copies may be all that is left of what it recorded: of the copies
// past `keep`, the newest one that `readable` accepts is never deleted, so the last copy that can
// still be read stays however many unreadable ones follow it.
KeptAsideFile keepFileAside(const std::filesystem::path& file, std::size_t keep,
                            const std::function<bool(const std::filesystem::path&)>& readable);

// Before a write replaces `file`: keeps a regular file aside unless it holds at most `maxBytes`
// that `whole` accepts (an oversized or unreadable file is kept aside too). A link, pipe, device
// or folder there fails (see notAStoreFile): it is never moved, read through or written over.
// Ok with no copy when nothing had to go; on failure the caller must not write.
KeptAsideFile keepAsideUnlessWhole(const std::filesystem::path& file, std::size_t maxBytes,
                                   const std::function<bool(const std::string&)>& whole);

// The name prefix of the copies: "<name>.unreadable-".
std::string keptAsidePrefix(const std::filesystem::path& file);

}  // namespace lanternwick
