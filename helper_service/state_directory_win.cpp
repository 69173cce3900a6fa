#include "helper_service/state_directory.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace lanternwick {

StateDirectory StateDirectory::forThisMachine() {
  std::filesystem::path root = L"C:\\ProgramData";
  PWSTR folder = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder)) && folder) {
    root = folder;
  }
  if (folder) CoTaskMemFree(folder);
  return StateDirectory(root);
}

}  // namespace lanternwick
