#pragma once

#include <filesystem>
#include <string>

namespace lanternwick {

// Creates `folder` (and what is missing above it) for the user alone: on POSIX systems the
// folder gets mode 0700, and an existing folder of ours that is open to others is narrowed to
// it. A link in place of the folder is left alone and reported. Returns an empty text on
// success, else the reason.
std::string ensurePrivateFolder(const std::filesystem::path& folder);

}  // namespace lanternwick
