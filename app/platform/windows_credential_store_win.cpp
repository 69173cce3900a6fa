/*
 * Reads, writes and removes named byte values as generic Windows credentials. The methods are
 * static and share no state, so the target name alone links a write to a later read or removal.
 * When reading or removing, a missing credential is an ordinary result; other failures of the
 * system calls become a CredentialStoreError built from the Windows error code.
 */
#include "app/platform/windows_credential_store_win.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

namespace lanternwick {
namespace {

CredentialStoreError credentialError(const char* what, DWORD code) {
  return CredentialStoreError(std::string(what) + " (Windows error " + std::to_string(code) + ")");
}

}  // namespace

std::optional<std::string> WindowsCredentialStore::read(const std::wstring& target) {
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return std::nullopt;
    throw credentialError("Reading from the key store failed", code);
  }
  // A credential without a blob yields an empty string, which callers can tell apart from the
  // nullopt of a missing one.
  std::string value;
  if (credential->CredentialBlob != nullptr && credential->CredentialBlobSize > 0) {
    value.assign(reinterpret_cast<const char*>(credential->CredentialBlob),
                 credential->CredentialBlobSize);
    // The system's copy of the secret does not outlive this call.
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
  }
  // Frees the blob along with the structure, so the copy and the wipe above have to come first.
  CredFree(credential);
  return value;
}

void WindowsCredentialStore::write(const std::wstring& target, const std::wstring& user,
                                   std::string value) {
  if (value.size() > kMostValueBytes) {
    throw CredentialStoreError("The value is too large for the key store (" +
                               std::to_string(value.size()) + " bytes)");
  }
  // CREDENTIALW takes non-const string pointers, so it gets local copies that live until the call
  // is done.
  std::wstring targetName = target;
  std::wstring userName = user;
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = targetName.data();
  credential.UserName = userName.data();
  credential.CredentialBlobSize = static_cast<DWORD>(value.size());
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(value.data());
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  const bool written = CredWriteW(&credential, 0) != FALSE;
  // Taken before the wipe and before the message is built, since later calls may replace the
  // thread's last error.
  const DWORD code = written ? ERROR_SUCCESS : GetLastError();
  SecureZeroMemory(value.data(), value.size());
  if (!written) throw credentialError("Writing to the key store failed", code);
}

bool WindowsCredentialStore::remove(const std::wstring& target) {
  if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_NOT_FOUND) return false;
  throw credentialError("Removing from the key store failed", code);
}

}  // namespace lanternwick
