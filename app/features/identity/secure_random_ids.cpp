/*
 * Builds random identifiers as text: both public functions draw bytes from one helper over the
 * operating system's generator and differ in how they encode them.
 */
#include "app/features/identity/secure_random_ids.h"

#include <QByteArray>
#include <QRandomGenerator>

namespace lanternwick {
namespace {

QByteArray secureRandomBytes(int count) {
  QByteArray bytes(count, '\0');
  auto* generator = QRandomGenerator::system();
  for (auto& byte : bytes) byte = static_cast<char>(generator->bounded(256));
  return bytes;
}

}  // namespace

std::string newUuidV4() {
  QByteArray bytes = secureRandomBytes(16);
  // Byte 6 keeps its low four bits, so 0xAB becomes 0x4B; byte 8 keeps its low six, so 0xFF
  // becomes 0xBF.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
  const std::string hex = bytes.toHex().toStdString();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

std::string newBase64UrlToken(int byteCount) {
  return secureRandomBytes(byteCount)
      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
      .toStdString();
}

}  // namespace lanternwick
