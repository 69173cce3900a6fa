// Windows file steps: Win32 only, no Qt. The replace asks for write-through so the new file is on
// the disk before the call returns.
#include "app/core/file_ops.h"

#include <windows.h>

namespace lanternwick {
namespace {

std::string lastErrorText(const char* step) {
  return std::string(step) + ": Windows error " + std::to_string(::GetLastError());
}

std::string writeTo(HANDLE file, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(
        (bytes.size() - done) > 0x40000000u ? 0x40000000u : (bytes.size() - done));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
      return lastErrorText("WriteFile");
    }
    done += written;
  }
  return {};
}

class WindowsFileOps final : public FileOps {
 public:
  std::string writeWhole(const std::filesystem::path& path, std::string_view bytes,
                         bool sync) override {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastErrorText("CreateFileW");
    std::string error = writeTo(file, bytes);
    if (error.empty() && sync && !::FlushFileBuffers(file))
      error = lastErrorText("FlushFileBuffers");
    ::CloseHandle(file);
    return error;
  }

  std::string writeNew(const std::filesystem::path& path, std::string_view bytes, bool sync,
                       bool& alreadyExists) override {
    // CREATE_NEW fails on anything already there, a link included.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    alreadyExists = file == INVALID_HANDLE_VALUE && (::GetLastError() == ERROR_FILE_EXISTS ||
                                                     ::GetLastError() == ERROR_ALREADY_EXISTS);
    if (file == INVALID_HANDLE_VALUE) return lastErrorText("CreateFileW");
    std::string error = writeTo(file, bytes);
    if (error.empty() && sync && !::FlushFileBuffers(file))
      error = lastErrorText("FlushFileBuffers");
    ::CloseHandle(file);
    return error;
  }

  std::string replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (!::MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return lastErrorText("MoveFileExW");
    }
    return {};
  }

  std::string append(const std::filesystem::path& path, std::string_view bytes) override {
    HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastErrorText("CreateFileW");
    std::string error = writeTo(file, bytes);
    ::CloseHandle(file);
    return error;
  }

  void removeQuietly(const std::filesystem::path& path) override { ::DeleteFileW(path.c_str()); }
};

}  // namespace

FileOps& platformFileOps() {
  static WindowsFileOps ops;
  return ops;
}

}  // namespace lanternwick
