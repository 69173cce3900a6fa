/*
 * Checks both directions of the Windows adapter as plain data: targets become argument lists, and
 * recorded tool output becomes routes, round-trip times or a yes or no. No tool is started.
 * Targets are vetted while a command is being built and refused by exception, whereas text without
 * a usable answer gives an empty result or false.
 */
#include "app/platform/network_platform_adapter.h"
#include "app/platform/command_target.h"

#include "support/fixture_file.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

std::string adapterFixture(const char* name) {
  return test::readFixture(std::string(WINDOWS_FIXTURES) + "/" + name);
}

const NetworkPlatformAdapter& adapter() {
  return NetworkPlatformAdapters::windows();
}

TEST(WindowsNetworkPlatformAdapter, BuildsTheToolCommandsArgumentByArgument) {
  EXPECT_EQ(adapter().platformName(), "Windows");
  EXPECT_EQ(
      adapter().tracerouteCommands("1.1.1.1"),
      (std::vector<DesktopCommandSpec>{{"tracert", {"-d", "-h", "15", "-w", "1000", "1.1.1.1"}}}));
  // The -l size counts payload only: 1472 bytes plus 8 of ICMP header and 20 of IPv4 header make a
  // 1500-byte packet.
  EXPECT_EQ(adapter().pingNoFragment("1.1.1.1", 1472),
            (DesktopCommandSpec{"ping", {"-f", "-l", "1472", "-n", "1", "-w", "2000", "1.1.1.1"}}));
  EXPECT_EQ(adapter().pingRttCommand("1.1.1.1", 4).command,
            (DesktopCommandSpec{"ping", {"-n", "4", "-w", "1500", "1.1.1.1"}}));
  // An empty server must leave the argument out altogether, so that nslookup uses the system's
  // resolver.
  const auto system = adapter().dnsQueryCommands("example.com", "");
  ASSERT_EQ(system.size(), 1u);
  EXPECT_EQ(system[0].command, (DesktopCommandSpec{"nslookup", {"example.com"}}));
  EXPECT_EQ(adapter().dnsQueryCommands("example.com", "9.9.9.9")[0].command,
            (DesktopCommandSpec{"nslookup", {"example.com", "9.9.9.9"}}));
  const auto route = adapter().defaultRouteCommands();
  ASSERT_EQ(route.size(), 1u);
  EXPECT_EQ(route[0].executable, "powershell");
}

TEST(WindowsNetworkPlatformAdapter, RefusesUnsafeTargetsBeforeAnyCommandIsBuilt) {
  // A leading dash or slash would be read as an option, and the ampersand would split the command
  // in a shell. The last case shows that the DNS server is vetted as well as the name.
  EXPECT_THROW(adapter().tracerouteCommands("-h"), CommandTargetRejected);
  EXPECT_THROW(adapter().pingNoFragment("1.1.1.1 & calc", 1472), CommandTargetRejected);
  EXPECT_THROW(adapter().pingRttCommand("/t", 4), CommandTargetRejected);
  EXPECT_THROW(adapter().dnsQueryCommands("example.com", "-type=mx"), CommandTargetRejected);
}

TEST(WindowsNetworkPlatformAdapter, ReadsTheDefaultRoute) {
  const auto both = adapter().parseDefaultRoute(adapterFixture("default_route.json"));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->nextHop, "192.168.1.1");
  EXPECT_EQ(both->interfaceAlias, "Wi-Fi");
  EXPECT_FALSE(adapter().parseDefaultRoute(""));
  const auto aliasOnly = adapter().parseDefaultRoute(R"({"InterfaceAlias":"Ethernet"})");
  ASSERT_TRUE(aliasOnly);
  // One field is enough for a route; the other stays empty.
  EXPECT_FALSE(aliasOnly->nextHop);
  EXPECT_EQ(aliasOnly->interfaceAlias, "Ethernet");
  // Pretty-printed JSON is not what the script asks for and is not read.
  EXPECT_FALSE(adapter().parseDefaultRoute(R"({"NextHop" : "192.168.1.1"})"));
}

TEST(ParseWindowsPingRtts, ReadsEnglishAndRussianReplies) {
  EXPECT_EQ(parseWindowsPingRtts(adapterFixture("ping_en.txt")), (std::vector<double>{12, 1, 1.5}));
  EXPECT_EQ(parseWindowsPingRtts(adapterFixture("ping_ru.txt")), (std::vector<double>{12, 14}));
  EXPECT_TRUE(parseWindowsPingRtts("").empty());
  // A timed-out line adds no value, not a zero, so there can be fewer values than pings sent.
  EXPECT_TRUE(parseWindowsPingRtts("Request timed out.\r\n").empty());
}

TEST(NslookupResolved, NeedsAnAnswerBlockWithAnAddress) {
  EXPECT_TRUE(nslookupResolved(adapterFixture("nslookup_resolved.txt")));
  EXPECT_TRUE(nslookupResolved(adapterFixture("nslookup_ipv6.txt")));
  EXPECT_FALSE(nslookupResolved(adapterFixture("nslookup_nxdomain.txt")));
  // This address belongs to the DNS server itself, so finding an address is not enough.
  EXPECT_FALSE(nslookupResolved("Server:  UnKnown\r\nAddress:  192.168.1.1\r\n"));
  EXPECT_FALSE(nslookupResolved(""));
}

}  // namespace
}  // namespace lanternwick
