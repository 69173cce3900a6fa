// The key store on Windows: the user's generic credentials in the Credential Manager, called
// directly (QtKeychain is not available to the Windows build). The calls are local and answer
// at once, so nothing here waits or times out.
#include "app/platform/qt_keychain_secure_key_storage.h"

#include "app/platform/windows_credential_store_win.h"

#include <string>
#include <utility>

namespace lanternwick {
namespace {

// "Lanternwick/<key>": one credential per key, grouped under the service's name.
std::wstring credentialTarget(const QString& service, const std::string& key) {
  return QString(service + QLatin1Char('/') + QString::fromStdString(key)).toStdWString();
}

}  // namespace

QtKeychainSecureKeyStorage::QtKeychainSecureKeyStorage(QString service,
                                                       std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

QCoro::Task<std::optional<std::string>> QtKeychainSecureKeyStorage::read(std::string key) {
  try {
    co_return WindowsCredentialStore::read(credentialTarget(service_, key));
  } catch (const CredentialStoreError& error) {
    throw SecureKeyStorageError(error.what());
  }
}

QCoro::Task<void> QtKeychainSecureKeyStorage::write(std::string key, std::string value) {
  try {
    WindowsCredentialStore::write(credentialTarget(service_, key), service_.toStdWString(),
                                  std::move(value));
  } catch (const CredentialStoreError& error) {
    throw SecureKeyStorageError(error.what());
  }
  co_return;
}

}  // namespace lanternwick
