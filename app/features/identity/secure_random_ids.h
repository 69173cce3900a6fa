#pragma once

#include <string>

namespace lanternwick {

// A version-4 UUID from the system's secure random source: 32 lower-case hexadecimal digits
// with "-" after digits 8, 12, 16 and 20.
std::string newUuidV4();

// `byteCount` secure random bytes in the base64url alphabet without "=" padding (32 bytes give
// 43 characters).
std::string newBase64UrlToken(int byteCount = 32);

}  // namespace lanternwick
