/*
 * Checks how the current network gets a stable identity. A PowerShell script prints one JSON
 * object; `parseWindows` takes the values from it, `windowsMediaType` picks the connection type,
 * `subnetOf` shortens the local address, and `fingerprintFrom` hashes the known parts. `identify`
 * runs the script through the command runner and answers the unknown identity whenever the command
 * or its output is of no use. The expected digests are fixed texts, so a change to the hashed
 * parts or their order makes these tests fail.
 */
#include "app/features/network_awareness/network_identity_service.h"

#include "app/platform/process_desktop_command_runner.h"
#include "fake_command_runner.h"
#include "support/fixture_file.h"
#include "support/run_task.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using T = NetworkInterfaceType;

std::string identityFixture(const char* name) {
  return test::readFixture(std::string(WINDOWS_FIXTURES) + "/" + name);
}

// Expected digests, computed independently: the first 16 hex digits of SHA-256 of the text.
constexpr const char* kEthernetNoMac = "db3c987cd97816e4";  // ethernet|gw:192.168.1.1|net:192.168.1
// The MAC address is hashed in the form PowerShell prints it, in upper case with dashes:
// 9C-53-22-AA-BB-CC.
constexpr const char* kWifiHome =
    "ca3d2a81306729c8";  // wifi|mac:9C-..-CC|gw:192.168.1.1|net:192.168.1
constexpr const char* kEthernetHome = "7e42ff658e3f176b";  // the same over ethernet
constexpr const char* kWifiHomeAsn = "12163dbec6aa62bb";   // wifi home + |asn:3320

// The order of the arguments is not the order in the hashed text. The call takes ASN, gateway,
// MAC, subnet and type, while the text runs type, MAC, gateway, subnet and ASN.
TEST(NetworkIdentityFingerprint, HashesTheKnownPartsInTheirFixedOrder) {
  const std::optional<std::string> none;
  EXPECT_EQ(
      NetworkIdentity::fingerprintFrom(std::nullopt, "192.168.1.1", none, "192.168.1", T::ethernet),
      kEthernetNoMac);
  EXPECT_EQ(NetworkIdentity::fingerprintFrom(std::nullopt, "192.168.1.1", "9C-53-22-AA-BB-CC",
                                             "192.168.1", T::wifi),
            kWifiHome);
  EXPECT_EQ(NetworkIdentity::fingerprintFrom(3320, "192.168.1.1", "9C-53-22-AA-BB-CC", "192.168.1",
                                             T::wifi),
            kWifiHomeAsn);
  // Empty texts count as absent; the type alone identifies nothing.
  EXPECT_EQ(
      NetworkIdentity::fingerprintFrom(std::nullopt, "192.168.1.1", "", "192.168.1", T::ethernet),
      kEthernetNoMac);
  // With nothing but a type the fingerprint is the empty string and not a hash of the word
  // "ethernet". Otherwise all unidentified Ethernet networks would look like one and the same.
  EXPECT_EQ(NetworkIdentity::fingerprintFrom(std::nullopt, "", "", "", T::ethernet), "");
  EXPECT_EQ(NetworkIdentity::fingerprintFrom(std::nullopt, none, none, none, T::wifi), "");
}

TEST(NetworkIdentityFingerprint, SubnetIsTheFirstThreePartsOfAFourPartAddress) {
  // Only the number of parts between the dots matters, not whether they are numbers: "a.b.c.d"
  // gives "a.b.c", and "192.168.1." passes because its fourth part is there but empty. Three or
  // five parts give nothing.
  const struct {
    std::optional<std::string> address;
    std::optional<std::string> subnet;
  } cases[] = {
      {"192.168.1.23", "192.168.1"},
      {"10.0.0", std::nullopt},
      {"fe80::1", std::nullopt},
      {std::nullopt, std::nullopt},
      {"a.b.c.d", "a.b.c"},
      {"1.2.3.4.5", std::nullopt},
      {"", std::nullopt},
      {"192.168.1.", "192.168.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetworkIdentity::subnetOf(c.address), c.subnet) << c.address.value_or("(none)");
  }
}

TEST(NetworkIdentityService, MediaTypeDecidesBeforeTheInterfaceName) {
  // The first two rows set the media type against a name that says the opposite, and the media
  // type wins. The rows with an empty media type show the name being used instead, in any letter
  // case. If neither fits a rule, the type is unknown.
  const struct {
    const char* media;
    const char* alias;
    T type;
  } cases[] = {
      {"Native 802.11", "Ethernet 2", T::wifi},
      {"802.3", "Wi-Fi", T::ethernet},
      {"Wireless WAN", "", T::cellular},  // not "wireless" = Wi-Fi: the WAN rule comes first
      {"WWAN", "", T::cellular},
      {"Cellular", "", T::cellular},
      {"Wireless LAN", "", T::wifi},
      {"Ethernet", "", T::ethernet},
      {"", "WiFi", T::wifi},
      {"", "Wireless Network Connection", T::wifi},
      {"", "ETHERNET", T::ethernet},
      {"", "Mobile broadband", T::cellular},
      {"", "Cellular 3", T::cellular},
      {"Unspecified", "Bluetooth Network Connection", T::unknown},
      {"", "", T::unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetworkIdentityService::windowsMediaType(c.media, c.alias), c.type)
        << c.media << " / " << c.alias;
  }
}

TEST(NetworkIdentityService, ParsesRecordedPowerShellOutput) {
  const auto wifi = NetworkIdentityService::parseWindows(
      identityFixture("network_identity_wifi.json"), std::nullopt);
  EXPECT_EQ(wifi.type, T::wifi);
  // The digest covers type, gateway MAC, gateway and subnet in one comparison, so a slip in
  // reading any of them shows up here even if the fields below look right.
  EXPECT_EQ(wifi.fingerprint, kWifiHome);
  EXPECT_EQ(wifi.interfaceName, "Wi-Fi");
  EXPECT_EQ(wifi.localAddress, "192.168.1.23");
  EXPECT_EQ(wifi.gateway, "192.168.1.1");
  EXPECT_TRUE(wifi.isKnown());

  // No neighbour entry for the gateway: the MAC element is left out.
  const auto ethernet = NetworkIdentityService::parseWindows(
      identityFixture("network_identity_ethernet.json"), std::nullopt);
  EXPECT_EQ(ethernet.type, T::ethernet);
  EXPECT_EQ(ethernet.fingerprint, kEthernetNoMac);

  const auto cellular = NetworkIdentityService::parseWindows(
      identityFixture("network_identity_cellular.json"), std::nullopt);
  EXPECT_EQ(cellular.type, T::cellular);
  EXPECT_EQ(cellular.fingerprint, "75447c81d2f7cff3");  // cellular|gw:10.64.0.1|net:10.64.12

  // The ASN is not part of the PowerShell output; the caller passes it in, and it changes the
  // fingerprint of the otherwise identical network.
  EXPECT_EQ(
      NetworkIdentityService::parseWindows(identityFixture("network_identity_wifi.json"), 3320)
          .fingerprint,
      kWifiHomeAsn);
}

TEST(NetworkIdentityService, AnInterfaceNameAloneIdentifiesNoNetwork) {
  // Without any part that can be hashed the whole identity falls back to unknown, the type
  // included, even though an interface name was printed.
  const auto identity = NetworkIdentityService::parseWindows(
      identityFixture("network_identity_alias_only.json"), std::nullopt);
  EXPECT_EQ(identity, NetworkIdentity::unknown());
  EXPECT_EQ(identity.type, T::unknown);
  EXPECT_FALSE(identity.isKnown());
}

TEST(NetworkIdentityService, TheSameRouterOverWifiAndEthernetIsTwoNetworks) {
  // Written by hand to match the Wi-Fi fixture in gateway, gateway MAC and subnet, so that the
  // type is the only part of the hashed text that differs. The leading `std::string` is needed
  // because two string literals cannot be joined with +.
  const auto ethernetText = std::string(R"({"InterfaceAlias":"Ethernet","MediaType":"802.3",)") +
                            R"("Gateway":"192.168.1.1","LocalAddress":"192.168.1.23",)" +
                            R"("GatewayMac":"9C-53-22-AA-BB-CC"})";
  const auto overEthernet = NetworkIdentityService::parseWindows(ethernetText, std::nullopt);
  const auto overWifi = NetworkIdentityService::parseWindows(
      identityFixture("network_identity_wifi.json"), std::nullopt);
  EXPECT_EQ(overEthernet.fingerprint, kEthernetHome);
  EXPECT_NE(overEthernet.fingerprint, overWifi.fingerprint);
}

TEST(NetworkIdentityService, ValuesAreReadAsPrintedNotDecoded) {
  const auto identity = NetworkIdentityService::parseWindows(
      identityFixture("network_identity_escaped_alias.json"), std::nullopt);
  EXPECT_EQ(identity.interfaceName, "Dave\\u0027s Wi-Fi");
  EXPECT_EQ(identity.type, T::wifi);  // from the name: the media type is empty
  // The interface name is not among the hashed parts, so the escape in it has no effect on the
  // fingerprint.
  EXPECT_EQ(identity.fingerprint,
            NetworkIdentity::fingerprintFrom(std::nullopt, "192.168.1.1", "9C-53-22-AA-BB-CC",
                                             "192.168.1", T::wifi));
}

TEST(NetworkIdentityService, NonIpv4LocalAddressesAddNoSubnet) {
  for (const char* address : {"fe80::1", "10.0.0"}) {
    // The empty GatewayMac has to count as absent, just like the subnet. What is left to hash is
    // ethernet|gw:192.168.1.1.
    const std::string text =
        std::string(
            R"({"InterfaceAlias":"Ethernet","MediaType":"802.3","Gateway":"192.168.1.1",)") +
        R"("LocalAddress":")" + address + R"(","GatewayMac":""})";
    const auto identity = NetworkIdentityService::parseWindows(text, std::nullopt);
    EXPECT_EQ(identity.fingerprint,
              NetworkIdentity::fingerprintFrom(std::nullopt, "192.168.1.1", std::nullopt,
                                               std::nullopt, T::ethernet))
        << address;
    // The address is still reported as it was printed; it only fails to yield a subnet.
    EXPECT_EQ(identity.localAddress, address);
  }
}

TEST(NetworkIdentity, JsonHasTheFiveKeysInOrderWithNullForAbsent) {
  const auto wifi = NetworkIdentityService::parseWindows(
      identityFixture("network_identity_wifi.json"), std::nullopt);
  // Comparing the dumped text fixes the order of the keys as well as their values. "type" stands
  // before "fingerprint", so the JSON type must keep the order of insertion and not sort its keys.
  EXPECT_EQ(wifi.toJson().dump(),
            R"({"type":"wifi","fingerprint":"ca3d2a81306729c8","interfaceName":"Wi-Fi",)"
            R"("localAddress":"192.168.1.23","gateway":"192.168.1.1"})");
  // Only the three optional values become null. The type is written as the word "unknown" and the
  // fingerprint as an empty string.
  EXPECT_EQ(NetworkIdentity::unknown().toJson().dump(),
            R"({"type":"unknown","fingerprint":"","interfaceName":null,"localAddress":null,)"
            R"("gateway":null})");
}

TEST(NetworkIdentityService, IdentifyRunsOneScriptWithATenSecondLimit) {
  test::FakeCommandRunner runner;
  runner.answer("powershell", 0, identityFixture("network_identity_wifi.json"));
  NetworkIdentityService service(runner);
  const auto identity = test::runTask(service.identify());
  EXPECT_EQ(identity.fingerprint, kWifiHome);
  ASSERT_EQ(runner.calls().size(), 1u);
  const auto& call = runner.calls()[0];
  EXPECT_EQ(call.executable, "powershell");
  ASSERT_EQ(call.arguments.size(), 4u);
  EXPECT_EQ(call.arguments[0], "-NoProfile");
  EXPECT_EQ(call.arguments[1], "-NonInteractive");
  EXPECT_EQ(call.arguments[2], "-Command");
  // Taken from the service and not repeated here, so the script can be edited without touching
  // this test, as long as it keeps to the two rules below.
  EXPECT_EQ(call.arguments[3], NetworkIdentityService::windowsScript());
  EXPECT_EQ(call.timeout, std::chrono::seconds(10));
  // The script reaches powershell.exe as one argument, whose own parsing drops double quotes.
  EXPECT_EQ(call.arguments[3].find('"'), std::string::npos);
  // The script has to stay on a single line. A # comment added to it would therefore swallow
  // everything after it.
  EXPECT_EQ(call.arguments[3].find('\n'), std::string::npos);
}

TEST(NetworkIdentityService, IdentifyNeverFails) {
  struct Case {
    const char* name;
    void (*script)(test::FakeCommandRunner&);
  };
  const Case cases[] = {
      {"missing powershell", [](test::FakeCommandRunner&) {}},
      {"time-out",
       [](test::FakeCommandRunner& r) {
         // The fake runner throws this inside its coroutine, so the error reaches the service at
         // the point where it awaits the command.
         r.fail("powershell", DesktopCommandTimeout("powershell", std::chrono::seconds(10)));
       }},
      {"non-zero exit",
       [](test::FakeCommandRunner& r) {
         // The output is complete and valid, but a non-zero exit code must be enough to discard
         // it.
         r.answer("powershell", 1, identityFixture("network_identity_wifi.json"));
       }},
      {"no connection profile: nothing printed",
       [](test::FakeCommandRunner& r) { r.answer("powershell", 0, "\r\n"); }},
      {"other error",
       [](test::FakeCommandRunner& r) { r.fail("powershell", std::runtime_error("boom")); }},
      {"garbage",
       [](test::FakeCommandRunner& r) { r.answer("powershell", 0, "Get-NetRoute : x"); }},
  };
  for (const auto& c : cases) {
    test::FakeCommandRunner runner;
    c.script(runner);
    NetworkIdentityService service(runner);
    EXPECT_EQ(test::runTask(service.identify()), NetworkIdentity::unknown()) << c.name;
  }
}

TEST(NetworkIdentityService, WithoutPowerShellTheRealRunnerGivesTheUnknownIdentity) {
  // Where PowerShell exists, the real runner would report the machine's own network, and no fixed
  // result could be expected.
  if (!QStandardPaths::findExecutable(QStringLiteral("powershell")).isEmpty()) {
    GTEST_SKIP() << "powershell is installed here";
  }
  NetworkIdentityService service(ProcessDesktopCommandRunner::shared());
  EXPECT_EQ(test::runTask(service.identify()), NetworkIdentity::unknown());
}

}  // namespace
}  // namespace lanternwick
