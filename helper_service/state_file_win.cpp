#include "helper_service/state_file.h"

#include <windows.h>

namespace lanternwick {

bool commitReplacement(const std::filesystem::path& tmp, const std::filesystem::path& target) {
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const BOOL flushed = FlushFileBuffers(h);
  CloseHandle(h);
  if (!flushed) return false;
  return MoveFileExW(tmp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace lanternwick
