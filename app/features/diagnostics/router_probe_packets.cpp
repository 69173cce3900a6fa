/*
 * Builds the requests the router checks send and picks single facts out of the replies, with no
 * I/O and no state kept between calls. The binary parsers test size and type bytes first and give
 * none when those do not fit. XML is scanned for tags instead of being parsed into a tree: one
 * helper recognises a start tag, and the element and service lookups build on it. The service type
 * found in a device description is what the SOAP builders take as input.
 */
#include "app/features/diagnostics/router_probe_packets.h"

#include "app/core/bounded_text.h"
#include "app/core/text.h"

#include <algorithm>
#include <cctype>

namespace lanternwick {

namespace {

constexpr std::array<std::uint8_t, 4> kStunMagicCookie{0x21, 0x12, 0xA4, 0x42};

// Decodes in a single pass and never looks at its own output again, so "&amp;lt;" becomes "&lt;"
// and not "<". Anything else that starts with "&", such as a numeric reference, is copied through
// unchanged.
std::string routerPacketDecodeEntities(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    bool decoded = false;
    if (text.front() == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (text.starts_with(entity)) {
          out.push_back(c);
          text.remove_prefix(entity.size());
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) {
      out.push_back(text.front());
      text.remove_prefix(1);
    }
  }
  return out;
}

std::string routerPacketEscapeXml(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

bool routerPacketNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
}

// Where the start tag `<name>` or `<prefix:name>` (no attributes) at `open` ends, or npos.
std::size_t routerPacketStartTagEnd(std::string_view xml, std::size_t open,
                                    std::string_view localName) {
  std::size_t at = open + 1;
  std::size_t nameStart = at;
  while (at < xml.size() && (routerPacketNameChar(xml[at]) || xml[at] == ':')) {
    // Each colon restarts the name, which drops the prefix: in "<u:service>" the name starts at
    // index 3, stops at the ">" at index 10, and the result is 11.
    if (xml[at] == ':') nameStart = at + 1;
    ++at;
  }
  // An attribute, a self-closing slash or the slash of an end tag stops the scan before ">" and so
  // gives npos.
  if (at >= xml.size() || xml[at] != '>') return std::string_view::npos;
  if (xml.substr(nameStart, at - nameStart) != localName) return std::string_view::npos;
  return at + 1;
}

// The content of each `<...service>` ... `</...service>` element, in document order.
std::vector<std::string_view> routerPacketServiceElements(std::string_view xml) {
  // The views point into xml, which has to outlive them.
  std::vector<std::string_view> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t open = xml.find('<', from);
    if (open == std::string_view::npos) break;
    const std::size_t contentStart = routerPacketStartTagEnd(xml, open, "service");
    if (contentStart == std::string_view::npos) {
      from = open + 1;
      continue;
    }
    // The matching end tag: the next "</...service>".
    std::size_t search = contentStart;
    std::size_t closeAt = std::string_view::npos;
    while (true) {
      const std::size_t close = xml.find("</", search);
      if (close == std::string_view::npos) break;
      const std::size_t gt = xml.find('>', close);
      if (gt == std::string_view::npos) break;
      std::string_view name = xml.substr(close + 2, gt - close - 2);
      if (const auto colon = name.rfind(':'); colon != std::string_view::npos) {
        name.remove_prefix(colon + 1);
      }
      if (name == "service") {
        closeAt = close;
        break;
      }
      search = gt + 1;
    }
    // A service that is never closed ends the search; those already found are kept.
    if (closeAt == std::string_view::npos) break;
    out.push_back(xml.substr(contentStart, closeAt - contentStart));
    // Goes on behind the "</" of the end tag, so service tags inside the content just taken are
    // not looked at separately.
    from = closeAt + 2;
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> stunBindingRequest(const StunTransactionId& transaction) {
  // Four bytes of type and length, four of cookie and twelve of id make the 20-byte header, with
  // the id at offset 8, where stunTransactionOf looks for it.
  std::vector<std::uint8_t> out{0x00, 0x01, 0x00, 0x00};
  out.insert(out.end(), kStunMagicCookie.begin(), kStunMagicCookie.end());
  out.insert(out.end(), transaction.begin(), transaction.end());
  return out;
}

std::optional<StunTransactionId> stunTransactionOf(std::span<const std::uint8_t> message) {
  if (message.size() < kStunHeaderBytes) return std::nullopt;
  StunTransactionId id{};
  std::copy(message.begin() + 8, message.begin() + 20, id.begin());
  return id;
}

std::optional<StunMappedAddress> parseStunAddress(std::span<const std::uint8_t> message) {
  // The transaction id is not compared here; matching an answer to its request takes
  // stunTransactionOf.
  if (message.size() < kStunHeaderBytes || message[0] != 0x01 || message[1] != 0x01) {
    return std::nullopt;
  }
  std::size_t at = kStunHeaderBytes;
  while (message.size() - at >= 4) {
    const int type = (message[at] << 8) | message[at + 1];
    const std::size_t length = static_cast<std::size_t>((message[at + 2] << 8) | message[at + 3]);
    const std::size_t value = at + 4;
    if (length > message.size() - value) break;
    const bool known = type == 0x0001 || type == 0x0020 || type == 0x8020;
    // Needs eight value bytes: one unused, the family (0x01 for IPv4), two of port and four of
    // address. An IPv6 attribute is skipped, and a later IPv4 one can still match.
    if (known && length >= 8 && message[value + 1] == 0x01) {
      const bool xored = type != 0x0001;
      int port = (message[value + 2] << 8) | message[value + 3];
      std::array<int, 4> octets{};
      for (std::size_t i = 0; i < 4; ++i) {
        octets[i] = message[value + 4 + i] ^ (xored ? kStunMagicCookie[i] : 0);
      }
      // The port is XORed with the first two cookie bytes: 0xE242 on the wire gives 0xC350, port
      // 50000.
      if (xored) port ^= 0x2112;
      return StunMappedAddress{std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
                                   std::to_string(octets[2]) + "." + std::to_string(octets[3]),
                               port};
    }
    at = value + ((length + 3) / 4) * 4;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> natPmpExternalAddressRequest() {
  return {0x00, 0x00};
}

std::optional<std::string> parseNatPmpAddress(std::span<const std::uint8_t> message) {
  // 128 is the answer bit plus opcode 0, and bytes 2 and 3 are the result code, where anything but
  // zero means the router gave no address.
  if (message.size() < 12 || message[1] != 128 || message[2] != 0 || message[3] != 0) {
    return std::nullopt;
  }
  return std::to_string(message[8]) + "." + std::to_string(message[9]) + "." +
         std::to_string(message[10]) + "." + std::to_string(message[11]);
}

std::string ssdpSearchRequest() {
  return "M-SEARCH * HTTP/1.1\r\n"
         "HOST: 239.255.255.250:1900\r\n"
         "MAN: \"ssdp:discover\"\r\n"
         "MX: 2\r\n"
         "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
         "\r\n";
}

std::optional<std::string> parseSsdpResponse(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.size() >= 9 && text::asciiLower(line.substr(0, 9)) == "location:") {
      const auto value = text::trimmedView(line.substr(9));
      // The first location header decides: when its value does not start this way, later lines are
      // not tried. The test is case-sensitive and also lets "https" through.
      if (!value.starts_with("http")) return std::nullopt;
      return std::string(value);
    }
  }
  return std::nullopt;
}

std::optional<std::string> xmlElementText(std::string_view xml, std::string_view localName) {
  std::size_t from = 0;
  while (true) {
    const std::size_t open = xml.find('<', from);
    if (open == std::string_view::npos) return std::nullopt;
    from = open + 1;
    const std::size_t textStart = routerPacketStartTagEnd(xml, open, localName);
    if (textStart == std::string_view::npos) continue;
    const std::size_t textEnd = xml.find('<', textStart);
    if (textEnd == std::string_view::npos) return std::nullopt;
    // Text followed by another start tag means the element has children, so the search goes on: in
    // "<a><b>x</b></a>", "a" gives none and "b" gives "x". In well-formed XML the first end tag
    // after plain text is the element's own, so its name is not compared. An empty element gives
    // an empty string, not none.
    if (textEnd + 1 < xml.size() && xml[textEnd + 1] == '/') {
      return routerPacketDecodeEntities(
          text::trimmedView(xml.substr(textStart, textEnd - textStart)));
    }
  }
}

DeviceDescription parseDeviceDescription(std::string_view xml) {
  DeviceDescription out;
  for (const auto service : routerPacketServiceElements(xml)) {
    const auto type = xmlElementText(service, "serviceType");
    if (type && (type->find("WANIPConnection") != std::string::npos ||
                 type->find("WANPPPConnection") != std::string::npos)) {
      out.serviceType = type;
      // Searched inside this service only, so the URL cannot come from another service of the
      // device. It stays none when the service has no such element.
      out.controlUrl = xmlElementText(service, "controlURL");
      break;
    }
  }
  // Names a screen shows: a description may hold 64 KiB in one of them.
  const auto shownName = [xml](std::string_view element) -> std::optional<std::string> {
    const auto text = xmlElementText(xml, element);
    if (!text) return std::nullopt;
    return routerPacketLine(*text, kMaxDeviceNameChars);
  };
  out.manufacturer = shownName("manufacturer");
  out.modelName = shownName("modelName");
  out.friendlyName = shownName("friendlyName");
  return out;
}

// Values and the service type are escaped, but the action and the argument names go in as they
// are, so callers must pass plain XML names.
std::string soapEnvelope(std::string_view serviceType, std::string_view action,
                         const std::vector<std::pair<std::string, std::string>>& arguments) {
  std::string body =
      "<?xml version=\"1.0\"?>\r\n"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:";
  body += action;
  body += " xmlns:u=\"" + routerPacketEscapeXml(serviceType) + "\">";
  for (const auto& [name, value] : arguments) {
    body += "<" + name + ">" + routerPacketEscapeXml(value) + "</" + name + ">";
  }
  body += "</u:";
  body += action;
  body += "></s:Body></s:Envelope>\r\n";
  return body;
}

std::string soapActionHeader(std::string_view serviceType, std::string_view action) {
  return "\"" + std::string(serviceType) + "#" + std::string(action) + "\"";
}

std::optional<int> routerPacketInteger(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto digits = text::trimmedView(*text);
  // Nine digits reach 999999999 at most, which fits a 32-bit int, so the loop below cannot
  // overflow. Signs are refused as non-digits, so a result is never negative.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string routerPacketLine(std::string_view text, std::size_t maxChars) {
  std::string line(text);
  for (char& c : line) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes of multi-byte UTF-8 characters are 0x80 or higher, so they are left intact.
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return boundedDisplayText(line, maxChars);
}

std::optional<int> routerPacketPort(const std::optional<std::string>& text) {
  const auto value = routerPacketInteger(text);
  // Only the upper bound needs a test, since routerPacketInteger gives no negative values; 0 is
  // kept, 65536 is not.
  if (!value || *value > 65535) return std::nullopt;
  return value;
}

}  // namespace lanternwick
