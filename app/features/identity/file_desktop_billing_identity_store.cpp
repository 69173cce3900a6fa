/*
 * Keeps the installation identity in one file, protected for the current user. readNow sorts the
 * file into missing, whole or damaged, where a damaged one may still yield an identity, and
 * loading, reading and deleting all decide by that result. Identities read from the file pass the
 * pattern checks of identityFrom, whether they came from whole or salvaged JSON.
 */
#include "app/features/identity/file_desktop_billing_identity_store.h"

#include "app/core/json_salvage.h"
#include "app/features/identity/secure_random_ids.h"
#include "app/platform/user_data_protection.h"

#include <system_error>

namespace lanternwick {
namespace {

// The stored object is under a hundred and fifty bytes; anything far larger is not ours.
constexpr std::size_t kIdentityFileCap = 64 * 1024;

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isBase64UrlChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

// file_ is built from productDataDirectory_, so that member must stay declared before it.
FileDesktopBillingIdentityStore::FileDesktopBillingIdentityStore(
    std::filesystem::path appSupportDirectory)
    : productDataDirectory_(std::move(appSupportDirectory) / "lanternwick"),
      file_(productDataDirectory_ / kFileName, &FileDesktopBillingIdentityStore::readsWhole,
            kIdentityFileCap) {}

// Tries the protected form first and then the plain bytes, as readNow does, so both agree on what
// is whole. Salvage is left out on purpose: a cut-off file does not count as whole.
bool FileDesktopBillingIdentityStore::readsWhole(const std::string& bytes) {
  const auto plain = unprotectForCurrentUser(bytes);
  return identityFromJsonText(plain ? *plain : bytes).has_value();
}

bool FileDesktopBillingIdentityStore::isValidInstallationId(std::string_view text) {
  // 8-4-4-4-12 hexadecimal digits in any case, version digit 1 to 5, variant 8, 9, a or b.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !isHex(text[i])) return false;
  }
  // Index 14 opens the third group and index 19 the fourth, as in
  // "xxxxxxxx-xxxx-4xxx-axxx-xxxxxxxxxxxx".
  if (text[14] < '1' || text[14] > '5') return false;
  const char variant = text[19];
  return variant == '8' || variant == '9' || variant == 'a' || variant == 'b' || variant == 'A' ||
         variant == 'B';
}

bool FileDesktopBillingIdentityStore::isValidToken(std::string_view text) {
  // 43 characters is what 32 bytes take in base64url without padding: 256 bits at 6 per character,
  // rounded up. A padding "=" is refused.
  if (text.size() < 43 || text.size() > 128) return false;
  for (const char c : text) {
    if (!isBase64UrlChar(c)) return false;
  }
  return true;
}

std::optional<DesktopBillingIdentity> FileDesktopBillingIdentityStore::identityFrom(
    const Json& installationId, const Json& token) {
  // The type check must come first, since get_ref throws on a value of another type.
  if (!installationId.is_string() || !token.is_string()) return std::nullopt;
  const auto& id = installationId.get_ref<const std::string&>();
  const auto& secret = token.get_ref<const std::string&>();
  if (!isValidInstallationId(id) || !isValidToken(secret)) return std::nullopt;
  return DesktopBillingIdentity(id, secret);
}

std::optional<DesktopBillingIdentity> FileDesktopBillingIdentityStore::identityFromJsonText(
    const std::string& text) {
  const auto json = parseJsonTolerant(text);
  if (!json || !json->is_object()) return std::nullopt;
  // A null value stands in for an absent key and fails the text check in identityFrom.
  static const Json missing;
  const auto id = json->find("installationId");
  const auto token = json->find("token");
  return identityFrom(id != json->end() ? *id : missing, token != json->end() ? *token : missing);
}

DesktopBillingIdentity FileDesktopBillingIdentityStore::generateIdentity() {
  return DesktopBillingIdentity(newUuidV4(), newBase64UrlToken(32));
}

FileDesktopBillingIdentityStore::FileRead FileDesktopBillingIdentityStore::readNow() const {
  FileRead out;
  std::error_code ignored;
  std::filesystem::create_directories(productDataDirectory_, ignored);
  const auto bytes = file_.readBytes();
  if (bytes.missing()) return out;
  // Damaged is assumed from here on, until the text proves whole.
  out.state = FileState::damaged;
  if (!bytes) return out;
  // A file written before it was protected for the user still holds the plain stored form; it
  // is read as such rather than losing the installation's identity.
  const auto plain = unprotectForCurrentUser(*bytes);
  const std::string& text = plain ? *plain : *bytes;
  if (auto identity = identityFromJsonText(text)) {
    out.state = FileState::whole;
    out.identity = std::move(identity);
    return out;
  }
  // A file that lost its end may still hold both values whole.
  if (const auto salvaged = salvageJsonObject(text)) {
    static const Json missing;
    const auto id = salvaged->find("installationId");
    const auto token = salvaged->find("token");
    // The state stays damaged even when an identity is found, so loadOrCreate writes the file anew
    // instead of returning early.
    out.identity = identityFrom(id != salvaged->end() ? *id : missing,
                                token != salvaged->end() ? *token : missing);
  }
  return out;
}

QCoro::Task<std::optional<DesktopBillingIdentity>> FileDesktopBillingIdentityStore::readExisting() {
  co_return readNow().identity;
}

QCoro::Task<DesktopBillingIdentity> FileDesktopBillingIdentityStore::loadOrCreate() {
  std::error_code ec;
  std::filesystem::create_directories(productDataDirectory_, ec);
  // readNow ignores this failure, but here the folder may be needed for writing.
  if (ec) {
    throw IdentityStoreError("Could not create the product data folder: " + ec.message());
  }
  auto existing = readNow();
  // A whole file is returned without a write, so one in the older plain form stays plain. The
  // state whole guarantees that identity is set.
  if (existing.state == FileState::whole) co_return *existing.identity;

  // Only a missing file, or a damaged one that yields nothing, leads to a new identity.
  DesktopBillingIdentity identity =
      existing.identity ? std::move(*existing.identity) : generateIdentity();
  const auto stored = protectForCurrentUser(identity.toJsonText());
  // Fails rather than writing the token unprotected.
  if (!stored) throw IdentityStoreError("Could not protect the installation identity");
  // A damaged file is kept aside first; when it cannot be, nothing is written.
  const auto outcome = co_await file_.write(*stored);
  if (!outcome)
    throw IdentityStoreError("Could not write the installation identity: " + outcome.error);
  co_return identity;
}

QCoro::Task<void> FileDesktopBillingIdentityStore::deleteStoredIdentity() {
  // Only a damaged file without a readable identity is spared. A whole or salvageable one is
  // removed, and for a missing file remove does nothing.
  if (const auto existing = readNow(); existing.state == FileState::damaged && !existing.identity) {
    file_.keepAside();
    co_return;
  }
  std::error_code ignored;
  std::filesystem::remove(filePath(), ignored);
  co_return;
}

}  // namespace lanternwick
