// The storage tree steps through handle-relative Win32 and NT calls: every folder and file is
// opened by name relative to an open folder handle (NtCreateFile with a RootDirectory) and with
// FILE_OPEN_REPARSE_POINT, so a junction, symbolic link or any other reparse point is opened
// itself and never entered. Deletion marks the very handle whose identity was checked. Win32
// only, no Qt.
#include "app/core/utf8_append.h"
#include "app/features/device_care/storage_path_rules.h"
#include "app/features/device_care/storage_tree_ops.h"
#include "win32/unique_handle.h"

#include <windows.h>
#include <winternl.h>

#include <array>
#include <cstring>
#include <vector>

namespace lanternwick {

namespace {

// NTSTATUS values used here (documented in the Windows protocol reference, MS-ERREF).
constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS kStatusObjectPathNotFound = static_cast<NTSTATUS>(0xC000003AL);
constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103L);
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);
constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000FL);
// FileDispositionInfoEx of FILE_INFO_BY_HANDLE_CLASS (Windows 10 1607 and later); the header
// only names it for later API levels than this build asks for.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;

struct WinDispositionEx {
  DWORD Flags;
};

// UTF-8 (with the surrogate code points of WTF-8, so every Windows name round-trips) to
// UTF-16. None for bytes that are not such text.
std::optional<std::wstring> wideFromStorageText(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t extra = 0;
    if (b0 < 0x80) {
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      cp = b0 & 0x1F;
      extra = 1;
    } else if ((b0 & 0xF0) == 0xE0) {
      cp = b0 & 0x0F;
      extra = 2;
    } else if ((b0 & 0xF8) == 0xF0) {
      cp = b0 & 0x07;
      extra = 3;
    } else {
      return std::nullopt;
    }
    if (i + extra >= text.size()) return std::nullopt;  // cut off inside a sequence
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (b & 0x3F);
    }
    const std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || cp > 0x10FFFF) return std::nullopt;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(cp));
    }
    i += extra + 1;
  }
  return out;
}

// UTF-16 to UTF-8; a lone surrogate is kept as its own code point (WTF-8).
std::string storageTextFromWide(const wchar_t* text, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    std::uint32_t cp = static_cast<std::uint16_t>(text[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length) {
      const std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    appendUtf8(out, cp);
  }
  return out;
}

std::string windowsErrorText(DWORD code) {
  return "Windows error " + std::to_string(code);
}

std::string ntErrorText(NTSTATUS status) {
  return windowsErrorText(::RtlNtStatusToDosError(status));
}

HANDLE asHandle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

using OwnedHandle = win32::UniqueHandle;

bool plainWindowsName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("\\/") == std::string::npos;
}

// Opens `name` relative to the open folder `parent`, the reparse point itself when it is one.
NTSTATUS openRelative(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG options,
                      OwnedHandle& out) {
  if (name.size() * sizeof(wchar_t) > 0xFFF0) return kStatusObjectNameNotFound;
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  // Win32 opens names case-insensitively; so does this, to reach what the user sees.
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE handle = nullptr;
  const NTSTATUS status =
      ::NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                     options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT |
                         FILE_OPEN_FOR_BACKUP_INTENT,
                     nullptr, 0);
  if (status >= 0) out.reset(handle);
  return status;
}

struct WinNodeFacts {
  DWORD attributes = 0;
  bool directory = false;
  std::int64_t length = 0;
  LARGE_INTEGER lastWrite{};
  StorageNodeId id;
};

std::optional<StorageNodeId> idOfHandle(HANDLE h) {
  FILE_ID_INFO info;
  if (::GetFileInformationByHandleEx(h, FileIdInfo, &info, sizeof info)) {
    StorageNodeId id;
    id.volume = info.VolumeSerialNumber;
    std::memcpy(&id.low, info.FileId.Identifier, 8);
    std::memcpy(&id.high, info.FileId.Identifier + 8, 8);
    return id;
  }
  // Older systems and some file systems: the 64-bit index.
  BY_HANDLE_FILE_INFORMATION legacy;
  if (!::GetFileInformationByHandle(h, &legacy)) return std::nullopt;
  StorageNodeId id;
  id.volume = legacy.dwVolumeSerialNumber;
  id.low = (static_cast<std::uint64_t>(legacy.nFileIndexHigh) << 32) | legacy.nFileIndexLow;
  return id;
}

std::optional<WinNodeFacts> factsOf(HANDLE h, std::string& error) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
    error = windowsErrorText(::GetLastError());
    return std::nullopt;
  }
  const auto id = idOfHandle(h);
  if (!id) {
    error = windowsErrorText(::GetLastError());
    return std::nullopt;
  }
  WinNodeFacts facts;
  facts.attributes = basic.FileAttributes;
  facts.directory = standard.Directory != FALSE;
  facts.length = standard.EndOfFile.QuadPart;
  facts.lastWrite = basic.LastWriteTime;
  facts.id = *id;
  return facts;
}

StorageNodeStatus statusFromFacts(const WinNodeFacts& facts) {
  StorageNodeStatus status;
  if (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    status.kind = StorageEntryKind::link;
  } else if (facts.directory) {
    status.kind = StorageEntryKind::folder;
  } else {
    status.kind = StorageEntryKind::file;
    status.bytes = facts.length;
  }
  status.id = facts.id;
  // FILETIME counts 100 ns from 1601; the system clock counts from 1970.
  constexpr std::int64_t kEpochGap = 116444736000000000LL;
  const std::int64_t ticks = facts.lastWrite.QuadPart - kEpochGap;
  status.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>(ticks)));
  return status;
}

StorageOpenError openErrorFor(NTSTATUS status, const std::string& name) {
  StorageOpenError error;
  error.reason = name + ": " + ntErrorText(status);
  if (status == kStatusObjectNameNotFound || status == kStatusObjectPathNotFound ||
      status == kStatusNoSuchFile) {
    error.failure = StorageOpenFailure::missing;
  } else if (status == kStatusNotADirectory) {
    error.failure = StorageOpenFailure::notAFolder;
  } else {
    error.failure = StorageOpenFailure::other;
  }
  return error;
}

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;

// Opens the child folder `name` of `parent`; a reparse point is refused, never entered.
bool openChildFolder(HANDLE parent, const std::string& name, OwnedHandle& out, StorageNodeId& id,
                     StorageOpenError& error) {
  const auto wide = wideFromStorageText(name);
  if (!wide) {
    error = {StorageOpenFailure::unsafePath, name + ": not a valid name"};
    return false;
  }
  OwnedHandle handle;
  // Without FILE_DIRECTORY_FILE: a reparse point to a file must be recognised as a link too.
  const NTSTATUS status = openRelative(parent, *wide, kFolderAccess, 0, handle);
  if (status < 0) {
    error = openErrorFor(status, name);
    return false;
  }
  std::string reason;
  const auto facts = factsOf(handle.get(), reason);
  if (!facts) {
    error = {StorageOpenFailure::other, name + ": " + reason};
    return false;
  }
  if (facts->attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    error = {StorageOpenFailure::throughLink, name + ": a junction or link"};
    return false;
  }
  if (!facts->directory) {
    error = {StorageOpenFailure::notAFolder, name + ": not a folder"};
    return false;
  }
  id = facts->id;
  out.reset(handle.release());
  return true;
}

// The names in an open folder, read through the handle itself.
bool namesInFolder(HANDLE folder, std::vector<std::string>& names, std::string& error) {
  std::vector<unsigned char> buffer(64 * 1024);
  bool first = true;
  for (;;) {
    const FILE_INFO_BY_HANDLE_CLASS kind =
        first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo;
    first = false;
    if (!::GetFileInformationByHandleEx(folder, kind, buffer.data(),
                                        static_cast<DWORD>(buffer.size()))) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_NO_MORE_FILES) return true;
      error = windowsErrorText(code);
      return false;
    }
    std::size_t offset = 0;
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
      const std::size_t length = entry->FileNameLength / sizeof(wchar_t);
      const wchar_t* name = entry->FileName;
      const bool dots =
          (length == 1 && name[0] == L'.') || (length == 2 && name[0] == L'.' && name[1] == L'.');
      if (!dots) names.push_back(storageTextFromWide(name, length));
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
}

// Marks the open handle for deletion: POSIX semantics where the system has them (the name goes
// at once), else the classic delete-on-close.
std::string deleteByHandle(HANDLE h) {
  WinDispositionEx ex{kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly};
  if (::SetFileInformationByHandle(h, kFileDispositionInfoEx, &ex, sizeof ex)) return {};
  ex.Flags = kDispositionDelete | kDispositionPosixSemantics;
  if (::SetFileInformationByHandle(h, kFileDispositionInfoEx, &ex, sizeof ex)) return {};
  FILE_DISPOSITION_INFO classic{TRUE};
  if (::SetFileInformationByHandle(h, FileDispositionInfo, &classic, sizeof classic)) return {};
  const DWORD code = ::GetLastError();
  // The classic way refuses a read-only file: clear that flag on the same handle, then again.
  FILE_BASIC_INFO basic;
  if (code == ERROR_ACCESS_DENIED &&
      ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) &&
        ::SetFileInformationByHandle(h, FileDispositionInfo, &classic, sizeof classic)) {
      return {};
    }
  }
  return windowsErrorText(code);
}

// Opens `name` in `parent` for deletion: the handle, and what it is.
std::optional<WinNodeFacts> openForRemoval(HANDLE parent, const std::string& name,
                                           OwnedHandle& handle, std::string& error) {
  const auto wide = wideFromStorageText(name);
  if (!wide) {
    error = "not a valid name";
    return std::nullopt;
  }
  constexpr ACCESS_MASK kRemoveAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
  NTSTATUS status = openRelative(parent, *wide, kRemoveAccess | FILE_LIST_DIRECTORY, 0, handle);
  if (status < 0) {
    // A file opened elsewhere without read sharing refuses FILE_LIST_DIRECTORY (which is
    // FILE_READ_DATA for a file): ask again without it.
    status = openRelative(parent, *wide, kRemoveAccess, 0, handle);
  }
  if (status < 0) {
    error = ntErrorText(status);
    return std::nullopt;
  }
  return factsOf(handle.get(), error);
}

bool plainFolder(const WinNodeFacts& facts) {
  return facts.directory && !(facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Removes the open entry `h` with everything below it. Walked without recursion: one open handle
// per level entered, at most kStorageMaxFolderDepth of them. Every child is tried; the first
// reason something stayed is the one reported, and a folder that kept something is not removed.
// Each child is checked on the handle that deletes it; nothing is expected of it beyond being
// inside its folder, which the relative open guarantees.
std::string removeOpened(HANDLE h, const WinNodeFacts& facts, const std::string& label) {
  if (!plainFolder(facts)) return deleteByHandle(h);
  struct Level {
    OwnedHandle owned;  // empty for `h`, which the caller owns
    HANDLE handle = nullptr;
    std::string label;
    std::vector<std::string> names;
    std::size_t next = 0;
    bool keptSomething = false;
  };
  std::vector<Level> levels;
  levels.reserve(kStorageMaxFolderDepth);
  std::string firstError;
  const auto fail = [&](const std::string& where, const std::string& reason) {
    if (firstError.empty()) firstError = where + ": " + reason;
    if (!levels.empty()) levels.back().keptSomething = true;
  };
  const auto enter = [&](OwnedHandle owned, HANDLE handle, const std::string& where) {
    Level level;
    level.owned = std::move(owned);
    level.handle = handle;
    level.label = where;
    std::string error;
    const bool listed = namesInFolder(handle, level.names, error);
    levels.push_back(std::move(level));
    if (!listed) fail(where, error);
  };
  enter(OwnedHandle(), h, label);
  while (!levels.empty()) {
    Level& top = levels.back();
    if (top.next < top.names.size()) {
      const std::string child = top.names[top.next++];
      const std::string where = top.label + "\\" + child;
      OwnedHandle handle;
      std::string error;
      const auto childFacts = openForRemoval(top.handle, child, handle, error);
      if (!childFacts) {
        fail(where, error);
      } else if (!plainFolder(*childFacts)) {
        error = deleteByHandle(handle.get());
        if (!error.empty()) fail(where, error);
      } else if (levels.size() >= kStorageMaxFolderDepth) {
        fail(where, kStorageTooDeepReason);
      } else {
        HANDLE raw = handle.get();
        enter(std::move(handle), raw, where);  // may move `top`: not used after this
      }
      continue;
    }
    // Everything below is done: mark the folder itself; its handle closes with `done`, before
    // the folder above is marked.
    Level done = std::move(top);
    levels.pop_back();
    if (done.keptSomething) {
      if (!levels.empty()) levels.back().keptSomething = true;
      continue;
    }
    const std::string error = deleteByHandle(done.handle);
    if (!error.empty()) fail(done.label, error);
  }
  return firstError;
}

// Opens `name` in `parent` for deletion and removes it when it still is `expected`.
std::string removeNamed(HANDLE parent, const std::string& name,
                        const std::optional<StorageNodeStatus>& expected) {
  OwnedHandle handle;
  std::string error;
  const auto facts = openForRemoval(parent, name, handle, error);
  if (!facts) return error;
  if (expected) {
    const StorageNodeStatus now = statusFromFacts(*facts);
    if (now.kind != expected->kind || !(now.id == expected->id)) {
      return "it changed since it was listed";
    }
  }
  return removeOpened(handle.get(), *facts, name);
}

}  // namespace

bool storageNamesMatch(std::string_view a, std::string_view b) {
  const auto wa = wideFromStorageText(a);
  const auto wb = wideFromStorageText(b);
  if (!wa || !wb) return a == b;
  if (wa->size() > 0x7FFFFFFF || wb->size() > 0x7FFFFFFF) return false;
  return ::CompareStringOrdinal(wa->c_str(), static_cast<int>(wa->size()), wb->c_str(),
                                static_cast<int>(wb->size()), TRUE) == CSTR_EQUAL;
}

StorageFolder::~StorageFolder() {
  if (handle_ != -1) ::CloseHandle(asHandle(handle_));
}

StorageFolder::StorageFolder(StorageFolder&& other) noexcept
    : handle_(other.handle_), id_(other.id_) {
  other.handle_ = -1;
}

StorageFolder& StorageFolder::operator=(StorageFolder&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::CloseHandle(asHandle(handle_));
    handle_ = other.handle_;
    id_ = other.id_;
    other.handle_ = -1;
  }
  return *this;
}

std::optional<StorageFolder> StorageFolder::open(const std::string& path, StorageOpenError& error) {
  // A local drive path only ("C:\..."): the walk starts at the drive's root folder.
  const auto segments = storagePathSegments(path, hostStoragePathRules());
  if (!segments || segments->empty() || !driveLetterOf(path) || path.size() < 3 ||
      (path[2] != '\\' && path[2] != '/') || (*segments)[0].size() != 2) {
    error = {StorageOpenFailure::unsafePath, path + ": not a plain absolute drive path"};
    return std::nullopt;
  }
  const std::wstring root = L"\\\\?\\" + std::wstring(1, static_cast<wchar_t>(path[0])) + L":\\";
  OwnedHandle current(
      ::CreateFileW(root.c_str(), kFolderAccess | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!current.valid()) {
    const DWORD code = ::GetLastError();
    error = {code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND
                 ? StorageOpenFailure::missing
                 : StorageOpenFailure::other,
             path.substr(0, 3) + ": " + windowsErrorText(code)};
    return std::nullopt;
  }
  auto id = idOfHandle(current.get());
  for (std::size_t i = 1; i < segments->size(); ++i) {
    OwnedHandle next;
    StorageNodeId nextId;
    if (!openChildFolder(current.get(), (*segments)[i], next, nextId, error)) return std::nullopt;
    current.reset(next.release());
    id = nextId;
  }
  if (!id) {
    error = {StorageOpenFailure::other, path + ": " + windowsErrorText(::GetLastError())};
    return std::nullopt;
  }
  StorageFolder folder;
  folder.handle_ = reinterpret_cast<std::intptr_t>(current.release());
  folder.id_ = *id;
  return folder;
}

std::optional<StorageFolder> StorageFolder::openChild(const std::string& name,
                                                      StorageOpenError& error) const {
  if (!plainWindowsName(name)) {
    error = {StorageOpenFailure::unsafePath, name + ": not a plain name"};
    return std::nullopt;
  }
  OwnedHandle handle;
  StorageNodeId id;
  if (!openChildFolder(asHandle(handle_), name, handle, id, error)) return std::nullopt;
  StorageFolder child;
  child.handle_ = reinterpret_cast<std::intptr_t>(handle.release());
  child.id_ = id;
  return child;
}

std::optional<StorageNodeStatus> StorageFolder::statusOf(const std::string& name,
                                                         std::string& error) const {
  if (!plainWindowsName(name)) {
    error = "not a plain name";
    return std::nullopt;
  }
  const auto wide = wideFromStorageText(name);
  if (!wide) {
    error = "not a valid name";
    return std::nullopt;
  }
  OwnedHandle handle;
  const NTSTATUS status = openRelative(asHandle(handle_), *wide, FILE_READ_ATTRIBUTES, 0, handle);
  if (status < 0) {
    error = ntErrorText(status);
    return std::nullopt;
  }
  const auto facts = factsOf(handle.get(), error);
  if (!facts) return std::nullopt;
  return statusFromFacts(*facts);
}

bool StorageFolder::list(const std::function<void(const std::string&)>& visit,
                         std::string& error) const {
  std::vector<std::string> names;
  const bool complete = namesInFolder(asHandle(handle_), names, error);
  for (const auto& name : names) visit(name);
  return complete;
}

std::string StorageFolder::removeChild(const std::string& name,
                                       const StorageNodeStatus& expected) const {
  if (!plainWindowsName(name)) return "not a plain name";
  return removeNamed(asHandle(handle_), name, expected);
}

bool StorageFolder::readChild(const std::string& name,
                              const std::function<bool(const char*, std::size_t)>& sink,
                              std::string& error) const {
  const auto wide = plainWindowsName(name) ? wideFromStorageText(name) : std::nullopt;
  if (!wide) {
    error = name + ": not a plain name";
    return false;
  }
  OwnedHandle handle;
  const NTSTATUS status =
      openRelative(asHandle(handle_), *wide, FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                   FILE_NON_DIRECTORY_FILE, handle);
  if (status < 0) {
    error = name + ": " +
            (status == kStatusFileIsADirectory ? std::string("a folder") : ntErrorText(status));
    return false;
  }
  const auto facts = factsOf(handle.get(), error);
  if (!facts || (facts->attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (facts) error = name + ": a link";
    return false;
  }
  std::array<char, 1 << 16> buffer;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                    nullptr)) {
      error = name + ": " + windowsErrorText(::GetLastError());
      return false;
    }
    if (got == 0 || !sink(buffer.data(), got)) return true;
  }
}

std::optional<StorageVolumeSpace> storageVolumeSpace(const std::string& path) {
  const auto wide = wideFromStorageText(path);
  if (!wide) return std::nullopt;
  ULARGE_INTEGER available;
  ULARGE_INTEGER total;
  if (!::GetDiskFreeSpaceExW(wide->c_str(), &available, &total, nullptr)) return std::nullopt;
  return StorageVolumeSpace{static_cast<std::int64_t>(total.QuadPart),
                            static_cast<std::int64_t>(available.QuadPart)};
}

}  // namespace lanternwick
