#include "app/core/bounded_text.h"

#include <algorithm>

namespace lanternwick {

namespace {

bool isTrimmedSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The length of the UTF-8 sequence starting with `lead`: 1 for a byte that starts none.
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

}  // namespace

std::string boundedDisplayText(std::string_view text, std::size_t maxChars) {
  while (!text.empty() && isTrimmedSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isTrimmedSpace(text.back())) text.remove_suffix(1);
  std::size_t at = 0;
  for (std::size_t chars = 0; at < text.size(); ++chars) {
    if (chars == maxChars) {
      std::string cut(text.substr(0, at));
      while (!cut.empty() && isTrimmedSpace(cut.back())) cut.pop_back();
      return cut + "\xE2\x80\xA6";
    }
    std::size_t length = sequenceLength(static_cast<unsigned char>(text[at]));
    // A sequence cut short by the end or by a byte that does not continue it counts as one byte.
    for (std::size_t k = 1; k < length; ++k) {
      if (at + k >= text.size() || (static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) {
        length = 1;
        break;
      }
    }
    at += length;
  }
  return std::string(text);
}

std::vector<std::string> boundedDisplayList(const std::vector<std::string>& items,
                                            std::size_t maxItems, std::size_t maxChars) {
  std::vector<std::string> out;
  out.reserve(std::min(items.size(), maxItems));
  for (std::size_t i = 0; i < items.size() && i < maxItems; ++i) {
    out.push_back(boundedDisplayText(items[i], maxChars));
  }
  return out;
}

}  // namespace lanternwick
