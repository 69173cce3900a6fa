#pragma once

#include <filesystem>

namespace lanternwick {

// The helper's state folder: "<program data>\Lanternwick\helper". Both levels are created on
// every call; failures are left to the operations on the files.
class StateDirectory {
 public:
  explicit StateDirectory(std::filesystem::path programData) : programData_(std::move(programData)) {}

  // The machine's program-data folder: FOLDERID_ProgramData (C:\ProgramData when the lookup
  // fails) on Windows; on Linux $XDG_STATE_HOME, else ~/.local/state, else /tmp.
  static StateDirectory forThisMachine();

  std::filesystem::path path() const;
  std::filesystem::path file(const char* name) const { return path() / name; }

 private:
  std::filesystem::path programData_;
};

}  // namespace lanternwick
