#include "app/platform/command_target.h"

namespace lanternwick {
namespace {

// ASCII only, whatever the C locale says: under a single-byte locale <cctype> calls bytes such
// as 0xE9 letters.
bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiHexDigit(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Four decimal parts without leading zeros; other forms ("017.0.0.1" read as octal,
// "0x7f000001") mean different addresses to different tools.

bool isIpv4Literal(std::string_view text) {
  int parts = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('.', pos);
    if (end == std::string_view::npos) end = text.size();
    const auto part = text.substr(pos, end - pos);
    if (part.empty() || part.size() > 3) return false;
    if (part.size() > 1 && part.front() == '0') return false;
    int value = 0;
    for (char c : part) {
      if (!isAsciiDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    pos = end + 1;
    if (end == text.size()) break;
  }
  return parts == 4;
}

// Text that the system's address parser would take as a number in hex, octal or decimal
// ("0x7f000001", "0x7f.1"): every label is digits or "0x" and hex digits.
bool looksLikeNumericAddress(std::string_view text) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('.', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view label = text.substr(pos, end - pos);
    if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
      label.remove_prefix(2);
      for (char c : label) {
        if (!isAsciiHexDigit(c)) return false;
      }
    } else {
      if (label.empty()) return false;
      for (char c : label) {
        if (!isAsciiDigit(c)) return false;
      }
    }
    if (end == text.size()) break;
    pos = end + 1;
  }
  return true;
}

bool isStrictHostName(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  std::size_t labelLength = 0;
  bool labelHasLetter = false;
  char previous = '.';
  for (char c : text) {
    const bool alnum = isAsciiLetter(c) || isAsciiDigit(c);
    if (c == '.') {
      if (labelLength == 0 || previous == '-') return false;
      labelLength = 0;
      labelHasLetter = false;
    } else if (alnum || c == '-') {
      if (c == '-' && labelLength == 0) return false;
      if (isAsciiLetter(c)) labelHasLetter = true;
      if (++labelLength > 63) return false;
    } else {
      return false;
    }
    previous = c;
  }
  // An all-digit last label would make "256.1.1.1" a name; real top-level names have letters.
  return previous != '-' && previous != '.' && labelHasLetter && !looksLikeNumericAddress(text);
}

}  // namespace

bool isIpv6CommandTarget(std::string_view target) {
  if (target.size() < 2 || target.size() > 45) return false;
  const std::size_t compressed = target.find("::");
  if (compressed != std::string_view::npos &&
      target.find("::", compressed + 1) != std::string_view::npos) {
    return false;
  }
  // Each side of a "::" is a list of groups; a lone ":" at either end belongs to no group.
  const auto groupsOf = [](std::string_view side, bool last) -> int {
    if (side.empty()) return 0;
    int groups = 0;
    std::size_t pos = 0;
    while (true) {
      std::size_t end = side.find(':', pos);
      if (end == std::string_view::npos) end = side.size();
      const auto group = side.substr(pos, end - pos);
      if (last && end == side.size() && group.find('.') != std::string_view::npos) {
        return isIpv4Literal(group) ? groups + 2 : -1;
      }
      if (group.empty() || group.size() > 4) return -1;
      for (char c : group) {
        if (!isAsciiHexDigit(c)) return -1;
      }
      ++groups;
      if (end == side.size()) return groups;
      pos = end + 1;
    }
  };
  if (compressed == std::string_view::npos) return groupsOf(target, true) == 8;
  const int before = groupsOf(target.substr(0, compressed), false);
  const int after = groupsOf(target.substr(compressed + 2), true);
  return before >= 0 && after >= 0 && before + after <= 7;
}

bool isValidCommandTarget(std::string_view target) {
  if (target.empty() || target.front() == '-' || target.front() == '/') return false;
  return isIpv4Literal(target) || isStrictHostName(target);
}

CommandTargetRejected::CommandTargetRejected(const std::string& target)
    : std::invalid_argument("\"" + target +
                            "\" is not a valid target. Enter an IPv4 address such as 1.1.1.1 or "
                            "a host name such as example.com.") {}

const std::string& requireValidCommandTarget(const std::string& target) {
  if (!isValidCommandTarget(target)) throw CommandTargetRejected(target);
  return target;
}

}  // namespace lanternwick
