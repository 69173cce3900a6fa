/*
 * Turns spaced hex text into message bytes, so tests can write a message as it looks on the wire,
 * with a repeated byte standing in for a long payload.
 */
#pragma once

#include "engine/message_bytes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lanternwick::test {

// "03 01 00 00 00" -> bytes; then `count` copies of `fill`; then the suffix.
inline MessageBytes hex(std::string_view text, std::size_t count = 0, std::uint8_t fill = 0,
                        std::string_view suffix = {}) {
  MessageBytes bytes;
  auto append = [&bytes](std::string_view part) {
    std::string digits;
    for (char c : part) {
      if (c == ' ') continue;
      digits += c;
      // Digits are collected per part, so a pair never spans the fill.
      if (digits.size() == 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
        digits.clear();
      }
    }
  };
  append(text);
  bytes.insert(bytes.end(), count, fill);
  append(suffix);
  return bytes;
}

}  // namespace lanternwick::test
