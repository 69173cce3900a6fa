// Windows console tools (ping, tracert, nslookup, netsh) write in the OEM code page of the
// console (866 on Russian systems, 850 or 437 on Western ones). Win32 only, no Qt.
#include "app/platform/console_output_decoder.h"

#include <windows.h>

namespace lanternwick {

std::string decodeConsoleOutput(const std::string& bytes) {
  return decodeConsoleOutput(bytes,
                             ::GetConsoleOutputCP() != 0 ? ::GetConsoleOutputCP() : ::GetOEMCP());
}

std::string decodeConsoleOutput(const std::string& bytes, unsigned int codePage) {
  if (bytes.empty()) return {};
  const int wideLength =
      ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (wideLength <= 0) return bytes;
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                        wideLength);
  const int utf8Length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(utf8Length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(), utf8Length, nullptr,
                        nullptr);
  return utf8;
}

}  // namespace lanternwick
