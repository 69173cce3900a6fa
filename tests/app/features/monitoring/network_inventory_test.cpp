/*
 * Follows one path from command output to what the user is told: neighbour-table text is parsed
 * into entries, a provider turns entries and optional Wi-Fi text into a snapshot, and snapshots
 * are merged with earlier records to yield events. The provider and facade tests replace real
 * commands with scripted replies, which must be queued before a snapshot or refresh runs. Parsing
 * and merging are called directly on text or hand-built snapshots. State carries over between
 * merges only through the records and network id that the caller passes back in.
 */
#include "app/features/monitoring/network_inventory.h"

#include "app/l10n/app_localizations_lookup.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// Binary mode keeps the fixture's line endings as stored, so the parsers see the same bytes on
// every platform. A file that can't be opened gives an empty string rather than an error, and
// shows up as a failed count in the calling test.
std::string inventoryFixture(const std::string& name) {
  std::ifstream in(std::string(WINDOWS_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::unique_ptr<AppLocalizations> englishStrings() {
  return lookupAppLocalizations(AppLocale{"en", "", ""});
}

TEST(NeighbourTable, KeepsDynamicDevicesOnlyInEnglishAndGerman) {
  const auto english = NeighbourTable::parseWindows(inventoryFixture("arp_a_en.txt"));
  // An assertion that stops the test here, because the lines below index up to entry 3.
  ASSERT_EQ(english.size(), 4u);
  EXPECT_EQ(english[0].address, "192.168.1.1");
  EXPECT_EQ(english[0].mac, "d8-07-4f-12-34-56");
  EXPECT_EQ(english[3].address, "172.22.0.5");  // the second interface's dynamic entry
  // German "dynamisch": a localised Windows lists the same devices.
  const auto german = NeighbourTable::parseWindows(inventoryFixture("arp_a_de.txt"));
  ASSERT_EQ(german.size(), 2u);
  EXPECT_EQ(german[1].mac, "7c-bb-8a-10-20-30");
  // The first pair is refused for its MAC, since 33-33 is the IPv6 multicast prefix. The second is
  // refused for its .255 address alone: the same MAC passes at 10.0.0.2.
  EXPECT_TRUE(NeighbourTable::isNotADevice("10.0.0.2", "33-33-00-00-00-01"));
  EXPECT_TRUE(NeighbourTable::isNotADevice("10.0.0.255", "00-11-22-33-44-55"));
  EXPECT_FALSE(NeighbourTable::isNotADevice("10.0.0.2", "00-11-22-33-44-55"));
}

TEST(MacVendors, VendorsKindsAndRandomisedAddresses) {
  // A recognised vendor doesn't settle the kind: this prefix names the vendor but leaves the kind
  // unknown, while the two below give both. Dashes and colons are both accepted as separators.
  EXPECT_EQ(MacVendors::vendorOf("a4-5e-60-12-34-56"), "Apple");
  EXPECT_EQ(MacVendors::kindOf("a4-5e-60-12-34-56"), NetworkDeviceKind::unknown);
  EXPECT_EQ(MacVendors::vendorOf("7c-bb-8a-01-02-03"), "Nintendo");
  EXPECT_EQ(MacVendors::kindOf("7c-bb-8a-01-02-03"), NetworkDeviceKind::gameConsole);
  EXPECT_EQ(MacVendors::vendorOf("00:1e:8f:01:02:03"), "Canon");
  EXPECT_EQ(MacVendors::kindOf("00:1e:8f:01:02:03"), NetworkDeviceKind::printer);
  // The first octets 02, 06, 0a and 0e all have bit 0x02 set, which marks a locally administered
  // address. In a4 (1010 0100) that bit is clear, so it counts as a manufacturer's address.
  for (const char* mac :
       {"02-11-22-33-44-55", "06-00-00-00-00-01", "0a-00-00-00-00-01", "0e-00-00-00-00-01"}) {
    EXPECT_TRUE(MacVendors::isRandomized(mac)) << mac;
  }
  EXPECT_FALSE(MacVendors::isRandomized("a4-5e-60-12-34-56"));
  EXPECT_EQ(MacVendors::kindFromHostName("Living-Room-TV"), NetworkDeviceKind::television);
  EXPECT_EQ(MacVendors::kindFromHostName("annas-iphone"), NetworkDeviceKind::phone);
  EXPECT_EQ(MacVendors::kindFromHostName(""), NetworkDeviceKind::unknown);
}

// Linux's table of the same network as the Windows fixture, with the entries that are no
// devices.
std::string linuxNeighbourFixture() {
  std::ifstream in(std::string(LINUX_FIXTURES) + "/ip_neigh_show.txt", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(NeighbourTable, LinuxKeepsOnlyLearnedEntriesWithALinkLayerAddress) {
  const auto entries = NeighbourTable::parseLinux(linuxNeighbourFixture());
  // The same devices that Windows' table of this network lists as dynamic.
  std::vector<std::string> addresses;
  for (const auto& e : entries) addresses.push_back(e.address);
  // Comparing whole vectors fixes the order as well as the members, and the checks on entry 0
  // below depend on that order.
  EXPECT_EQ(addresses, (std::vector<std::string>{"192.168.1.1", "192.168.1.20", "192.168.1.31",
                                                 "172.22.0.5"}));
  EXPECT_EQ(entries[0].mac, "d8:07:4f:12:34:56");
  EXPECT_EQ(MacVendors::vendorOf(entries[0].mac), "TP-Link");
  EXPECT_TRUE(NeighbourTable::parseLinux("").empty());
  // Each line has its own reason to be dropped: an IPv6 address despite a valid MAC, a line
  // without any fields, and an IPv4 address whose link-layer value isn't a MAC.
  EXPECT_TRUE(NeighbourTable::parseLinux("fe80::1 dev eth0 lladdr 00:11:22:33:44:55 STALE\n"
                                         "garbage\n10.0.0.1 dev eth0 lladdr nonsense STALE\n")
                  .empty());
}

TEST(PassiveNetworkProvider, EachSystemReadsItsOwnTableAndOneWithoutSaysSo) {
  const auto neigh = linuxNeighbourFixture();
  ManualClock clock(std::chrono::system_clock::now());
  {
    test::ScriptedCommandRunner runner;
    runner.then(test::ScriptedStep::answer(0, neigh));
    PassiveNetworkProvider provider(runner, clock, NeighbourSystem::linuxKernel);
    EXPECT_TRUE(provider.supported());
    const auto snapshot = test::runTask(provider.snapshot());
    // Exactly one command runs here, so the network id checked below can only come from the
    // neighbour table.
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].executable, "ip");
    EXPECT_EQ(runner.calls[0].arguments, (std::vector<std::string>{"-4", "neigh", "show"}));
    ASSERT_EQ(snapshot.devices.size(), 4u);
    EXPECT_EQ(snapshot.devices[0].kind, NetworkDeviceKind::router);
    EXPECT_NE(snapshot.context.networkId, "unknown");
  }
  {
    test::ScriptedCommandRunner runner;
    // No reply is queued, and the empty call list shows that an unsupported system gives an empty
    // snapshot without starting a command.
    PassiveNetworkProvider provider(runner, clock, NeighbourSystem::unsupported);
    EXPECT_FALSE(provider.supported());
    EXPECT_TRUE(test::runTask(provider.snapshot()).devices.empty());
    EXPECT_TRUE(runner.calls.empty());
  }
}

TEST(PassiveNetworkProvider, NetworkIdDevicesAndRandomisedMacs) {
  test::ScriptedCommandRunner runner;
  ManualClock clock(std::chrono::system_clock::now());
  PassiveNetworkProvider provider(runner, clock, NeighbourSystem::windows);
  const auto observed = DateTime::local(clock.now());
  // fromOutputs takes the text directly, so the runner records no calls until the snapshot at the
  // end of this test.
  const auto noWifi =
      provider.fromOutputs(std::nullopt, inventoryFixture("arp_a_en.txt"), observed);
  const auto sameBasis =
      provider.fromOutputs(std::nullopt, "  192.168.1.9  00-11-22-33-44-55  dynamic\n", observed);
  EXPECT_EQ(noWifi.context.networkId, sameBasis.context.networkId);  // basis 192.168.1
  EXPECT_EQ(noWifi.context.networkId.size(), 16u);
  ASSERT_EQ(noWifi.devices.size(), 4u);
  EXPECT_EQ(noWifi.devices[0].vendor, "TP-Link");
  EXPECT_EQ(noWifi.devices[0].kind, NetworkDeviceKind::router);
  EXPECT_FALSE(noWifi.devices[2].vendor.has_value());  // randomised
  const auto withWifi = provider.fromOutputs(inventoryFixture("netsh_wlan_interfaces_en.txt"),
                                             inventoryFixture("arp_a_en.txt"), observed);
  // The neighbour table is the same in both readings, so only the Wi-Fi text can have changed the
  // id.
  EXPECT_NE(withWifi.context.networkId, noWifi.context.networkId);
  EXPECT_EQ(withWifi.devices[0].id, noWifi.devices[0].id);  // same MAC, same id everywhere
  // With neither output there is nothing to derive an id from, and the literal word is returned
  // instead of a 16-character id.
  EXPECT_EQ(provider.fromOutputs(std::nullopt, std::nullopt, observed).context.networkId,
            "unknown");
  // The same network read from a German Windows: the SSID is the basis either way.
  const auto german = provider.fromOutputs(inventoryFixture("netsh_wlan_interfaces_de.txt"),
                                           inventoryFixture("arp_a_de.txt"), observed);
  ASSERT_TRUE(german.context.ssid.has_value());
  EXPECT_EQ(german.devices.size(), 2u);

  // Replies are used in call order: the Wi-Fi query comes first and finds no tool, yet the
  // neighbour table must still be read and its devices reported.
  runner.then(test::ScriptedStep::missingTool());
  runner.then(test::ScriptedStep::answer(0, inventoryFixture("arp_a_de.txt")));
  const auto read = test::runTask(provider.snapshot());
  EXPECT_EQ(read.devices.size(), 2u);
  EXPECT_EQ(runner.calls[0].arguments, (std::vector<std::string>{"wlan", "show", "interfaces"}));
  EXPECT_EQ(runner.calls[1].executable, "arp");
}

TEST(NetworkInventory, MissesOfflineReconnectAndLimits) {
  const auto strings = englishStrings();
  const auto start = DateTime::local(std::chrono::system_clock::now());
  auto snapshotAt = [&](int minute, std::vector<std::string> macs, std::string networkId = "net") {
    NetworkIntelligenceSnapshot s;
    s.context.networkId = networkId;
    s.observedAt = DateTime{start.instant + std::chrono::minutes(minute), false};
    int n = 1;
    for (const auto& mac : macs) {
      NetworkDevice d;
      d.id = mac;
      d.vendor = std::string("Apple");
      d.address = "192.168.1." + std::to_string(n++);
      d.firstSeen = d.lastSeen = s.observedAt;
      s.devices.push_back(d);
    }
    return s;
  };
  auto never = [](const std::string&) { return false; };
  // Empty records and no previous network id stand for the very first reading, so both devices
  // count as new.
  auto update =
      NetworkInventory::merge(never, {}, std::nullopt, snapshotAt(0, {"a", "b"}), *strings);
  ASSERT_EQ(update.events.size(), 2u);  // no network event on the first reading
  EXPECT_EQ(update.events[0].title, "New device on your network");
  EXPECT_EQ(update.events[0].detail, "Apple at 192.168.1.1");
  // Device b is missing from four readings in a row. It stays online for misses 1 and 2, goes
  // offline with one event at 3, and stays silent at 4, so the event marks the change and isn't
  // repeated. The count lives in the records, which is why each result is fed into the next merge.
  for (int i = 1; i <= 4; ++i) {
    update = NetworkInventory::merge(never, update.records, "net", snapshotAt(i, {"a"}), *strings);
    const auto& b = update.records.back();
    EXPECT_EQ(b.misses, i);
    EXPECT_EQ(b.device.online, i < 3);
    EXPECT_EQ(update.events.size(), i == 3 ? 1u : 0u);
    if (i == 3) {
      EXPECT_EQ(update.events[0].title, "Apple left the network");
    }
  }
  update = NetworkInventory::merge(never, update.records, "net", snapshotAt(5, {"a", "b"}, "other"),
                                   *strings);
  // Device a was never offline and adds no event. The network change is reported ahead of b's
  // return.
  ASSERT_EQ(update.events.size(), 2u);
  EXPECT_EQ(update.events[0].title, "Connected to a different network");
  EXPECT_EQ(update.events[1].title, "Apple reconnected");
  EXPECT_EQ(update.records[1].misses, 0);
  // Reconnecting clears the misses but keeps the original first-seen time; an empty snapshot at
  // minute 0 reproduces that time.
  EXPECT_EQ(update.records[1].device.firstSeen, snapshotAt(0, {}).observedAt);

  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) many.push_back("d" + std::to_string(i));
  update = NetworkInventory::merge(never, {}, std::nullopt, snapshotAt(0, many), *strings);
  // Of 300 distinct devices, 256 are kept, so 44 are left out.
  EXPECT_EQ(update.records.size(), 256u);
}

TEST(NetworkIntelligenceFacade, RecordsAnObservationAndKeeps512Events) {
  test::ScriptedCommandRunner runner;
  // The Wi-Fi query fails with exit code 1 and no text, and the refresh must still record the
  // device from the second reply.
  runner.then(test::ScriptedStep::answer(1, ""));
  runner.then(test::ScriptedStep::answer(0, "  10.0.0.7  00-11-22-33-44-55  dynamic\n"));
  ManualClock clock(std::chrono::system_clock::now());
  NetworkIntelligenceFacade facade(
      std::make_unique<PassiveNetworkProvider>(runner, clock, NeighbourSystem::windows),
      [] { return englishStrings(); });
  test::runTask(facade.refresh());
  // The first refresh leaves a single summary entry, with no separate new-device event beside it.
  ASSERT_EQ(facade.timeline().size(), 1u);
  EXPECT_EQ(facade.timeline()[0].title, "Network observation recorded");
  EXPECT_EQ(facade.timeline()[0].detail, "1 device observed.");
  // The observation plus 512 additions makes 513 entries. The oldest, at the front, is dropped,
  // which leaves "0" first.
  for (int i = 0; i < 512; ++i) facade.append({std::to_string(i), "t", std::nullopt});
  EXPECT_EQ(facade.timeline().size(), 512u);
  EXPECT_EQ(facade.timeline().front().id, "0");
}

}  // namespace
}  // namespace lanternwick
