#pragma once

// The system half of PrivateTempFolderHold, one per system (private_temp_folder_posix.cpp and
// private_temp_folder_win.cpp); only private_temp_folder.cpp uses it.

#include <cstdint>
#include <filesystem>

namespace lanternwick::private_temp_lock {

inline constexpr const char* kLockFileName = ".in-use";

// Opens (creating it where needed) and locks the folder's lock file; throws std::runtime_error.
std::intptr_t lock(const std::filesystem::path& folder);
void unlock(std::intptr_t handle);

enum class Use { Held, Free, NoLockFile };
// Whether another holder has the folder's lock now. Never follows a link at the lock file.
Use use(const std::filesystem::path& folder);

}  // namespace lanternwick::private_temp_lock
