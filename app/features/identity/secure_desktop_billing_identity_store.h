#pragma once

#include "app/features/identity/desktop_billing_identity_store.h"
#include "app/features/identity/file_desktop_billing_identity_store.h"
#include "app/platform/secure_key_storage.h"

#include <memory>
#include <optional>

namespace lanternwick {

// The identity kept in the operating system's key store under "desktop_billing_identity".
// An identity found in the file store moves into the key store (and the file is deleted); while
// the key store cannot be used the file store serves instead and keeps the identity.
// Keeps no identity in memory. Concurrent loads of every store over the same key storage share
// one pending load, so one installation never makes two identities.
class SecureDesktopBillingIdentityStore final : public DesktopBillingIdentityStore {
 public:
  static constexpr const char* kSecureKey = "desktop_billing_identity";

  SecureDesktopBillingIdentityStore(std::shared_ptr<SecureKeyStorage> storage,
                                    std::shared_ptr<FileDesktopBillingIdentityStore> fileStore);

  // Throws IdentityStoreError only when the fallback file cannot be written either.
  QCoro::Task<DesktopBillingIdentity> loadOrCreate() override;

  // The key store's identity alone: never creates one, never touches the file, none on any
  // failure.
  QCoro::Task<std::optional<DesktopBillingIdentity>> readStored();

 private:
  std::shared_ptr<SecureKeyStorage> storage_;
  std::shared_ptr<FileDesktopBillingIdentityStore> fileStore_;
};

}  // namespace lanternwick
