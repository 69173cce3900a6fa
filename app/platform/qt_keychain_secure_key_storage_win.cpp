// The key store on Windows: the user's generic credentials in the Credential Manager, called
// directly (QtKeychain is not available to the Windows build). The calls are local and answer
// at once, so nothing here waits or times out.
#include "app/platform/qt_keychain_secure_key_storage.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincred.h>

#include <cstddef>
#include <string>
#include <utility>

namespace lanternwick {
namespace {

// The largest blob a generic credential holds since Windows 7 (5 × 512 bytes; older headers
// still say 512).
constexpr std::size_t kMostCredentialBytes = 5 * 512;

// "Lanternwick/<key>": one credential per key, grouped under the service's name.
std::wstring targetName(const QString& service, const std::string& key) {
  return QString(service + QLatin1Char('/') + QString::fromStdString(key)).toStdWString();
}

// Never carries the stored value: only which call failed and the system's error code.
SecureKeyStorageError credentialError(const char* what, DWORD code) {
  return SecureKeyStorageError(std::string(what) + " (Windows error " + std::to_string(code) +
                               ")");
}

}  // namespace

QtKeychainSecureKeyStorage::QtKeychainSecureKeyStorage(QString service,
                                                       std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

QCoro::Task<std::optional<std::string>> QtKeychainSecureKeyStorage::read(std::string key) {
  const std::wstring target = targetName(service_, key);
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) co_return std::nullopt;
    throw credentialError("Reading from the key store failed", code);
  }
  std::string value;
  if (credential->CredentialBlob != nullptr && credential->CredentialBlobSize > 0) {
    value.assign(reinterpret_cast<const char*>(credential->CredentialBlob),
                 credential->CredentialBlobSize);
    // The system's copy of the secret does not outlive this call.
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
  }
  CredFree(credential);
  co_return value;
}

QCoro::Task<void> QtKeychainSecureKeyStorage::write(std::string key, std::string value) {
  if (value.size() > kMostCredentialBytes) {
    throw SecureKeyStorageError("The value is too large for the key store (" +
                                std::to_string(value.size()) + " bytes)");
  }
  std::wstring target = targetName(service_, key);
  std::wstring user = service_.toStdWString();
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = user.data();
  credential.CredentialBlobSize = static_cast<DWORD>(value.size());
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(value.data());
  // This user on this machine, across log-ons; never roaming with a domain profile.
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  const bool written = CredWriteW(&credential, 0) != FALSE;
  const DWORD code = written ? ERROR_SUCCESS : GetLastError();
  SecureZeroMemory(value.data(), value.size());
  if (!written) throw credentialError("Writing to the key store failed", code);
  co_return;
}

}  // namespace lanternwick
