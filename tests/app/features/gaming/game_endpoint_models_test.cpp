/*
 * Pins down the rules for endpoint values with tables of inputs and expected results: which
 * addresses count as public, how a host and port text is split, how an endpoint is built and
 * printed, how local ports sort and which network block has a known owner. The steps build on each
 * other, since an endpoint is built only for a public address and a port in range. The tests share
 * no state, and a failing table row prints its own input.
 */
#include "app/features/gaming/game_endpoint_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace lanternwick {
namespace {

TEST(PublicAddressFilter, KeepsEveryReservedBlockOut) {
  const std::pair<const char*, bool> cases[] = {
      // IPv4: the edges of each block that is not on the public internet...
      {"0.1.2.3", false},
      {"10.255.255.255", false},
      {"127.0.0.1", false},
      {"100.63.255.255", true},
      {"100.64.0.0", false},
      {"100.127.255.255", false},
      {"100.128.0.1", true},
      {"169.254.10.1", false},
      {"172.15.255.255", true},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"192.0.0.9", false},
      {"192.0.1.1", true},
      {"192.0.2.44", false},
      {"192.88.99.1", false},
      {"192.168.1.1", false},
      {"198.17.255.255", true},
      {"198.18.0.1", false},
      {"198.19.255.255", false},
      {"198.20.0.1", true},
      {"198.51.100.7", false},
      {"198.51.101.7", true},
      {"203.0.113.9", false},
      {"203.0.114.9", true},
      {"224.0.0.251", false},
      {"239.255.255.250", false},
      {"240.0.0.1", false},
      {"255.255.255.255", false},
      // ...and ordinary public addresses, malformed texts.
      {"8.8.8.8", true},
      {"185.34.106.20", true},
      {" 1.1.1.1 ", true},
      {"8.8.8", false},
      {"8.8.8.8.8", false},
      {"256.1.1.1", false},
      {"a.b.c.d", false},
      {"", false},
      // IPv6: unspecified, loopback, unique-local, link-local, site-local, multicast, documentation
      // (both blocks), benchmarking, discard, local-use NAT64 and everything outside 2000::/3.
      {"::", false},
      {"::1", false},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"fe80::1%12", false},
      {"febf::1", false},
      {"fec0::1", false},
      {"ff02::1", false},
      {"2001:db8::5", false},
      {"2001:0DB8:0:0::1", false},
      {"3fff:0fff::1", false},
      {"2001:2::1", false},
      {"100::1", false},
      {"64:ff9b:1::1", false},
      {"4000::1", false},
      {"1::1", false},
      {"2606:4700::1", true},
      {"2a01:4f8:c2c:1::2", true},
      {"2400:cb00::1", true},
      {"2001:4860:4860::8888", true},
      {"2001:2:1::1", true},
      // Addresses that carry IPv4 are judged by it, in dotted and in hex form.
      {"::ffff:10.0.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"::ffff:a00:1", false},
      {"::ffff:808:808", true},
      {"64:ff9b::8.8.8.8", true},
      {"64:ff9b::192.168.0.1", false},
      // Malformed IPv6.
      {"1:2:3:4:5:6:7:8:9", false},
      {"2001::db8::1", false},
      {"2001:db8g::1", false},
      {"12345::1", false},
      {"2606:4700::1.2.3", false}};
  for (const auto& [address, isPublic] : cases) {
    EXPECT_EQ(PublicAddressFilter::isPublic(address), isPublic) << address;
  }
}

// Splitting leaves the host as written, brackets and zone included; both go later, in
// buildEndpoint. Outer spaces are trimmed. A wildcard, a missing host or port, or a bracket
// without its partner or without a colon after it gives no value.
TEST(GameEndpointText, SplitsHostAndPortAsTheConnectionTablePrintsThem) {
  using Split = std::optional<std::pair<std::string, std::string>>;
  const std::pair<const char*, Split> cases[] = {
      {"[2606:4700::1]:443", Split({"[2606:4700::1]", "443"})},
      {" 8.8.8.8:53 ", Split({"8.8.8.8", "53"})},
      {"[fe80::1%12]:445", Split({"[fe80::1%12]", "445"})},
      {"*:*", std::nullopt},
      {"*", std::nullopt},
      {":80", std::nullopt},
      {"1.2.3.4:", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"[::1]443", std::nullopt},
      {"[::1", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [text, split] : cases) EXPECT_EQ(splitHostPort(text), split) << text;
}

// Brackets, zone, letter case, outer spaces and leading zeros must not make two values of one
// server, because endpoints are compared and used as keys.
TEST(GameEndpointText, BuildsOneValueForTheSameServerWrittenDifferently) {
  const auto v6 = buildEndpoint("[2606:4700::1]", "443", EndpointProtocol::tcp);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->address, "2606:4700::1");
  // The address is stored bare, and display() puts the brackets back so that the port can be told
  // from an IPv6 address.
  EXPECT_EQ(v6->display(), "[2606:4700::1]:443");
  const auto zoned = buildEndpoint("2A01:4F8::5%3", "3074", EndpointProtocol::udp);
  ASSERT_TRUE(zoned);
  EXPECT_EQ(zoned->toString(), "UDP [2a01:4f8::5]:3074");
  const auto mapped = buildEndpoint("::ffff:8.8.8.8", "53", EndpointProtocol::udp);
  ASSERT_TRUE(mapped);
  // A mapped address is judged by the IPv4 address inside it but keeps its own spelling; it is not
  // rewritten to 8.8.8.8.
  EXPECT_EQ(mapped->address, "::ffff:8.8.8.8");
  EXPECT_EQ(*buildEndpoint(" 8.8.8.8 ", "053", EndpointProtocol::tcp),
            (GameEndpoint{"8.8.8.8", 53}));
  // Valid ports run from 1 to 65535; 0 and 65536 are the nearest values outside.
  for (const char* port : {"0", "65536", "-1", "x", ""}) {
    EXPECT_FALSE(buildEndpoint("8.8.8.8", port, EndpointProtocol::tcp)) << port;
  }
  // The port is fine here; the documentation address is not public, so no endpoint is built.
  EXPECT_FALSE(buildEndpoint("[2001:db8::5]", "443", EndpointProtocol::tcp));
}

// Ports compare as numbers within a protocol. As text, 27015 would come before 80 and 3074 before
// 80.
TEST(GameEndpointRecords, LocalPortsSortTcpFirstThenByPort) {
  std::vector<ObservedLocalPort> ports{{EndpointProtocol::udp, 80},
                                       {EndpointProtocol::tcp, 27015},
                                       {EndpointProtocol::udp, 3074},
                                       {EndpointProtocol::tcp, 80}};
  std::sort(ports.begin(), ports.end());
  std::vector<std::string> shown;
  for (const auto& p : ports) shown.push_back(p.display());
  EXPECT_EQ(shown, (std::vector<std::string>{"TCP 80", "TCP 27015", "UDP 80", "UDP 3074"}));
}

TEST(GameEndpointRecords, NamesTheKnownNetworkOwner) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"185.34.104.0", "Demonware"},     {"185.34.107.20", "Demonware"},
      {"185.34.103.255", std::nullopt},  {"185.34.108.1", std::nullopt},
      {"2001:db8::1", std::nullopt},     {"185.34.107", std::nullopt},
      {"185.34.107.20.1", std::nullopt}, {"", std::nullopt}};
  for (const auto& [address, owner] : cases)
    EXPECT_EQ(knownNetworkOwner(address), owner) << address;
}

}  // namespace
}  // namespace lanternwick
