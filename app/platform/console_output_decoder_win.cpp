// Windows console tools (ping, tracert, nslookup, netsh) write in the OEM code page of the
// console (866 on Russian systems, 850 or 437 on Western ones). Win32 only, no Qt.
#include "app/platform/console_output_decoder.h"

#include "win32/utf16.h"

#include <windows.h>

namespace lanternwick {

std::string decodeConsoleOutput(const std::string& bytes) {
  return decodeConsoleOutput(bytes,
                             ::GetConsoleOutputCP() != 0 ? ::GetConsoleOutputCP() : ::GetOEMCP());
}

std::string decodeConsoleOutput(const std::string& bytes, unsigned int codePage) {
  if (bytes.empty()) return {};
  const std::wstring wide = win32::codePageToWide(bytes, codePage);
  if (wide.empty()) return bytes;
  return win32::wideToUtf8(wide);
}

}  // namespace lanternwick
