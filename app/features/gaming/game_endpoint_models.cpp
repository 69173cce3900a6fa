/*
 * Turns endpoint data into display text and picks address texts apart: one method splits an
 * "address:port" text, another matches an IPv4 address against a known block. Nothing here keeps
 * state, and text that does not fit gives an empty result.
 */
#include "app/features/gaming/game_endpoint_models.h"

#include "app/core/text.h"

#include <charconv>

namespace lanternwick {
namespace {}  // namespace

std::string protocolDisplayName(EndpointProtocol protocol) {
  return protocol == EndpointProtocol::udp ? "UDP" : "TCP";
}

std::string ObservedLocalPort::display() const {
  return protocolDisplayName(protocol) + " " + std::to_string(port);
}

std::optional<std::pair<std::string, std::string>> splitHostPort(const std::string& text) {
  const std::string t = text::trimmed(text, text::kBlanksAndLineEnds);
  if (t.empty() || t == "*:*" || t == "*") return std::nullopt;
  // In "[v6]:443" the bracket ends the host, so its inner colons cannot be mistaken for the
  // port's; the result is "[v6]" and "443".
  if (t.front() == '[') {
    const auto close = t.find(']');
    if (close == std::string::npos || close + 1 >= t.size() || t[close + 1] != ':')
      return std::nullopt;
    return std::pair{t.substr(0, close + 1), t.substr(close + 2)};
  }
  const auto colon = t.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon == t.size() - 1) return std::nullopt;
  return std::pair{t.substr(0, colon), t.substr(colon + 1)};
}

std::optional<std::string> knownNetworkOwner(const std::string& address) {
  int parts[4] = {};
  const char* at = address.data();
  const char* const end = address.data() + address.size();
  for (int i = 0; i < 4; ++i) {
    const auto [next, ec] = std::from_chars(at, end, parts[i]);
    if (ec != std::errc() || next == at) return std::nullopt;
    at = next;
    if (i < 3) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
  }
  // The whole text must be used up, so an address with ":443" behind it matches nothing.
  if (at != end) return std::nullopt;
  if (parts[0] == 185 && parts[1] == 34 && parts[2] >= 104 && parts[2] <= 107) return "Demonware";
  return std::nullopt;
}

}  // namespace lanternwick
