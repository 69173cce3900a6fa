#pragma once

#include <filesystem>
#include <string>

namespace lanternwick {

// The helper's state folder: "<program data>\Lanternwick\helper". Both levels are created when
// missing, for SYSTEM and the Administrators alone (on Linux: for this account alone), and checked
// before every use: a link or junction, a folder owned by another account or one that another
// account may change is refused, and the service then keeps no state on disk. (The account the
// program runs as counts as its own: SYSTEM for the service.)
class StateDirectory {
 public:
  explicit StateDirectory(std::filesystem::path programData)
      : programData_(std::move(programData)) {}

  // The machine's program-data folder: FOLDERID_ProgramData (C:\ProgramData when the lookup
  // fails) on Windows; on Linux $XDG_STATE_HOME, else ~/.local/state, else /tmp.
  static StateDirectory forThisMachine();

  // The checked folder; empty when refused, with the reason in `why`.
  std::filesystem::path path(std::string* why = nullptr) const;
  // A file in the checked folder; empty when the folder is refused.
  std::filesystem::path file(const char* name) const {
    const std::filesystem::path folder = path();
    return folder.empty() ? folder : folder / name;
  }

  // Creates one level when missing and checks it; empty when it may be used, else why not.
  static std::string prepareLevel(const std::filesystem::path& folder);

 private:
  std::filesystem::path programData_;
};

#if defined(_WIN32)
// The access rules a new state folder gets.
const wchar_t* stateFolderSddl();
// Why a folder with this owner (a SID) and access list (an ACL) may not hold the state, or empty:
// the owner and every account with a right to change it must be SYSTEM, the Administrators or
// the account this program runs as.
std::string folderSecurityRefusal(void* ownerSid, void* accessList);
#endif

}  // namespace lanternwick
