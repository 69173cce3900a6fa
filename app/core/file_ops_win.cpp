// Windows file steps: Win32 only, no Qt. The replace asks for write-through so the new file is on
// the disk before the call returns.
#include "app/core/file_ops.h"

#include "app/core/path_text.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace lanternwick {
namespace {

// GetLastError holds one value per thread that later calls may overwrite, so this must run
// straight after the failing call.
std::string lastErrorText(const char* step) {
  return std::string(step) + ": Windows error " + std::to_string(::GetLastError());
}

std::string writeTo(HANDLE file, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit length, so each call is given at most 1 GiB. Without the limit,
    // exactly 4 GiB left would be cast to 0 and the loop would not advance; with it, 5 GiB go out
    // in five full calls.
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
  std::string writeNew(const std::filesystem::path& path, std::string_view bytes, bool sync,
                       bool& alreadyExists) override {
    // CREATE_NEW fails on anything already there, a link included.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    alreadyExists = file == INVALID_HANDLE_VALUE && (::GetLastError() == ERROR_FILE_EXISTS ||
                                                     ::GetLastError() == ERROR_ALREADY_EXISTS);
    if (file == INVALID_HANDLE_VALUE) return lastErrorText("CreateFileW");
    std::string error = writeTo(file, bytes);
    // The flush needs the handle still open and is tried only once all bytes were written, so the
    // error kept is the first one. A failed write or flush leaves the new file in place.
    if (error.empty() && sync && !::FlushFileBuffers(file))
      error = lastErrorText("FlushFileBuffers");
    ::CloseHandle(file);
    return error;
  }

  std::string replace(const std::filesystem::path& from, const std::filesystem::path& to,
                      bool sync) override {
    // MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails instead of becoming a
    // copy and a delete, during which a reader could meet half a file. Both paths must therefore
    // be on one volume.
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (sync ? MOVEFILE_WRITE_THROUGH : 0);
    if (!::MoveFileExW(from.c_str(), to.c_str(), flags)) return lastErrorText("MoveFileExW");
    return {};
  }

  std::string flush(const std::filesystem::path& path) override {
    // The reparse point itself is opened, never what it points to; FlushFileBuffers needs write
    // access, and the file's metadata (its new name) goes to the disk with its bytes.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastErrorText("CreateFileW");
    std::string error;
    BY_HANDLE_FILE_INFORMATION info{};
    // The type is asked first, so file information is requested for disk files only. As the link
    // itself was opened, it shows its own reparse attribute and is refused here.
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      error = "flush: not a regular file";
    } else if (!::FlushFileBuffers(file)) {
      error = lastErrorText("FlushFileBuffers");
    }
    ::CloseHandle(file);
    return error;
  }

  std::string append(const std::filesystem::path& path, std::string_view bytes) override {
    // FILE_APPEND_DATA without general write access makes each write land at the end, with no seek
    // needed. Sharing is for reading only, so a second writer's open fails while this handle is
    // open. Nothing is flushed here; that is left to flush.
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
  // Built on the first call, which C++ makes safe between threads, and shared by all callers from
  // then on. The class has no fields, so calls share no state of its own.
  static WindowsFileOps ops;
  return ops;
}

// Opens a regular file to read it bounded, with its information; INVALID_HANDLE_VALUE with
// `out.status` set when it cannot be. The reparse point itself is opened, never what it points
// to; a device or pipe is refused by its type before anything is read.
static HANDLE openForBoundedRead(const std::filesystem::path& path, BoundedRead& out,
                                 BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Saved before GetFileAttributesW, which can overwrite it. The attributes only help to tell a
    // folder or link from a file that cannot be read; the two not-found codes are settled first.
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      out.status = BoundedReadStatus::missing;
    } else if (attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      // A folder cannot be opened as a file at all.
      out.status = BoundedReadStatus::notRegular;
    } else {
      out.status = BoundedReadStatus::unreadable;
    }
    return INVALID_HANDLE_VALUE;
  }
  // On success `info` is filled and the handle passes to the caller, who takes the size from the
  // first and must close the second. A refusal closes the handle here.
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    ::CloseHandle(file);
    out.status = BoundedReadStatus::notRegular;
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

BoundedRead readRegularFileBounded(const std::filesystem::path& path, std::size_t maxBytes,
                                   bool tailOnly) {
  BoundedRead out;
  BY_HANDLE_FILE_INFORMATION info{};
  HANDLE file = openForBoundedRead(path, out, info);
  if (file == INVALID_HANDLE_VALUE) return out;
  // Widened before the shift, because shifting a 32-bit value by 32 is undefined. A high part of 1
  // and a low part of 5 give 4294967301 bytes.
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxBytes) {
    LARGE_INTEGER offset{};
    offset.QuadPart = static_cast<LONGLONG>(size - maxBytes);
    if (!tailOnly || !::SetFilePointerEx(file, offset, nullptr, FILE_BEGIN)) {
      ::CloseHandle(file);
      out.status = BoundedReadStatus::tooLarge;
      return out;
    }
  }
  // Sized by the file, not by the cap (see the POSIX side).
  const std::size_t expected = size > maxBytes ? maxBytes : static_cast<std::size_t>(size);
  // For a file of 10 bytes under a cap of 100 this is 11: the first read brings 10, the next
  // brings 0 and ends the loop with one byte unused. An empty file gets a buffer of 1 and ends as
  // ok with no bytes.
  std::string bytes(boundedReadInitialSize(expected, maxBytes), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(
        (bytes.size() - done) > 0x40000000u ? 0x40000000u : (bytes.size() - done));
    DWORD got = 0;
    if (!::ReadFile(file, bytes.data() + done, chunk, &got, nullptr)) {
      ::CloseHandle(file);
      out.status = BoundedReadStatus::unreadable;
      return out;
    }
    if (got == 0) break;
    done += got;
    if (done == bytes.size()) bytes.resize(boundedReadGrownSize(bytes.size(), maxBytes));
  }
  ::CloseHandle(file);
  return finishBoundedRead(std::move(bytes), done, maxBytes, tailOnly);
}

BoundedRead readRegularFileInChunks(const std::filesystem::path& path, std::size_t maxBytes,
                                    std::size_t chunk,
                                    const std::function<bool(std::string_view)>& take) {
  BoundedRead out;
  BY_HANDLE_FILE_INFORMATION info{};
  HANDLE file = openForBoundedRead(path, out, info);
  if (file == INVALID_HANDLE_VALUE) return out;
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxBytes) {
    ::CloseHandle(file);
    out.status = BoundedReadStatus::tooLarge;
    return out;
  }
  // A buffer of 0 bytes would make the first read return 0, which the loop takes for the end of
  // the file. A chunk over 1 GiB also falls back to 1 MiB, which keeps the cast to DWORD exact and
  // the pieces within the size asked for.
  std::string buffer(chunk == 0 || chunk > 0x40000000u ? 0x100000u : chunk, '\0');
  std::size_t total = 0;
  out.status = BoundedReadStatus::ok;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      out.status = BoundedReadStatus::unreadable;
      break;
    }
    if (got == 0) break;
    total += got;
    // The size check above saw only the size at opening; this one catches a file that grows during
    // the walk, before the piece past the cap reaches `take`.
    if (total > maxBytes) {
      out.status = BoundedReadStatus::tooLarge;
      break;
    }
    if (!take(std::string_view(buffer.data(), got))) break;
  }
  ::CloseHandle(file);
  return out;
}

NewFile::~NewFile() {
  closeQuietly();
}

void NewFile::closeQuietly() {
  // kClosed is -1, the same value as INVALID_HANDLE_VALUE, so an open file's handle can never be
  // mistaken for the closed state.
  if (handle_ != kClosed) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kClosed;
}

std::string NewFile::create(const std::filesystem::path& path, bool& alreadyExists) {
  // An object used again first lets go of its earlier file, without flushing it. If the create
  // then fails, the object stays closed, and write and finish return their "not open" text.
  closeQuietly();
  // CREATE_NEW fails on anything already at the name, a link or junction included.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    alreadyExists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return "CreateFile: error " + std::to_string(error);
  }
  alreadyExists = false;
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return {};
}

std::string NewFile::write(std::string_view bytes) {
  if (handle_ == kClosed) return "write: the file is not open";
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(
        (bytes.size() - done) > 0x40000000u ? 0x40000000u : (bytes.size() - done));
    DWORD wrote = 0;
    if (!::WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr)) {
      return "WriteFile: error " + std::to_string(::GetLastError());
    }
    done += wrote;
  }
  return {};
}

std::string NewFile::finish() {
  if (handle_ == kClosed) return "close: the file is not open";
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  // Given up before the flush, so the object counts as closed whatever the outcome and the
  // destructor does not close the handle a second time.
  handle_ = kClosed;
  std::string error;
  if (!::FlushFileBuffers(file))
    error = "FlushFileBuffers: error " + std::to_string(::GetLastError());
  if (!::CloseHandle(file) && error.empty()) {
    error = "CloseHandle: error " + std::to_string(::GetLastError());
  }
  return error;
}

std::size_t removeStaleTemporaries(const std::filesystem::path& folder) {
  std::error_code ec;
  // symlink_status looks at the folder's own entry, so a link to a folder is not taken for a
  // folder and nothing behind it is listed.
  const auto status = std::filesystem::symlink_status(folder, ec);
  if (ec || !std::filesystem::is_directory(status)) return 0;
  std::size_t removed = 0;
  // The error_code forms keep a listing error from throwing: it ends the walk, and the count
  // reached so far is returned.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!isWriterTemporaryName(pathToUtf8(it->path().filename()))) continue;
    std::error_code entryError;
    const auto entryStatus = std::filesystem::symlink_status(it->path(), entryError);
    if (entryError || !std::filesystem::is_regular_file(entryStatus)) continue;
    // Asks about the entry itself, so one that carries a reparse point is left alone even if the
    // standard library called it a regular file. Unreadable attributes also mean it stays.
    const DWORD attributes = ::GetFileAttributesW(it->path().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      continue;
    }
    if (::DeleteFileW(it->path().c_str())) ++removed;
  }
  return removed;
}

}  // namespace lanternwick
