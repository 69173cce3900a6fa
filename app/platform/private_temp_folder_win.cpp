#include "app/platform/private_temp_folder.h"

#include "app/platform/private_temp_folder_lock.h"

#include <windows.h>

#include <sddl.h>

#include <random>
#include <stdexcept>
#include <vector>

namespace lanternwick {
namespace {

std::string privateFolderError(const char* what) {
  return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

// The current user's SID in its text form ("S-1-5-21-...").
std::wstring privateFolderUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    throw std::runtime_error(privateFolderError("Could not read the user's token"));
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size == 0 ? 1 : size);
  const BOOL read = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!read) throw std::runtime_error(privateFolderError("Could not read the user's account"));
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    throw std::runtime_error(privateFolderError("Could not name the user's account"));
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

std::wstring privateFolderSuffix() {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::random_device random;
  std::wstring suffix;
  for (int i = 0; i < 16; ++i) suffix.push_back(kDigits[random() % 16]);
  return suffix;
}

}  // namespace

std::filesystem::path createPrivateTempFolder(const std::filesystem::path& parent,
                                              const std::string& prefix) {
  // A protected access list (no inherited entries) with full access for this user alone, also
  // for everything created inside.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + privateFolderUserSid() + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    throw std::runtime_error(privateFolderError("Could not build the folder's access list"));
  }
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  const std::wstring wprefix = std::filesystem::path(prefix).wstring();
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::filesystem::path folder = parent / (wprefix + privateFolderSuffix());
    // Fails on any existing name, a planted link or junction included.
    if (CreateDirectoryW(folder.c_str(), &attributes)) {
      LocalFree(descriptor);
      return folder;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  const std::string why = privateFolderError("Could not create a temporary folder");
  LocalFree(descriptor);
  throw std::runtime_error(why);
}

std::filesystem::path ownPrivateFolder(const std::filesystem::path& parent,
                                       const std::string& name) {
  const auto folder = parent / std::filesystem::path(name);
  // The user's own temporary folder already keeps other accounts out; what is at the name is
  // used only while it is a plain folder, never a link or junction that leads elsewhere.
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    throw std::runtime_error(privateFolderError("Could not create a private folder"));
  }
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return folder;
  }
  return createPrivateTempFolder(parent, name + "-");
}

std::optional<std::string> privateFolderProblem(const std::filesystem::path& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return "The capture folder is gone";
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "The capture folder is a link";
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return "The capture folder is not a folder";
  return std::nullopt;
}

namespace private_temp_lock {

// The holder keeps the file open sharing reading alone; anyone else asking for it exclusively
// meets a sharing violation for as long as the holder lives.
std::intptr_t lock(const std::filesystem::path& folder) {
  const auto file = folder / kLockFileName;
  HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw std::runtime_error(privateFolderError("Could not mark a temporary folder in use"));
  }
  return reinterpret_cast<std::intptr_t>(handle);
}

void unlock(std::intptr_t handle) {
  CloseHandle(reinterpret_cast<HANDLE>(handle));
}

Use use(const std::filesystem::path& folder) {
  const auto file = folder / kLockFileName;
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? Use::NoLockFile : Use::Held;
  }
  CloseHandle(handle);
  return Use::Free;
}

}  // namespace private_temp_lock
}  // namespace lanternwick
