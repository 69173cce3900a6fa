#pragma once

#include "app/core/store_file.h"
#include "app/features/identity/desktop_billing_identity_store.h"

#include <filesystem>
#include <optional>

namespace lanternwick {

// The identity in "desktop-billing.json" of the product data folder ("lanternwick" inside the
// application-support folder): the source of an older identity that moves into the key store,
// and the fallback while the key store cannot be used. The file is readable by the user alone
// (mode 0600 on POSIX systems, protected for the user on Windows).
class FileDesktopBillingIdentityStore final : public DesktopBillingIdentityStore {
 public:
  static constexpr const char* kFileName = "desktop-billing.json";

  explicit FileDesktopBillingIdentityStore(std::filesystem::path appSupportDirectory);

  // The file's identity, or a new one written to the file. A file that cannot be read whole is
  // kept aside ("<name>.unreadable-<n>") first; when its identity can still be read (a file that
  // lost its end), that identity is kept and written whole. Throws IdentityStoreError when the
  // folder cannot be created, the file cannot be kept aside or cannot be written.
  QCoro::Task<DesktopBillingIdentity> loadOrCreate() override;
  // The file's identity, also from a file that lost its end; none when the file is missing,
  // unreadable or invalid.
  QCoro::Task<std::optional<DesktopBillingIdentity>> readExisting();
  // Removes the file copy (one whose identity cannot be read is kept aside instead); every
  // failure is ignored.
  QCoro::Task<void> deleteStoredIdentity();

  // A new identity from the secure random source; writes nothing.
  static DesktopBillingIdentity generateIdentity();
  // An identity when both values are texts matching the installation-id and token patterns.
  static std::optional<DesktopBillingIdentity> identityFrom(const Json& installationId,
                                                            const Json& token);
  // The same, from the stored JSON text; none for anything that is not such an object.
  static std::optional<DesktopBillingIdentity> identityFromJsonText(const std::string& text);

  static bool isValidInstallationId(std::string_view text);
  static bool isValidToken(std::string_view text);

  const std::filesystem::path& productDataDirectory() const { return productDataDirectory_; }
  std::filesystem::path filePath() const { return file_.path(); }
  // Whether the stored bytes (protected for the user, or the older plain form) hold an identity.
  static bool readsWhole(const std::string& bytes);

 private:
  enum class FileState { missing, whole, damaged };
  struct FileRead {
    FileState state = FileState::missing;
    std::optional<DesktopBillingIdentity> identity;
  };
  FileRead readNow() const;

  std::filesystem::path productDataDirectory_;
  StoreFile file_;
};

}  // namespace lanternwick
