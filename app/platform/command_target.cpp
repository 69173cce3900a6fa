#include "app/platform/command_target.h"

#include <cctype>

namespace lanternwick {
namespace {

bool isIpv4Literal(std::string_view text) {
  int parts = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('.', pos);
    if (end == std::string_view::npos) end = text.size();
    const auto part = text.substr(pos, end - pos);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    pos = end + 1;
    if (end == text.size()) break;
  }
  return parts == 4;
}

bool isStrictHostName(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  std::size_t labelLength = 0;
  bool labelHasLetter = false;
  char previous = '.';
  for (char c : text) {
    const bool alnum = std::isalnum(static_cast<unsigned char>(c)) != 0;
    if (c == '.') {
      if (labelLength == 0 || previous == '-') return false;
      labelLength = 0;
      labelHasLetter = false;
    } else if (alnum || c == '-') {
      if (c == '-' && labelLength == 0) return false;
      if (std::isalpha(static_cast<unsigned char>(c))) labelHasLetter = true;
      if (++labelLength > 63) return false;
    } else {
      return false;
    }
    previous = c;
  }
  // An all-digit last label would make "256.1.1.1" a name; real top-level names have letters.
  return previous != '-' && previous != '.' && labelHasLetter;
}

}  // namespace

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
