#include "helper_service/credential_cleaner_win.h"

#include "win32/utf16.h"

#include <windows.h>
#include <wincred.h>

#include <vector>

namespace lanternwick {
namespace {

// The generic credentials whose names begin with `prefix`; false when the list cannot be read.
bool namesWithPrefix(const std::string& prefix, std::vector<std::wstring>& names) {
  const std::wstring filter = win32::utf8ToWideReplacing(prefix) + L"*";
  DWORD count = 0;
  PCREDENTIALW* list = nullptr;
  if (!CredEnumerateW(filter.c_str(), 0, &count, &list)) {
    // No credential matches: an empty list, not a failure.
    return GetLastError() == ERROR_NOT_FOUND;
  }
  for (DWORD i = 0; i < count; ++i) {
    if (list[i]->Type == CRED_TYPE_GENERIC && list[i]->TargetName != nullptr) {
      names.emplace_back(list[i]->TargetName);
    }
  }
  CredFree(list);
  return true;
}

}  // namespace

int WindowsCredentialCleaner::deleteAll(const std::string& prefix) {
  std::vector<std::wstring> names;
  if (!namesWithPrefix(prefix, names)) return -1;
  int deleted = 0;
  for (const auto& name : names) {
    if (CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0)) ++deleted;
  }
  return deleted;
}

int WindowsCredentialCleaner::count(const std::string& prefix) {
  std::vector<std::wstring> names;
  if (!namesWithPrefix(prefix, names)) return -1;
  return static_cast<int>(names.size());
}

}  // namespace lanternwick
