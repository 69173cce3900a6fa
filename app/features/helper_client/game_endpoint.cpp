#include "app/features/helper_client/game_endpoint.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace lanternwick {
namespace {

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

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
  return isIpv6() ? "[" + address + "]:" + std::to_string(port) : address + ":" + std::to_string(port);
}

std::string GameEndpoint::toString() const {
  return std::string(protocol == EndpointProtocol::udp ? "UDP " : "TCP ") + display();
}

std::string PublicAddressFilter::_normalise(const std::string& address) {
  std::string text = trimmed(address);
  const auto zone = text.find('%');
  if (zone != std::string::npos && zone != 0) text = text.substr(0, zone);
  text = lower(text);
  if (text.rfind("::ffff:", 0) == 0 && text.find('.') != std::string::npos) text = text.substr(7);
  return text;
}

bool PublicAddressFilter::isPublic(const std::string& address) {
  const std::string n = _normalise(address);
  if (n.empty()) return false;
  return n.find(':') != std::string::npos ? _isPublicIpv6(n) : _isPublicIpv4(n);
}

bool PublicAddressFilter::_isPublicIpv4(const std::string& n) {
  std::vector<int> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = n.find('.', start);
    const auto part = integer(n.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (!part || *part < 0 || *part > 255) return false;
    parts.push_back(*part);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) return false;
  const int a = parts[0], b = parts[1], c = parts[2];
  if (a == 0 || a == 10 || a == 127) return false;
  if (a == 172 && b >= 16 && b <= 31) return false;
  if (a == 192 && b == 168) return false;
  if (a == 169 && b == 254) return false;
  if (a == 100 && b >= 64 && b <= 127) return false;
  if (a == 192 && b == 0 && (c == 0 || c == 2)) return false;
  return a < 224;
}

bool PublicAddressFilter::_isPublicIpv6(const std::string& n) {
  if (n == "::" || n == "::1") return false;
  for (const char* prefix : {"fe8", "fe9", "fea", "feb", "fc", "fd", "ff"}) {
    if (n.rfind(prefix, 0) == 0) return false;
  }
  return true;
}

std::optional<GameEndpoint> buildEndpoint(const std::string& host, const std::string& port,
                                          EndpointProtocol protocol) {
  const auto p = integer(trimmed(port));
  if (!p || *p < 1 || *p > 65535) return std::nullopt;
  std::string h = trimmed(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (!PublicAddressFilter::isPublic(h)) return std::nullopt;
  const auto zone = h.find('%');
  if (zone != std::string::npos && zone != 0) h = h.substr(0, zone);
  return GameEndpoint{lower(h), *p, protocol};
}

}  // namespace lanternwick
