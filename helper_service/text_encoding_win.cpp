/*
 * Converts in two passes of the same Windows call: the first, given no output buffer, returns the
 * length, and the second fills a string of exactly that size.
 */
#include "helper_service/text_encoding.h"

#include <windows.h>

namespace lanternwick {

std::string toUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring toUtf16(std::string_view bytes) {
  if (bytes.empty()) return {};
  // The bytes C3 A9 give n = 1, a single wide character; no terminator is counted.
  const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

}  // namespace lanternwick
