/*
 * Makes received bytes into valid UTF-8 and takes the first line from the result, or nothing when
 * no line feed has arrived.
 */
#include "app/features/helper_client/helper_pipe_round_trip.h"

namespace lanternwick {

std::string sanitizedUtf8(std::string_view bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t need = 0;
    unsigned long cp = 0;
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j <= need && i + j < bytes.size(); ++j) {
      const auto c = static_cast<unsigned char>(bytes[i + j]);
      if ((c & 0xC0) != 0x80) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    const bool complete = j == need + 1;
    // Rejects overlong forms, surrogates and values above U+10FFFF, which the lead byte alone
    // cannot rule out; E0 80 80 decodes to 0 and fails here.
    const bool valid = complete && !(need == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
                       !(need == 3 && (cp < 0x10000 || cp > 0x10FFFF));
    if (valid) {
      out.append(bytes.substr(i, need + 1));
      i += need + 1;
    } else {
      // The maximal invalid prefix becomes one replacement character.
      out += kReplacement;
      // After a broken sequence, j counts the lead byte and the continuations accepted, so the
      // byte that broke it is read afresh. E2 82 41 gives j = 2: one replacement, then "A". A line
      // feed is therefore never swallowed.
      i += complete ? need + 1 : j;
    }
  }
  return out;
}

std::optional<std::string> replyLineFrom(std::string_view bytes) {
  const std::string text = sanitizedUtf8(bytes);
  const auto lf = text.find('\n');
  if (lf == std::string::npos) return std::nullopt;
  return text.substr(0, lf);
}

}  // namespace lanternwick
