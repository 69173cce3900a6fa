#pragma once

#include <string>
#include <string_view>

namespace lanternwick {

// UTF-16 (Windows wide text) to UTF-8 and back, with the system's conversion: empty for empty,
// invalid sequences replaced rather than failing. Windows only.
std::string toUtf8(std::wstring_view text);
std::wstring toUtf16(std::string_view bytes);

}  // namespace lanternwick
