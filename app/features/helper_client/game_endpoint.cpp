/*
 * Turns a host text and a port text into an endpoint and decides which addresses count as public.
 * buildEndpoint checks the port, strips brackets and asks isPublic, which normalises its own copy
 * and picks the IPv4 or IPv6 test by whether a colon is present. Both tests parse the text into
 * numbers before comparing blocks, so text that does not parse counts as not public. IPv6 forms
 * that carry an IPv4 address are judged by the IPv4 rules. Nothing is kept between calls.
 */
#include "app/features/helper_client/game_endpoint.h"

#include "app/core/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <vector>

namespace lanternwick {
namespace {

// Accepts a decimal number only when it fills the whole text, so "80x" and a lone "+" give
// nothing. from_chars takes a minus but no plus, hence the skip by hand. Negative values come
// through, and callers must check the range.
std::optional<int> integer(const std::string& text) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  const char* begin = text.data();
  if (*begin == '+') ++begin;
  const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string GameEndpoint::display() const {
  // The brackets keep the colon before the port apart from the colons within an IPv6 address.
  return isIpv6() ? "[" + address + "]:" + std::to_string(port)
                  : address + ":" + std::to_string(port);
}

std::string GameEndpoint::toString() const {
  return std::string(protocol == EndpointProtocol::udp ? "UDP " : "TCP ") + display();
}

std::string PublicAddressFilter::_normalise(const std::string& address) {
  std::string text = text::trimmed(address, text::kBlanksAndLineEnds);
  const auto zone = text.find('%');
  // A '%' in first place is left alone, so the text later fails to parse instead of turning into
  // an empty address.
  if (zone != std::string::npos && zone != 0) text = text.substr(0, zone);
  text = text::asciiLower(text);
  if (text.rfind("::ffff:", 0) == 0 && text.find('.') != std::string::npos) text = text.substr(7);
  return text;
}

bool PublicAddressFilter::isPublic(const std::string& address) {
  const std::string n = _normalise(address);
  if (n.empty()) return false;
  return n.find(':') != std::string::npos ? _isPublicIpv6(n) : _isPublicIpv4(n);
}

std::optional<std::array<int, 4>> PublicAddressFilter::_ipv4Parts(const std::string& n) {
  std::array<int, 4> parts{};
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const auto dot = n.find('.', start);
    const auto part =
        integer(n.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    // Testing count before the store refuses a fifth number without writing past the array. An
    // empty part, as in "1..2.3", fails in integer().
    if (!part || *part < 0 || *part > 255 || count == 4) return std::nullopt;
    parts[count++] = *part;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (count != 4) return std::nullopt;
  return parts;
}

bool PublicAddressFilter::_isPublicIpv4(const std::string& n) {
  const auto parts = _ipv4Parts(n);
  if (!parts) return false;
  const auto [a, b, c, d] = *parts;
  (void)d;
  // Every block the address registries keep out of the public internet: this network, private,
  // shared (carrier-grade NAT), loopback, link-local, protocol assignments, documentation,
  // the old 6to4 relay anycast, benchmarking, multicast and the reserved 240/4 with broadcast.
  if (a == 0 || a == 10 || a == 127) return false;
  if (a == 100 && b >= 64 && b <= 127) return false;
  if (a == 169 && b == 254) return false;
  if (a == 172 && b >= 16 && b <= 31) return false;
  if (a == 192 && b == 0 && (c == 0 || c == 2)) return false;
  if (a == 192 && b == 88 && c == 99) return false;
  if (a == 192 && b == 168) return false;
  if (a == 198 && (b == 18 || b == 19)) return false;
  if (a == 198 && b == 51 && c == 100) return false;
  if (a == 203 && b == 0 && c == 113) return false;
  return a < 224;
}

std::optional<std::array<std::uint8_t, 16>> PublicAddressFilter::_ipv6Bytes(const std::string& n) {
  // Groups before and after a "::"; a dotted IPv4 tail counts as the last two groups.
  std::vector<std::uint16_t> head, tail;
  bool compressed = false;
  std::string rest = n;
  const auto gap = rest.find("::");
  if (gap != std::string::npos) {
    // Searching from gap + 1 rather than gap + 2 also catches ":::", where the second pair
    // overlaps the first.
    if (rest.find("::", gap + 1) != std::string::npos) return std::nullopt;
    compressed = true;
  }
  const auto readGroups = [](const std::string& text, std::vector<std::uint16_t>& out) -> bool {
    if (text.empty()) return true;
    std::size_t start = 0;
    for (;;) {
      const auto colon = text.find(':', start);
      const std::string group =
          text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      // Only the last group of a text may be dotted; with a colon after it, the dot fails as a hex
      // digit below.
      if (colon == std::string::npos && group.find('.') != std::string::npos) {
        const auto v4 = _ipv4Parts(group);
        if (!v4) return false;
        out.push_back(static_cast<std::uint16_t>(((*v4)[0] << 8) | (*v4)[1]));
        out.push_back(static_cast<std::uint16_t>(((*v4)[2] << 8) | (*v4)[3]));
        return true;
      }
      // Four digits at most keep the value within 16 bits. The empty test refuses a single colon
      // at either end, as in "1:".
      if (group.empty() || group.size() > 4) return false;
      unsigned value = 0;
      for (const char ch : group) {
        // Capital hex digits are refused, so callers must pass text that _normalise has already
        // lowered.
        const int digit = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                          : (ch >= 'a' && ch <= 'f')                   ? ch - 'a' + 10
                                                                       : -1;
        if (digit < 0) return false;
        value = value * 16 + static_cast<unsigned>(digit);
      }
      out.push_back(static_cast<std::uint16_t>(value));
      if (colon == std::string::npos) return true;
      start = colon + 1;
    }
  };
  if (compressed) {
    if (!readGroups(rest.substr(0, gap), head) || !readGroups(rest.substr(gap + 2), tail))
      return std::nullopt;
    // A "::" must stand for at least one zero group, so no more than seven groups may be written
    // out.
    if (head.size() + tail.size() > 7) return std::nullopt;
  } else {
    if (!readGroups(rest, head) || head.size() != 8) return std::nullopt;
  }
  // Starting from zeros fills the gap that "::" leaves between head and tail.
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < head.size(); ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(head[i] & 0xff);
  }
  for (std::size_t i = 0; i < tail.size(); ++i) {
    // The tail is aligned to the end: with two tail groups the first lands at byte 16 - 4 = 12 and
    // the second at 14.
    const std::size_t at = 16 - 2 * (tail.size() - i);
    bytes[at] = static_cast<std::uint8_t>(tail[i] >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(tail[i] & 0xff);
  }
  return bytes;
}

bool PublicAddressFilter::_isPublicIpv6(const std::string& n) {
  const auto parsed = _ipv6Bytes(n);
  if (!parsed) return false;
  const auto& b = *parsed;
  const auto zeroUpTo = [&b](std::size_t end) {
    for (std::size_t i = 0; i < end; ++i) {
      if (b[i] != 0) return false;
    }
    return true;
  };
  const auto embeddedIpv4 = [&b] {
    return std::to_string(b[12]) + "." + std::to_string(b[13]) + "." + std::to_string(b[14]) + "." +
           std::to_string(b[15]);
  };
  // An IPv4-mapped address written in hex, and a NAT64 address of the well-known prefix, reach
  // the IPv4 address they carry.
  if (zeroUpTo(10) && b[10] == 0xff && b[11] == 0xff) return _isPublicIpv4(embeddedIpv4());
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) {
    bool wellKnown = true;
    for (std::size_t i = 4; i < 12; ++i) wellKnown = wellKnown && b[i] == 0;
    return wellKnown && _isPublicIpv4(embeddedIpv4());
  }
  // Outside 2000::/3 every block is reserved, unique-local (fc00::/7), link-local, site-local
  // or multicast; inside it the benchmarking and documentation blocks are kept out.
  if ((b[0] & 0xe0) != 0x20) return false;
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // 2001:db8::/32
  // Twenty bits are two whole bytes and the upper half of the third, so this covers 3fff:0:: up to
  // 3fff:fff::.
  if (b[0] == 0x3f && b[1] == 0xff && (b[2] & 0xf0) == 0x00) return false;         // 3fff::/20
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x02 && b[4] == 0 && b[5] == 0)
    return false;  // 2001:2::/48
  return true;
}

std::optional<GameEndpoint> buildEndpoint(const std::string& host, const std::string& port,
                                          EndpointProtocol protocol) {
  const auto p = integer(text::trimmed(port, text::kBlanksAndLineEnds));
  if (!p || *p < 1 || *p > 65535) return std::nullopt;
  std::string h = text::trimmed(host, text::kBlanksAndLineEnds);
  // Brackets go before the public test, because _normalise does not remove them and the parse
  // would fail on them.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (!PublicAddressFilter::isPublic(h)) return std::nullopt;
  const auto zone = h.find('%');
  // isPublic dropped the zone only from its own copy, so it is cut again here to keep it out of
  // the stored address and out of endpoint comparisons.
  if (zone != std::string::npos && zone != 0) h = h.substr(0, zone);
  return GameEndpoint{text::asciiLower(h), *p, protocol};
}

}  // namespace lanternwick
