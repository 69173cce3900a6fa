/*
 * Checks the bytes and texts exchanged with STUN servers and routers, without any network.
 * Requests are compared in full, while answers are literal messages, some of them damaged, for
 * which the parsers must return an empty optional. For UPnP the pieces form a chain: the SSDP
 * answer gives the description's location, the description gives a service type and control URL,
 * these shape the SOAP call, and xmlElementText reads its reply.
 */
#include "app/features/diagnostics/router_probe_packets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lanternwick {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A Binding Success Response header (length left 0) for transaction 1..12, then `attributes`.
Bytes stunResponse(const Bytes& attributes, std::uint8_t first = 0x01, std::uint8_t second = 0x01) {
  // The low length byte takes the attribute size, which fits while the attributes stay below 256
  // bytes; the longest list here is 24 + 12 = 36. Changing `first` and `second` alters the message
  // type and leaves the rest valid.
  Bytes out{first, second, 0x00, static_cast<std::uint8_t>(attributes.size()),
            0x21,  0x12,   0xA4, 0x42,
            1,     2,      3,    4,
            5,     6,      7,    8,
            9,     10,     11,   12};
  out.insert(out.end(), attributes.begin(), attributes.end());
  return out;
}

TEST(StunPackets, BindingRequestIsTwentyBytesWithCookieAndTransaction) {
  const StunTransactionId id{0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34,
                             0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};
  // The layout is type 0x0001, length 0, the cookie 0x2112A442, and then the 12 transaction bytes
  // from offset 8.
  const Bytes request = stunBindingRequest(id);
  const Bytes expected{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 0xb7, 0xe7,
                       0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};
  EXPECT_EQ(request, expected);
  EXPECT_EQ(stunTransactionOf(request), id);
  // Nineteen bytes are one short of a full header, so no transaction id can be read.
  EXPECT_FALSE(stunTransactionOf(Bytes(19, 0)).has_value());
}

struct StunCase {
  const char* name;
  Bytes message;
  std::optional<StunMappedAddress> expected;
};

TEST(StunPackets, ParsesMappedAddressesTable) {
  // XOR-MAPPED-ADDRESS of 192.0.2.1:32853 (the RFC 5769 sample response's address).
  const Bytes xorMapped{0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43};
  // The same value under type 0x8020. The port decodes as 0xa147 ^ 0x2112 = 0x8055 = 32853, and
  // the address as 0xe112a643 ^ 0x2112a442 = 0xc0000201, which is 192.0.2.1.
  const Bytes oldXorMapped{0x80, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43};
  // This type is not XORed, so the value reads directly: 0x1388 is port 5000, followed by the four
  // address bytes.
  const Bytes mapped{0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x13, 0x88, 203, 0, 113, 7};
  // Family 0x02 marks IPv6, and the length 0x14 = 20 covers 4 bytes of family and port plus a
  // 16-byte address.
  const Bytes ipv6Mapped{0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 1,  2,  3,  4,
                         5,    6,    7,    8,    9,    10,   11,   12,   13, 14, 15, 16};
  // The declared length is 5, but attributes are aligned to four bytes, so three zero bytes
  // follow. Advancing by 5 alone would read the next attribute header from inside the padding.
  const Bytes software{0x80, 0x22, 0x00, 0x05, 'l', 'a', 'n', 't', 'e', 0, 0, 0};
  // A length of 4 has room for the family and port but not for an address.
  const Bytes shortValue{0x00, 0x01, 0x00, 0x04, 0x00, 0x01, 0x13, 0x88};
  // The header claims 0x40 = 64 bytes while 8 follow, so the length must be checked against the
  // message before the value is read.
  Bytes overrun{0x00, 0x01, 0x00, 0x40, 0x00, 0x01, 0x13, 0x88, 203, 0, 113, 7};

  auto concat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // A usable attribute is not enough on its own: the error type 0x0111 and the request type 0x0001
  // both carry a good address here and still give none. When several attributes are usable,
  // message order decides and the XOR form has no priority.
  const std::vector<StunCase> cases = {
      {"xor mapped", stunResponse(xorMapped), StunMappedAddress{"192.0.2.1", 32853}},
      {"pre-standard xor code", stunResponse(oldXorMapped), StunMappedAddress{"192.0.2.1", 32853}},
      {"plain mapped", stunResponse(mapped), StunMappedAddress{"203.0.113.7", 5000}},
      {"first usable in message order", stunResponse(concat(mapped, xorMapped)),
       StunMappedAddress{"203.0.113.7", 5000}},
      {"padding of an odd attribute is skipped", stunResponse(concat(software, xorMapped)),
       StunMappedAddress{"192.0.2.1", 32853}},
      {"IPv6 only is unanswered", stunResponse(ipv6Mapped), std::nullopt},
      {"IPv6 then IPv4 takes IPv4", stunResponse(concat(ipv6Mapped, mapped)),
       StunMappedAddress{"203.0.113.7", 5000}},
      {"value shorter than 8", stunResponse(shortValue), std::nullopt},
      {"value runs past the end", stunResponse(overrun), std::nullopt},
      {"error response", stunResponse(xorMapped, 0x01, 0x11), std::nullopt},
      {"request, not response", stunResponse(xorMapped, 0x00, 0x01), std::nullopt},
      {"header only", stunResponse({}), std::nullopt},
      {"too short", Bytes{0x01, 0x01, 0x00}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseStunAddress(c.message), c.expected) << c.name;
  }
}

TEST(NatPmpPackets, RequestAndAnswerTable) {
  EXPECT_EQ(natPmpExternalAddressRequest(), (Bytes{0x00, 0x00}));
  // Byte 1 is 128 plus the request's opcode 0, bytes 2 and 3 hold the result code, and the address
  // sits in bytes 8 to 11. Twelve bytes are therefore the minimum.
  const Bytes good{0, 128, 0, 0, 0, 0, 0x1c, 0x20, 198, 51, 100, 23};
  struct Case {
    const char* name;
    Bytes message;
    std::optional<std::string> expected;
  };
  Bytes notAnswer = good;
  // 129 would answer opcode 1, so the address bytes must not be taken from it.
  notAnswer[1] = 129;
  Bytes refused = good;
  refused[3] = 3;  // network failure
  Bytes longer = good;
  longer.push_back(0);
  const std::vector<Case> cases = {
      {"answer", good, "198.51.100.23"},
      {"trailing bytes ignored", longer, "198.51.100.23"},
      {"eleven bytes", Bytes(good.begin(), good.end() - 1), std::nullopt},
      {"not an answer to opcode 0", notAnswer, std::nullopt},
      {"non-zero result code", refused, std::nullopt},
      {"empty", Bytes{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseNatPmpAddress(c.message), c.expected) << c.name;
}

TEST(SsdpPackets, SearchRequestIsExact) {
  EXPECT_EQ(ssdpSearchRequest(),
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
            "MX: 2\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n");
}

TEST(SsdpPackets, ResponseLocationTable) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> expected;
  };
  // The header name is matched without case and only at the start of a line. The search stops at
  // the first location: an ftp address there gives none, even though a usable http line follows
  // it.
  const std::vector<Case> cases = {
      {"usual answer",
       "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: "
       "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nLOCATION: "
       "http://192.168.1.1:5000/rootDesc.xml\r\n\r\n",
       "http://192.168.1.1:5000/rootDesc.xml"},
      {"lower case, spaces trimmed", "HTTP/1.1 200 OK\r\nlocation:   http://10.0.0.1/d.xml  \r\n",
       "http://10.0.0.1/d.xml"},
      {"bare LF lines", "HTTP/1.1 200 OK\nLocation: http://10.0.0.1/x\n", "http://10.0.0.1/x"},
      {"first location counts", "Location: ftp://10.0.0.1/\r\nLocation: http://10.0.0.1/\r\n",
       std::nullopt},
      {"no location", "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n", std::nullopt},
      {"header name must start the line", "X-Location: http://10.0.0.1/\r\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSsdpResponse(c.text), c.expected) << c.name;
}

constexpr const char* kRouterDescription = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <device>
    <deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
    <friendlyName>Home Router &amp; Co</friendlyName>
    <manufacturer>
      Lantern Networks
    </manufacturer>
    <modelName>LN-7000</modelName>
    <serviceList>
      <service>
        <serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>
        <controlURL>/ctl/L3F</controlURL>
      </service>
    </serviceList>
    <deviceList><device><deviceList><device>
      <serviceList>
        <service>
          <serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
          <serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
          <controlURL>
            /ctl/IPConn
          </controlURL>
        </service>
        <service>
          <serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1</serviceType>
          <controlURL>/ctl/PPPConn</controlURL>
        </service>
      </serviceList>
    </device></deviceList></device></deviceList>
  </device>
</root>)";

TEST(DeviceDescription, FindsFirstWanConnectionServiceAndNames) {
  // The WAN service is nested three devices deep and comes after Layer3Forwarding. Type and
  // control URL must be taken from the same service element, since the first controlURL in the
  // document is /ctl/L3F.
  const DeviceDescription parsed = parseDeviceDescription(kRouterDescription);
  EXPECT_EQ(parsed.serviceType, "urn:schemas-upnp-org:service:WANIPConnection:1");
  EXPECT_EQ(parsed.controlUrl, "/ctl/IPConn");
  // The escaped ampersand is decoded to a plain one, and the line breaks around the manufacturer's
  // name are trimmed.
  EXPECT_EQ(parsed.friendlyName, "Home Router & Co");
  EXPECT_EQ(parsed.manufacturer, "Lantern Networks");
  EXPECT_EQ(parsed.modelName, "LN-7000");
}

// A description may carry 60 KB in a name: what reaches a screen is cut.
TEST(DeviceDescription, NamesAreCutToWhatAScreenShows) {
  const std::string longName(60'000, 'N');
  const DeviceDescription parsed =
      parseDeviceDescription("<root><device><friendlyName>" + longName +
                             "</friendlyName><modelName>  LN-7000  "
                             "</modelName></device></root>");
  ASSERT_TRUE(parsed.friendlyName.has_value());
  // The ellipsis is added after the cut, so the result is longer than kMaxDeviceNameChars itself.
  EXPECT_EQ(*parsed.friendlyName, std::string(kMaxDeviceNameChars, 'N') + "\u2026");
  // Surrounding spaces are removed, and a long friendly name does not affect the names after it.
  EXPECT_EQ(parsed.modelName, "LN-7000");
}

TEST(DeviceDescription, PrefixedElementsAndMissingWanService) {
  const std::string prefixed =
      "<d:root><d:device><d:manufacturer>Acme</d:manufacturer><d:serviceList><d:service>"
      "<d:serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1</d:serviceType>"
      "<d:controlURL>http://192.168.0.1/ppp</d:controlURL></d:service></d:serviceList>"
      "</d:device></d:root>";
  const DeviceDescription parsed = parseDeviceDescription(prefixed);
  EXPECT_EQ(parsed.serviceType, "urn:schemas-upnp-org:service:WANPPPConnection:1");
  // The control URL is returned as written, absolute here and relative in the earlier description,
  // so resolving it is left to the caller.
  EXPECT_EQ(parsed.controlUrl, "http://192.168.0.1/ppp");
  EXPECT_EQ(parsed.manufacturer, "Acme");
  EXPECT_FALSE(parsed.modelName.has_value());

  // A control URL is of no use without its service type, so a type that fails to match leaves both
  // fields empty.
  const DeviceDescription none = parseDeviceDescription(
      "<root><service><serviceType>urn:x:service:wanipconnection:1</serviceType>"
      "<controlURL>/c</controlURL></service></root>");
  EXPECT_FALSE(none.serviceType.has_value()) << "the service type match is case-sensitive";
  EXPECT_FALSE(none.controlUrl.has_value());
}

TEST(XmlElementText, RuleTable) {
  struct Case {
    const char* name;
    std::string xml;
    const char* element;
    std::optional<std::string> expected;
  };
  // An element matches by its name after the namespace prefix, with no attributes in the tag. One
  // whose content starts with a child is passed over, so "later" is found and not "inner". Present
  // but empty gives "", while missing or unclosed gives none, which lets a caller tell an empty
  // value from an absent one.
  const std::vector<Case> cases = {
      {"plain", "<a><b> x </b></a>", "b", "x"},
      {"prefixed", "<s:Body><u:NewExternalIPAddress>203.0.113.9</u:NewExternalIPAddress>",
       "NewExternalIPAddress", "203.0.113.9"},
      {"attributes do not match", "<b id=\"1\">no</b><b>yes</b>", "b", "yes"},
      {"first with text wins", "<b><c>inner</c></b><b>later</b>", "b", "later"},
      {"empty text", "<NewExternalIPAddress></NewExternalIPAddress>", "NewExternalIPAddress", ""},
      {"longer name is another element", "<bb>no</bb>", "b", std::nullopt},
      {"missing", "<a>1</a>", "b", std::nullopt},
      {"unclosed", "<b>text", "b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(xmlElementText(c.xml, c.element), c.expected) << c.name;
}

TEST(SoapPackets, EnvelopeCarriesActionServiceAndEscapedArguments) {
  const std::string type = "urn:schemas-upnp-org:service:WANIPConnection:1";
  // The double quotes belong to the header value itself, and a hash sign joins the service type to
  // the action.
  EXPECT_EQ(soapActionHeader(type, "GetExternalIPAddress"),
            "\"urn:schemas-upnp-org:service:WANIPConnection:1#GetExternalIPAddress\"");
  // An action without arguments still gets its opening and closing tags.
  EXPECT_EQ(soapEnvelope(type, "GetExternalIPAddress", {}),
            "<?xml version=\"1.0\"?>\r\n"
            "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
            "<u:GetExternalIPAddress xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
            "</u:GetExternalIPAddress></s:Body></s:Envelope>\r\n");
  // The service type is text supplied by the router, so its quotes and angle brackets must be
  // escaped to keep the envelope well formed.
  const std::string withArgument =
      soapEnvelope("urn:\"x\"<y>", "GetGenericPortMappingEntry", {{"NewPortMappingIndex", "7"}});
  EXPECT_NE(withArgument.find("<NewPortMappingIndex>7</NewPortMappingIndex>"), std::string::npos);
  EXPECT_NE(withArgument.find("xmlns:u=\"urn:&quot;x&quot;&lt;y&gt;\""), std::string::npos)
      << "a service type from the router cannot break out of the attribute";
}

TEST(SoapPackets, ReadsGetExternalIpAddressResponse) {
  const std::string reply =
      "<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
      "<u:GetExternalIPAddressResponse xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
      "<NewExternalIPAddress>198.51.100.40</NewExternalIPAddress>"
      "</u:GetExternalIPAddressResponse></s:Body></s:Envelope>";
  // The reply's outer elements carry attributes and prefixes, while the wanted element is plain
  // and nested inside them.
  EXPECT_EQ(xmlElementText(reply, "NewExternalIPAddress"), "198.51.100.40");
  // Surrounding spaces are accepted, but the whole remaining text must be a number: "30x" gives
  // none and not 30. Taking an optional lets the result of xmlElementText be passed on directly,
  // with an absent element staying absent.
  EXPECT_EQ(routerPacketInteger(std::string(" 3074 ")), 3074);
  EXPECT_FALSE(routerPacketInteger(std::string("30x")).has_value());
  EXPECT_FALSE(routerPacketInteger(std::string("")).has_value());
  EXPECT_FALSE(routerPacketInteger(std::nullopt).has_value());
}

}  // namespace
}  // namespace lanternwick
