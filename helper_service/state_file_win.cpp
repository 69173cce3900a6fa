#include "helper_service/state_file.h"

#include <windows.h>

#include <vector>

namespace lanternwick::state_file_detail {
namespace {

// Why an open handle is not one of our files, or empty. The handle was opened with
// FILE_FLAG_OPEN_REPARSE_POINT, so a link or junction shows as itself. A file with a second name
// is read and replaced by name, but never appended to.
std::string refusal(HANDLE h, std::uint64_t& size, bool appending = false) {
  if (GetFileType(h) != FILE_TYPE_DISK) return "not a disk file";
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return "unreadable attributes";
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a link or reparse point";
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "a folder";
  if (appending && info.nNumberOfLinks != 1) return "a file with more than one name";
  size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return {};
}

// The name itself is a link or reparse point. Asked by name as well as through the handle, since
// not every file system reports it through a handle opened on the link.
bool namesAReparsePoint(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

StateFileRead readBounded(const std::filesystem::path& path, std::size_t cap) {
  if (namesAReparsePoint(path))
    return {StateFileRead::Status::refused, {}, "a link or reparse point"};
  HANDLE h = CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return {StateFileRead::Status::missing, {}, {}};
    }
    return {StateFileRead::Status::failed, {}, "open: " + std::to_string(error)};
  }
  StateFileRead r;
  std::uint64_t size = 0;
  if (const std::string why = refusal(h, size); !why.empty()) {
    r = {StateFileRead::Status::refused, {}, why};
  } else if (size > cap) {
    r = {StateFileRead::Status::refused, {}, "larger than " + std::to_string(cap) + " bytes"};
  } else {
    r.status = StateFileRead::Status::ok;
    char block[8192];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(h, block, sizeof block, &n, nullptr)) {
        r = {StateFileRead::Status::failed, {}, "read: " + std::to_string(GetLastError())};
        break;
      }
      if (n == 0) break;
      r.bytes.append(block, n);
      if (r.bytes.size() > cap) {
        r = {StateFileRead::Status::refused, {}, "larger than " + std::to_string(cap) + " bytes"};
        break;
      }
    }
  }
  CloseHandle(h);
  return r;
}

bool createNew(const std::filesystem::path& path, std::string_view bytes) {
  // CREATE_NEW fails on anything already there, a link included.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
            done == bytes.size() && FlushFileBuffers(h);
  CloseHandle(h);
  if (!ok) DeleteFileW(path.c_str());
  return ok;
}

bool moveOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The move replaces the name `to` itself; the caller has made sure it is a plain file.
  return MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void removeQuietly(const std::filesystem::path& path) {
  DeleteFileW(path.c_str());
}

bool append(const std::filesystem::path& path, std::string_view bytes, std::uint64_t restartPast) {
  if (namesAReparsePoint(path)) return false;
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::uint64_t size = 0;
  bool ok = refusal(h, size, true).empty();
  if (ok && size > restartPast) {
    LARGE_INTEGER zero{};
    ok = SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  }
  if (ok) {
    LARGE_INTEGER zero{};
    DWORD done = 0;
    ok = SetFilePointerEx(h, zero, nullptr, FILE_END) &&
         WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
         done == bytes.size();
  }
  CloseHandle(h);
  return ok;
}

std::size_t removeTemporaries(const std::filesystem::path& folder) {
  if (namesAReparsePoint(folder)) return 0;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return 0;
  // The names first: the folder is not changed while it is being listed. A temporary's name ends
  // in ASCII, so any other character can stand as '?' for the comparison.
  std::vector<std::wstring> names;
  do {
    const std::wstring name = found.cFileName;
    std::string narrow;
    for (wchar_t c : name) narrow += c > 0 && c < 0x80 ? static_cast<char>(c) : '?';
    const bool plain =
        !(found.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
    if (plain && isStateTemporaryName(narrow)) names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::size_t removed = 0;
  for (const auto& name : names) {
    // Opened as itself (a link or junction is not followed), checked through the handle, and
    // deleted through that same handle: what was checked is what goes.
    HANDLE h = CreateFileW((folder / name).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    std::uint64_t size = 0;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (refusal(h, size).empty() &&
        SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) {
      ++removed;
    }
    CloseHandle(h);
  }
  return removed;
}

}  // namespace lanternwick::state_file_detail
