/*
 * Screens text before it goes into a command or a registry value. Both functions scan byte by byte
 * and refuse at the first byte they cannot accept; the path check only answers yes or no, while
 * the PowerShell one builds the literal as it scans.
 */
#include "app/platform/command_value_quoting.h"

namespace lanternwick {
namespace {

bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// U+2018..U+201B in UTF-8: E2 80 98..9B.
bool startsTypographicSingleQuote(std::string_view text, std::size_t i) {
  // The bound comes first, so a text that ends after E2 80 is not read past its end.
  return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
         static_cast<unsigned char>(text[i + 1]) == 0x80 &&
         static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
         static_cast<unsigned char>(text[i + 2]) <= 0x9B;
}

}  // namespace

bool isSafeExecutablePath(std::string_view path) {
  if (path.empty()) return false;
  for (const char c : path) {
    if (isControl(static_cast<unsigned char>(c))) return false;
    switch (c) {
      case '"':
      case '<':
      case '>':
      case '|':
      case '?':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::optional<std::string> quotePowerShellLiteral(std::string_view text) {
  std::string quoted = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (isControl(static_cast<unsigned char>(c)) || c == '"') return std::nullopt;
    if (startsTypographicSingleQuote(text, i)) return std::nullopt;
    // The extra quote goes in ahead of the character itself: it's becomes 'it''s'.
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  quoted += '\'';
  return quoted;
}

}  // namespace lanternwick
