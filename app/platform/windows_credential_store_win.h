#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace lanternwick {

// The Credential Manager could not be used; carries the Windows error code, never a value.
class CredentialStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The current user's generic credentials in the Windows Credential Manager, without Qt. Each
// is a named blob of bytes, kept on this machine across log-ons and never roaming.
class WindowsCredentialStore {
 public:
  // The largest value a generic credential holds since Windows 7 (5 × 512 bytes; older
  // headers still say 512).
  static constexpr std::size_t kMostValueBytes = 5 * 512;

  // The bytes stored under the target name; none when nothing is. Throws CredentialStoreError.
  static std::optional<std::string> read(const std::wstring& target);
  // Stores the bytes under the target name (with `user` as its user name), replacing what was
  // there. Throws CredentialStoreError, also for a value over kMostValueBytes.
  static void write(const std::wstring& target, const std::wstring& user, std::string value);
  // Removes the credential; false when there was none. Throws CredentialStoreError.
  static bool remove(const std::wstring& target);
};

}  // namespace lanternwick
