#pragma once

#include "app/core/atomic_file_writer.h"

#include <filesystem>
#include <string_view>

namespace lanternwick {

// Replaces a file that holds a secret, atomically like AtomicFileWriter, but so that no other
// account can ever read it: on POSIX systems the ".tmp" is created with mode 0600 before a byte
// is written (a leftover ".tmp" is removed first, so its older mode cannot carry over), and the
// rename keeps that mode. On Windows the file lies in the user's own profile folder and its bytes
// are already protected for the user (user_data_protection.h).
FileWriteOutcome writePrivateFileAtomically(const std::filesystem::path& target,
                                            std::string_view bytes);

}  // namespace lanternwick
