#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lanternwick {

// The packets and documents of the router checks: STUN (RFC 5389), NAT-PMP (RFC 6886), SSDP and
// the UPnP device description and SOAP answers. Pure; standard library only.

using StunTransactionId = std::array<std::uint8_t, 12>;

inline constexpr std::size_t kStunHeaderBytes = 20;
// Binding Request: type 0x0001, length 0, the magic cookie, then the transaction id.
std::vector<std::uint8_t> stunBindingRequest(const StunTransactionId& transaction);
// Bytes 8 to 19 of a message of at least 20 bytes.
std::optional<StunTransactionId> stunTransactionOf(std::span<const std::uint8_t> message);

struct StunMappedAddress {
  std::string ip;
  int port = 0;
  friend bool operator==(const StunMappedAddress&, const StunMappedAddress&) = default;
};
// The first IPv4 MAPPED-ADDRESS or XOR-MAPPED-ADDRESS (0x0020, or the older 0x8020) of a Binding
// Success Response; none for anything else.
std::optional<StunMappedAddress> parseStunAddress(std::span<const std::uint8_t> message);

// The external address request: version 0, opcode 0.
std::vector<std::uint8_t> natPmpExternalAddressRequest();
// Bytes 8 to 11 of an answer to opcode 0 with result code 0; none for anything else.
std::optional<std::string> parseNatPmpAddress(std::span<const std::uint8_t> message);

// The M-SEARCH for Internet Gateway Devices, CR LF line ends and a closing empty line.
std::string ssdpSearchRequest();
// The first "location:" header value (any case, trimmed) when it starts with "http".
std::optional<std::string> parseSsdpResponse(std::string_view text);

// The text of the first element of that local name (any prefix, no attributes) that holds text
// and then its closing tag; trimmed, with the five predefined entities decoded.
std::optional<std::string> xmlElementText(std::string_view xml, std::string_view localName);

// The longest router name kept (manufacturer, model, friendly name); longer ones are cut.
inline constexpr std::size_t kMaxDeviceNameChars = 120;

struct DeviceDescription {
  std::optional<std::string> controlUrl;  // of the first WAN IP or PPP connection service
  std::optional<std::string> friendlyName;
  std::optional<std::string> manufacturer;
  std::optional<std::string> modelName;
  std::optional<std::string> serviceType;  // of that same service
  friend bool operator==(const DeviceDescription&, const DeviceDescription&) = default;
};
DeviceDescription parseDeviceDescription(std::string_view xml);

// A SOAP 1.1 request body for `action` of `serviceType`; arguments are (element, text) pairs.
std::string soapEnvelope(std::string_view serviceType, std::string_view action,
                         const std::vector<std::pair<std::string, std::string>>& arguments);
// The SOAPAction header value: the type, "#" and the action, in double quotes.
std::string soapActionHeader(std::string_view serviceType, std::string_view action);

// A decimal integer of at most nine digits, trimmed; none otherwise.
std::optional<int> routerPacketInteger(const std::optional<std::string>& text);
// A port number, 0 to 65535, as `routerPacketInteger` reads it; none otherwise.
std::optional<int> routerPacketPort(const std::optional<std::string>& text);

// The longest texts of a port mapping kept; longer ones are cut.
inline constexpr std::size_t kMaxProtocolChars = 8;
inline constexpr std::size_t kMaxMappingDescriptionChars = 120;
// A router's text made one line for a screen: control characters (line breaks, tabs) become
// spaces, then it is trimmed and cut to `maxChars` characters with "…".
std::string routerPacketLine(std::string_view text, std::size_t maxChars);

}  // namespace lanternwick
