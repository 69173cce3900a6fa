#pragma once

#include <string>
#include <string_view>

// Conversions between UTF-8 and Windows' UTF-16 text, with the system's converter. Each gives
// empty text for empty input.
namespace lanternwick::win32 {

// Strict: invalid UTF-8 (an encoded surrogate included) gives empty text.
std::wstring utf8ToWide(std::string_view utf8);
// Lenient: invalid sequences become U+FFFD. Protocol text and names read from the system.
std::wstring utf8ToWideReplacing(std::string_view utf8);
// Lenient: unpaired surrogates become U+FFFD. Process paths and names.
std::string wideToUtf8(std::wstring_view wide);
// Bytes in the given code page (a console's output, say); empty when the system cannot convert.
std::wstring codePageToWide(std::string_view bytes, unsigned int codePage);

}  // namespace lanternwick::win32
