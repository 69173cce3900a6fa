/*
 * Encrypts and decrypts bytes for the current user through the Windows data-protection API. Both
 * directions wrap their input without copying it, add the same entropy and move the system's
 * output into a string. Data protected under one entropy value cannot be read back under another,
 * so changing kEntropy makes stored data unreadable.
 */
#include "app/platform/user_data_protection.h"

#include <windows.h>

#include <dpapi.h>

namespace lanternwick {
namespace {

// Extra entropy so that other programs of the same user cannot unprotect the blob by simply
// handing it to the data-protection API.
constexpr char kEntropy[] = "Lanternwick desktop identity";

// Only borrows the bytes, which must outlive the blob. The cast is needed because DATA_BLOB has no
// const pointer.
DATA_BLOB blobOf(std::string_view bytes) {
  DATA_BLOB blob;
  blob.cbData = static_cast<DWORD>(bytes.size());
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
  return blob;
}

// The API allocates its output with LocalAlloc, so it is copied, wiped and then freed here; the
// blob must not be used afterwards.
std::string takeBlob(DATA_BLOB& blob) {
  std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
  SecureZeroMemory(blob.pbData, blob.cbData);
  LocalFree(blob.pbData);
  return bytes;
}

}  // namespace

std::optional<std::string> protectForCurrentUser(std::string_view plain) {
  DATA_BLOB in = blobOf(plain);
  DATA_BLOB entropy = blobOf(std::string_view(kEntropy, sizeof(kEntropy) - 1));
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    return std::nullopt;
  }
  return takeBlob(out);
}

std::optional<std::string> unprotectForCurrentUser(std::string_view protectedBytes) {
  DATA_BLOB in = blobOf(protectedBytes);
  DATA_BLOB entropy = blobOf(std::string_view(kEntropy, sizeof(kEntropy) - 1));
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return std::nullopt;
  }
  return takeBlob(out);
}

}  // namespace lanternwick
