#pragma once

// How this system's file system reads a path, for the storage allow-list. Qt-free: the Windows
// cross build compiles it too.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// The separators and the name comparison of one file system. Names are compared as the file
// system itself compares them (byte for byte on Linux; on Windows by the system's own
// case-insensitive rules), never by lower-casing on our side.
struct StoragePathRules {
  bool backslashSeparates = false;
  bool (*sameName)(std::string_view, std::string_view) = nullptr;
};

// The rules of the system this program runs on.
StoragePathRules hostStoragePathRules();

// True when the two names are one entry for this system's file system (defined beside the tree
// operations of each system).
bool storageNamesMatch(std::string_view a, std::string_view b);

// The segments of `path` where the rules separate them, empty segments dropped. None when a
// segment is "." or "..": such a path is never resolved on paper, since ".." after a link does
// not lead where the text says.
std::optional<std::vector<std::string>> storagePathSegments(std::string_view path,
                                                            const StoragePathRules& rules);

// The drive letter and colon at the start of `path` ("C:"), none when it does not begin with one.
std::optional<std::string> driveLetterOf(std::string_view path);

// True when `path` is one of the folders that rebuild themselves: the home folder joined with
// one of the allow-listed entries, or the system drive's Windows Update download folder. An
// empty home folder allows nothing, and so does a path with "." or ".." segments.
bool isReclaimablePath(std::string_view path, std::string_view home,
                       const StoragePathRules& rules = hostStoragePathRules());

}  // namespace lanternwick
