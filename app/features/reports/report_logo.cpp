/*
 * Turns the bytes of an image file into a ReportLogo. fromImageBytes checks the size, picks the
 * media type from the leading bytes and joins type and base64 text into one data address; the
 * image itself is not decoded.
 */
#include "app/features/reports/report_logo.h"

#include <algorithm>
#include <array>

namespace lanternwick {
namespace {

bool logoStartsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> head) {
  // The size test comes first, so std::equal cannot read past a short input.
  return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}

std::string logoBase64(std::span<const std::uint8_t> bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Three bytes become four characters, with '=' standing in for absent ones: a lone 0xFF gives
  // indexes 63 and 48, so "/w==".
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t a = bytes[i];
    const std::uint32_t b = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    const std::uint32_t c = i + 2 < bytes.size() ? bytes[i + 2] : 0;
    const std::uint32_t triple = (a << 16) | (b << 8) | c;
    out += alphabet[(triple >> 18) & 63];
    out += alphabet[(triple >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(triple >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[triple & 63] : '=';
  }
  return out;
}

}  // namespace

std::optional<ReportLogo> ReportLogo::fromImageBytes(std::span<const std::uint8_t> bytes) {
  // At the limit, 524288 bytes become 699052 base64 characters.
  if (bytes.empty() || bytes.size() > maxBytes) return std::nullopt;
  std::string type;
  if (logoStartsWith(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) {
    type = "image/png";
  } else if (logoStartsWith(bytes, {0xFF, 0xD8, 0xFF})) {
    type = "image/jpeg";
  } else if (logoStartsWith(bytes, {'G', 'I', 'F', '8'})) {
    // The four bytes tested are the shared start of GIF87a and GIF89a.
    type = "image/gif";
  } else {
    return std::nullopt;
  }
  return ReportLogo("data:" + type + ";base64," + logoBase64(bytes));
}

}  // namespace lanternwick
