#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lanternwick {

// A new folder that only the current user can open, made inside `parent` with a name that
// starts with `prefix` and ends in a unique suffix. Standard library only, so the Windows side
// builds without Qt. Fails with std::runtime_error.
//
// A folder that an elevated program writes into must not be one that another account could have
// swapped for a link: on POSIX systems mkdtemp makes it with mode 0700; on Windows it is created
// with a protected access list that grants the current user alone.
std::filesystem::path createPrivateTempFolder(const std::filesystem::path& parent,
                                              const std::string& prefix);

// The folder `name` in `parent`, for the current user alone: made with only the user's access,
// or, when it is already there, used only while it is a plain folder of the user's (never a
// link or junction), narrowed to the user when others could open it. When the name is taken by
// anything else (another account's folder, a link, a file), a new private folder
// "<name>-<unique>" is made beside it instead. Fails with std::runtime_error.
std::filesystem::path ownPrivateFolder(const std::filesystem::path& parent,
                                       const std::string& name);

// None when `folder` is still a plain directory of ours that only we can open (not a link,
// junction or other reparse point); else why not.
std::optional<std::string> privateFolderProblem(const std::filesystem::path& folder);

// Marks a private folder as in use for as long as it lives: a lock on a file inside it
// (".in-use"), which the system drops however the process ends. removeLeftPrivateTempFolders
// leaves a held folder alone, so one process never deletes the folder of another that is still
// running (a second copy of the program, test programs side by side). Release it before the
// folder itself is deleted: Windows keeps an open file from being removed.
class PrivateTempFolderHold {
 public:
  PrivateTempFolderHold() = default;
  // Fails with std::runtime_error when the lock file cannot be made or locked.
  explicit PrivateTempFolderHold(const std::filesystem::path& folder);
  PrivateTempFolderHold(PrivateTempFolderHold&& other) noexcept;
  PrivateTempFolderHold& operator=(PrivateTempFolderHold&& other) noexcept;
  PrivateTempFolderHold(const PrivateTempFolderHold&) = delete;
  PrivateTempFolderHold& operator=(const PrivateTempFolderHold&) = delete;
  ~PrivateTempFolderHold();

  bool held() const { return handle_ != kNoHandle; }
  void release();

 private:
  // A file descriptor on POSIX systems, a HANDLE on Windows; -1 is neither.
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
};

// Deletes the folders in `parent` whose names start with `prefix` and that are still plain
// private folders of ours: what an earlier run left when it ended without its clean-up. A folder
// another process holds is in use and stays; so does one without its lock file that is less than
// ten minutes old (its maker is between creating it and locking it). Another account's folders,
// links and anything else are left alone; failures are ignored. Returns how many were deleted.
int removeLeftPrivateTempFolders(const std::filesystem::path& parent, const std::string& prefix);

}  // namespace lanternwick
