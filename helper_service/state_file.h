#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// Small text files of the state folder. Nothing here follows a link: a link, a folder, a FIFO or a
// device is refused without being opened for its content (without blocking), and every read
// stops at a size cap.

// Every state file is a few lines; this is far beyond any of them.
constexpr std::size_t kStateFileCap = 1048576;

struct StateFileRead {
  enum class Status { ok, missing, refused, failed };
  Status status = Status::failed;
  std::string bytes;   // the content when ok
  std::string reason;  // why it was refused or failed, for the log
  bool ok() const { return status == Status::ok; }
  // Missing and empty alike: nothing is lost by writing the file.
  bool replaceable() const { return status == Status::ok || status == Status::missing; }
};

StateFileRead readStateFileBounded(const std::filesystem::path& path,
                                   std::size_t cap = kStateFileCap);

// The file's bytes; empty when it is missing, refused or unreadable.
std::string readStateFile(const std::filesystem::path& path, std::size_t cap = kStateFileCap);

// Writes the bytes to a new file of a unique name beside `path` (never an existing one, never
// through a link), flushes it to the device and moves it over `path` (on Windows with a
// write-through move). A reader, a second writer or the next start after a crash sees the old or
// the new file whole. A `path` that is not a regular file within the cap is kept and not
// replaced: false. True only when the new content is in place.
bool writeStateFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Appends to a regular file with a single name, creating it when missing; a file that has grown
// past `restartPast` bytes is emptied first (through the open handle: nothing is deleted by
// name). False when refused or not written.
bool appendStateFile(const std::filesystem::path& path, std::string_view bytes,
                     std::uint64_t restartPast);

// A name that writeStateFileAtomically gives its temporary files: "<file name>.tmp." and 20
// hexadecimal digits.
bool isStateTemporaryName(std::string_view name);

// The lines of a state file's text, without their line ends ("\n" or "\r\n").
std::vector<std::string> stateFileLines(std::string_view text);

// Removes what a writer killed between writing and moving left behind in `folder`: regular files
// whose name is a temporary's, each by its name in that folder. A link, a folder or anything else
// of such a name stays, and nothing is reached through a link. Meant for the start, before
// anything writes. The number removed.
std::size_t removeStaleStateTemporaries(const std::filesystem::path& folder);

namespace state_file_detail {
// The platform steps.
StateFileRead readBounded(const std::filesystem::path& path, std::size_t cap);
bool createNew(const std::filesystem::path& path, std::string_view bytes);
bool moveOver(const std::filesystem::path& from, const std::filesystem::path& to);
void removeQuietly(const std::filesystem::path& path);
bool append(const std::filesystem::path& path, std::string_view bytes, std::uint64_t restartPast);
std::size_t removeTemporaries(const std::filesystem::path& folder);
}  // namespace state_file_detail

}  // namespace lanternwick
