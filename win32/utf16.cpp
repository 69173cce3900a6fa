/*
 * Converts text through the Windows converters in two calls: the first asks for the length, the
 * second fills a string of exactly that size. The functions that produce UTF-16 share toWide() and
 * differ only in code page and flags.
 */
#include "win32/utf16.h"

#include <windows.h>

namespace lanternwick::win32 {
namespace {

std::wstring toWide(std::string_view bytes, UINT codePage, DWORD flags) {
  // The converter treats a zero length as an error, so empty input returns early.
  if (bytes.empty()) return {};
  const int length = ::MultiByteToWideChar(codePage, flags, bytes.data(),
                                           static_cast<int>(bytes.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (::MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()),
                            wide.data(), length) != length) {
    return {};
  }
  return wide;
}

}  // namespace

std::wstring utf8ToWide(std::string_view utf8) {
  // With this flag malformed input makes the length call return 0, which toWide() turns into empty
  // text.
  return toWide(utf8, CP_UTF8, MB_ERR_INVALID_CHARS);
}

std::wstring utf8ToWideReplacing(std::string_view utf8) {
  return toWide(utf8, CP_UTF8, 0);
}

std::wstring codePageToWide(std::string_view bytes, unsigned int codePage) {
  return toWide(bytes, codePage, 0);
}

std::string wideToUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  // The length is passed explicitly, so the view needs no terminator and none is counted.
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  if (::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(),
                            length, nullptr, nullptr) != length) {
    return {};
  }
  return utf8;
}

}  // namespace lanternwick::win32
