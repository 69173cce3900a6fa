// The store lock on Windows: LockFileEx on the lock file, which each holder opens for itself, so
// that two threads of one process exclude each other as two processes do. Win32 only, no Qt.
#include "app/core/store_lock.h"

#include <windows.h>

namespace lanternwick {

StoreLock::StoreLock(const std::filesystem::path& store) {
  // The reparse point itself is opened, never what it points to; it is then refused by its type.
  HANDLE file =
      ::CreateFileW(lockPath(store).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    ::CloseHandle(file);
    return;
  }
  OVERLAPPED whole{};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    ::CloseHandle(file);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

StoreLock::~StoreLock() {
  if (held()) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));  // releases the lock
}

}  // namespace lanternwick
