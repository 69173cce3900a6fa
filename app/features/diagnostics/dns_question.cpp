/*
 * Builds the bytes of a DNS question and reads only the fixed header of an answer, so a sender
 * must keep the id it passed in to match a datagram to its question.
 */
#include "app/features/diagnostics/dns_question.h"

namespace lanternwick {

std::vector<std::uint8_t> dnsQuestion(std::uint16_t id, std::string_view name) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(id >> 8),
                                static_cast<std::uint8_t>(id & 0xff),
                                0x01,
                                0x00,  // recursion desired
                                0,
                                1,  // one question
                                0,
                                0,
                                0,
                                0,
                                0,
                                0};
  // "example.com" goes out as 7, "example", 3, "com". A trailing dot leaves the name empty after
  // the last label and ends the loop normally, while "a..b" meets an empty label and gives no
  // question.
  while (!name.empty()) {
    const auto dot = name.find('.');
    const auto label = name.substr(0, dot);
    // 63 is the largest label length: the top two bits of the length byte mark compression
    // pointers.
    if (label.empty() || label.size() > 63) return {};
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  out.insert(out.end(), {0, 0, 1, 0, 1});  // end of name, type A, class IN
  return out;
}

std::optional<std::uint16_t> dnsAnswerId(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < 2) return std::nullopt;
  return static_cast<std::uint16_t>((datagram[0] << 8) | datagram[1]);
}

bool dnsAnswerResolved(std::span<const std::uint8_t> datagram, std::uint16_t id) {
  // The flags and the answer count lie inside the 12-byte header, so it must be complete before
  // they are read.
  if (datagram.size() < 12 || dnsAnswerId(datagram) != id) return false;
  const bool response = (datagram[2] & 0x80) != 0;
  const int rcode = datagram[3] & 0x0f;
  const int answers = (datagram[6] << 8) | datagram[7];
  return response && rcode == 0 && answers > 0;
}

}  // namespace lanternwick
