#include "helper_service/powershell_runner.h"

namespace lanternwick {

std::string powerShellQuoted(const std::string& value, bool& ok) {
  ok = true;
  std::string out = "'";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto b = static_cast<unsigned char>(value[i]);
    // The script travels inside double quotes on the command line.
    if (b < 32 || b == 127 || b == '"') {
      ok = false;
      return {};
    }
    if (b == '\'') {
      out += "''";
      continue;
    }
    // U+2018..U+201B (E2 80 98..9B) close a single-quoted string too; double them likewise.
    if (b == 0xE2 && i + 2 < value.size() && static_cast<unsigned char>(value[i + 1]) == 0x80) {
      const auto c = static_cast<unsigned char>(value[i + 2]);
      if (c >= 0x98 && c <= 0x9B) {
        out.append(value, i, 3);
        out.append(value, i, 3);
        i += 2;
        continue;
      }
      // U+201C..U+201E are double quotes to PowerShell.
      if (c >= 0x9C && c <= 0x9E) {
        ok = false;
        return {};
      }
    }
    out += value[i];
  }
  out += "'";
  return out;
}

}  // namespace lanternwick
