/*
 * Turns the text of neighbour-table and Wi-Fi commands into a list of devices with hashed ids, and
 * folds such a list into a stored inventory with timeline events. A snapshot runs the commands for
 * its system, the parsers keep the entries that look like real devices, and the MAC address or
 * host name supplies vendor and kind. Merging keeps no state of its own: the caller passes the
 * earlier records and network id in, and must carry the returned records over to the next reading.
 * The facade only takes readings and logs each one in a bounded timeline in memory.
 */
#include "app/features/monitoring/network_inventory.h"

#include "app/core/text.h"
#include "app/features/network_awareness/wifi_context.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <regex>
#include <sstream>

namespace lanternwick {

namespace {

struct InventoryVendor {
  const char* vendor;
  NetworkDeviceKind kind;
  // These point at string literals, so nothing here owns or frees them.
  std::vector<const char*> prefixes;
};

// Built once, on the first call, and shared afterwards through the returned reference. Keys must
// be six upper-case hex digits without separators, because lookups cut them from normalize()
// output; "9c5a44" or "9C:5A:44" as a key would never be found.
const std::map<std::string, std::pair<std::string, NetworkDeviceKind>>& inventoryVendorTable() {
  using K = NetworkDeviceKind;
  static const auto table = [] {
    const std::vector<InventoryVendor> rows{
        {"ASUSTek", K::computer, {"3497F6"}},
        {"Compal", K::computer, {"9C5A44"}},
        {"Dell", K::computer, {"18DBF2", "F8BC12", "54BF64"}},
        {"Hewlett Packard", K::computer, {"B0227A", "3CA82A"}},
        {"Intel", K::computer, {"001B21", "8C164D"}},
        {"Microsoft Hyper-V", K::computer, {"00155D"}},
        {"Raspberry Pi", K::computer, {"B827EB", "DCA632", "E45F01"}},
        {"Microsoft", K::gameConsole, {"7CED8D", "3C8375"}},
        {"Nintendo", K::gameConsole, {"7CBB8A", "98B6E9", "0403D6"}},
        {"Sony", K::gameConsole, {"5C521E", "FC0FE6", "00041F"}},
        {"LG", K::television, {"D8B190", "CC2D8C"}},
        {"Roku", K::television, {"CC6DA0", "B0A737"}},
        {"Vizio", K::television, {"10771B"}},
        {"ASUS", K::router, {"000C43", "1C872C"}},
        {"Cisco", K::router, {"0018E7"}},
        {"D-Link", K::router, {"002401"}},
        {"Netgear", K::router, {"9C3DCF", "2C3033", "A0040B", "00095B"}},
        {"TP-Link", K::router, {"D8074F", "5C628B", "A42BB0"}},
        {"eero", K::accessPoint, {"F0B3EC", "3C8AE5"}},
        {"Ubiquiti", K::accessPoint, {"245A4C", "788A20", "FCECDA"}},
        {"Brother", K::printer, {"002673", "30055C"}},
        {"Dell", K::printer, {"00219B"}},
        {"Kyocera", K::printer, {"0017C8"}},
        // Canon's key had seven digits and could never match a six-digit lookup; this is one of
        // Canon's own prefixes.
        {"Canon", K::printer, {"001E8F"}},
        {"Amazon", K::smartHome, {"44650D", "FCA183", "68549D", "0C47C9"}},
        {"Espressif", K::smartHome, {"5CCF7F", "240AC4", "3C6105", "B4E62D"}},
        {"Philips Hue", K::smartHome, {"001788", "ECB5FA"}},
        {"Sonos", K::smartHome, {"000E58", "5CAAFD", "347E5C"}},
        {"Apple",
         K::unknown,
         {"3C0754", "A45E60", "F0989D", "8863DF", "040CCE", "AC87A3", "D02598", "9C207B"}},
        {"Google", K::unknown, {"3C5AB4", "F4F5D8", "1CF29A", "6466B3"}},
        {"Microsoft", K::unknown, {"000D3A"}},
        {"Samsung", K::unknown, {"F008F1", "5CF6DC", "8425DB", "C87E75"}},
    };
    std::map<std::string, std::pair<std::string, NetworkDeviceKind>> map;
    // One row becomes one map entry for each prefix. emplace() keeps the entry that is already
    // there, so a prefix listed twice stays with the earlier row.
    for (const auto& row : rows) {
      for (const char* prefix : row.prefixes)
        map.emplace(prefix, std::make_pair(row.vendor, row.kind));
    }
    return map;
  }();
  return table;
}

// Keeps the first 16 hex digits of the SHA-256, which is 64 bits. The same text gives the same id
// in every run, and merge() depends on that to recognise a device again.
std::string inventoryHash(const std::string& text) {
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex();
  return digest.left(16).toStdString();
}

bool inventoryIsDynamic(const std::string& type) {
  // "dynamic" as Windows prints it in English, and the same word of the other Windows
  // languages ("dynamisch", "dynamique", "dinámico", "dinamico", "dinâmico", "dinamik",
  // "динамический"); the static entries are never devices.
  const std::string lower = text::asciiLower(type);
  // Three letters are enough to cover all the spellings above. The last test compares the raw
  // UTF-8 bytes of the first three Cyrillic letters, so it needs the unlowered text in UTF-8.
  return lower.rfind("dyn", 0) == 0 || lower.rfind("din", 0) == 0 ||
         type.rfind("\xD0\xB4\xD0\xB8\xD0\xBD", 0) == 0;
}

// Picks the best name for an event title: the host name, then the vendor, then a generic text. An
// empty host name counts as missing.
std::string inventoryName(const NetworkDevice& device, const AppLocalizations& strings) {
  if (device.hostName && !device.hostName->empty()) return *device.hostName;
  if (device.vendor) return *device.vendor;
  return strings.intelUnrecognizedDevice();
}

}  // namespace

// The enum value is the index, so the names must stay in the order of NetworkDeviceKind, and a new
// kind needs its name at the same position.
std::string networkDeviceKindName(NetworkDeviceKind kind) {
  constexpr std::array<const char*, 10> names{"computer",   "phone",  "tablet",      "gameConsole",
                                              "television", "router", "accessPoint", "printer",
                                              "smartHome",  "unknown"};
  return names[static_cast<std::size_t>(kind)];
}

// Works line by line and keeps no link to the interface an entry was listed under, so a device
// reachable through two interfaces can come out twice; merge() drops the repeat.
std::vector<NeighbourEntry> NeighbourTable::parseWindows(const std::string& text) {
  static const std::regex header(R"(^Interface:\s*(\S+))");
  static const std::regex entry(
      R"(^\s*((?:\d{1,3}\.){3}\d{1,3})\s+([0-9a-fA-F]{2}(?:-[0-9a-fA-F]{2}){5})\s+(\S+))");
  std::vector<NeighbourEntry> entries;
  std::size_t start = 0;
  // When the last line has no newline, end becomes text.size() and start moves one past it, which
  // ends the loop. Empty text still takes one pass, with an empty line that matches nothing.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Splitting at the newline leaves the carriage return of a Windows line ending behind.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first != std::string::npos && std::regex_search(line.substr(first), header)) continue;
    std::smatch match;
    if (!std::regex_search(line, match, entry)) continue;
    if (!inventoryIsDynamic(match[3].str())) continue;
    if (isNotADevice(match[1].str(), match[2].str())) continue;
    entries.push_back({match[1].str(), match[2].str(), std::nullopt});
  }
  return entries;
}

// "192.168.1.23 dev wlan0 lladdr aa:bb:cc:dd:ee:ff STALE": an IPv4 address, a link-layer
// address and the state the kernel learned it in. Entries without a link-layer address
// (INCOMPLETE, FAILED) and PERMANENT or NOARP ones are no devices.
std::vector<NeighbourEntry> NeighbourTable::parseLinux(const std::string& text) {
  std::vector<NeighbourEntry> entries;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    if (fields.empty()) continue;
    // Static, so that the patterns are compiled once and not again for every line.
    static const std::regex ipv4(R"(^(?:\d{1,3}\.){3}\d{1,3}$)");
    static const std::regex mac(R"(^[0-9a-fA-F]{2}(?::[0-9a-fA-F]{2}){5}$)");
    if (!std::regex_match(fields.front(), ipv4)) continue;
    std::optional<std::string> lladdr;
    bool learned = false;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      // The bound check covers a line that ends in "lladdr" with no value after it.
      if (fields[i] == "lladdr" && i + 1 < fields.size()) lladdr = fields[i + 1];
      for (const char* state : {"REACHABLE", "STALE", "DELAY", "PROBE"}) {
        if (fields[i] == state) learned = true;
      }
    }
    if (!lladdr || !learned || !std::regex_match(*lladdr, mac)) continue;
    if (isNotADevice(fields.front(), *lladdr)) continue;
    entries.push_back({fields.front(), *lladdr, std::nullopt});
  }
  return entries;
}

// Compares the normalised MAC address, so the hyphens of Windows and the colons of Linux are
// judged alike. Anything that does not come to exactly 12 hex digits is rejected.
bool NeighbourTable::isNotADevice(const std::string& address, const std::string& mac) {
  const std::string normal = MacVendors::normalize(mac);
  if (normal.size() != 12) return true;
  if (normal == "FFFFFFFFFFFF" || normal == "000000000000") return true;
  // IPv4 multicast maps to MAC addresses beginning 01-00-5E and IPv6 multicast to 33-33. These
  // name groups, not machines.
  if (normal.rfind("01005E", 0) == 0 || normal.rfind("3333", 0) == 0) return true;
  // The subnet mask is not part of the input, so every address ending in ".255" counts as a
  // broadcast address, whatever the size of the subnet.
  if (address.size() >= 4 && address.compare(address.size() - 4, 4, ".255") == 0) return true;
  if (address.rfind("224.", 0) == 0 || address.rfind("239.", 0) == 0) return true;
  return address == "255.255.255.255";
}

// Drops everything but hex digits and raises them to upper case: "9c-5a-44-01-02-03" and
// "9c:5a:44:01:02:03" both become "9C5A44010203". The length is not checked, so callers must do
// that before they cut out a part.
std::string MacVendors::normalize(const std::string& mac) {
  std::string out;
  for (const char c : mac) {
    // The cast matters because std::isxdigit is undefined for negative values, which a plain char
    // can hold.
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

std::optional<std::string> MacVendors::vendorOf(const std::string& mac) {
  const std::string normal = normalize(mac);
  if (normal.size() < 6) return std::nullopt;
  const auto found = inventoryVendorTable().find(normal.substr(0, 6));
  if (found == inventoryVendorTable().end()) return std::nullopt;
  return found->second.first;
}

// Unknown has two meanings here: the prefix is not in the table, or its vendor makes many kinds of
// device. "3C0754" gives unknown although vendorOf() answers "Apple", and fromOutputs() then tries
// the host name.
NetworkDeviceKind MacVendors::kindOf(const std::string& mac) {
  const std::string normal = normalize(mac);
  if (normal.size() < 6) return NetworkDeviceKind::unknown;
  const auto found = inventoryVendorTable().find(normal.substr(0, 6));
  return found == inventoryVendorTable().end() ? NetworkDeviceKind::unknown : found->second.second;
}

// Tests the locally administered bit of the first byte, which addresses made up by the device
// itself carry. "DA" is 1101 1010, so the bit is set; "B8" is 1011 1000, so it is not. The length
// check also keeps std::stoi from throwing on an empty string.
bool MacVendors::isRandomized(const std::string& mac) {
  const std::string normal = normalize(mac);
  if (normal.size() < 2) return false;
  return (std::stoi(normal.substr(0, 2), nullptr, 16) & 0x02) != 0;
}

NetworkDeviceKind MacVendors::kindFromHostName(const std::optional<std::string>& hostName) {
  if (!hostName || hostName->empty()) return NetworkDeviceKind::unknown;
  using K = NetworkDeviceKind;
  // Rows are tried from top to bottom and the first word found anywhere in the name wins, so the
  // order is part of the result: "galaxy-tablet" is a phone, because "galaxy" comes before
  // "tablet". Words must be lower case, as the host name is lowered before the search.
  static const std::vector<std::pair<K, std::vector<const char*>>> keywords{
      {K::phone, {"iphone", "android", "pixel", "galaxy", "oneplus"}},
      {K::tablet, {"ipad", "tablet", "kindle"}},
      {K::computer, {"macbook", "imac", "desktop", "laptop", "pc", "thinkpad"}},
      {K::gameConsole, {"playstation", "ps4", "ps5", "xbox", "switch", "steamdeck"}},
      {K::television, {"tv", "roku", "firestick", "chromecast", "appletv", "shield"}},
      {K::printer, {"printer", "officejet", "envy", "laserjet", "brother"}},
      {K::router, {"router", "gateway", "modem", "eero", "orbi", "unifi"}},
      {K::smartHome, {"echo", "nest", "hue", "sonos", "thermostat", "camera", "plug"}},
  };
  const std::string lower = text::asciiLower(*hostName);
  for (const auto& [kind, words] : keywords) {
    for (const char* word : words) {
      if (lower.find(word) != std::string::npos) return kind;
    }
  }
  return K::unknown;
}

std::string NetworkInventory::describe(const NetworkDevice& device,
                                       const AppLocalizations& strings) {
  const std::string at = strings.intelAtAddress(device.address);
  return device.vendor ? *device.vendor + " " + at : at;
}

// Goes through the reading first, for new and returning devices, and then through the earlier
// records it did not contain. The returned records are the whole new inventory, not a set of
// changes. Events come out as network change, arrivals, then departures.
InventoryUpdate NetworkInventory::merge(
    const std::function<bool(const std::string&)>& /*isTrusted*/,
    const std::vector<InventoryRecord>& previousRecords,
    const std::optional<std::string>& previousNetworkId,
    const NetworkIntelligenceSnapshot& snapshot, const AppLocalizations& strings) {
  InventoryUpdate update;
  // Holds pointers into previousRecords, which stays unchanged for the whole call. If an id occurs
  // twice, the first record is used.
  std::map<std::string, const InventoryRecord*> previous;
  for (const auto& record : previousRecords) previous.emplace(record.device.id, &record);
  // Part of every event id, so the same device can leave or return in several readings without its
  // ids colliding.
  const std::string micros = std::to_string(snapshot.observedAt.instant.time_since_epoch().count());
  // Without an earlier network id this is the first reading, and there is no change to report.
  if (previousNetworkId && *previousNetworkId != snapshot.context.networkId) {
    NetworkTimelineEvent event{"network-" + snapshot.context.networkId + "-" + micros,
                               strings.intelNetworkChangedTitle(), std::nullopt};
    if (snapshot.context.ssid) event.detail = strings.intelNowOnNetwork(*snapshot.context.ssid);
    update.events.push_back(std::move(event));
  }
  std::map<std::string, bool> seen;
  for (const auto& device : snapshot.devices) {
    if (seen.count(device.id) != 0) continue;  // the same device through two interfaces
    seen[device.id] = true;
    const auto known = previous.find(device.id);
    if (known == previous.end()) {
      update.records.push_back({device, 0});
      update.events.push_back({"first-" + device.id + "-" + micros, strings.intelNewDeviceTitle(),
                               describe(device, strings)});
      continue;
    }
    const NetworkDevice& before = known->second->device;
    // Starts from the new reading, so address and kind are the current ones. Only the first
    // sighting always comes from the old record; host name and vendor are taken from it when the
    // reading lacks them.
    NetworkDevice merged = device;
    merged.firstSeen = before.firstSeen;
    merged.lastSeen = snapshot.observedAt;
    merged.online = true;
    if (!merged.hostName) merged.hostName = before.hostName;
    if (!merged.vendor) merged.vendor = before.vendor;
    update.records.push_back({merged, 0});
    // Asks the old record, since merged is already marked online. A device that left stays in the
    // inventory as offline, which is why it returns with this event and not as a new device.
    if (!before.online) {
      update.events.push_back(
          {"appear-" + device.id + "-" + micros,
           strings.intelDeviceReconnected(inventoryName(before, strings), device.id,
                                          snapshot.observedAt.instant.time_since_epoch().count()),
           std::nullopt});
    }
  }
  std::vector<NetworkTimelineEvent> leaves;
  for (const auto& record : previousRecords) {
    if (seen.count(record.device.id) != 0) continue;
    InventoryRecord next = record;
    // A single missing reading proves little, as neighbour entries expire. From 0, the count goes
    // 1, 2, 3, and the third miss in a row turns the device offline. Later misses still count, but
    // the record is no longer online then, so the departure is reported once.
    ++next.misses;
    if (record.device.online && next.misses >= kOfflineAfterMisses) {
      next.device.online = false;
      leaves.push_back(
          {"gone-" + record.device.id + "-" + micros,
           strings.intelDeviceLeft(inventoryName(record.device, strings), record.device.id),
           std::nullopt});
    }
    update.records.push_back(std::move(next));
  }
  update.events.insert(update.events.end(), leaves.begin(), leaves.end());
  // Most recently seen first, so the cut below removes the devices that have been away longest.
  // Sorting after the cut would drop records by their position instead.
  std::stable_sort(update.records.begin(), update.records.end(),
                   [](const InventoryRecord& a, const InventoryRecord& b) {
                     return b.device.lastSeen < a.device.lastSeen;
                   });
  // A device cut here is forgotten, and if it shows up later it is reported as new.
  if (update.records.size() > kMaxRecords) update.records.resize(kMaxRecords);
  return update;
}

// Keeps references to the runner and the clock, so both must outlive the provider.
PassiveNetworkProvider::PassiveNetworkProvider(DesktopCommandRunner& runner, const Clock& clock,
                                               NeighbourSystem system, std::string prefix)
    : runner_(runner), clock_(clock), system_(system), prefix_(std::move(prefix)) {}

// Works on text alone and runs nothing. A missing output counts as no data, not as an error.
// arpOutput holds the text of either "arp" or "ip neigh", and system_ decides which parser reads
// it.
NetworkIntelligenceSnapshot PassiveNetworkProvider::fromOutputs(
    const std::optional<std::string>& netshOutput, const std::optional<std::string>& arpOutput,
    const DateTime& observedAt) const {
  NetworkIntelligenceSnapshot snapshot;
  snapshot.observedAt = observedAt;
  std::optional<std::string> ssid;
  if (netshOutput) ssid = WifiContext::parseWindows(*netshOutput).ssid;
  std::vector<NeighbourEntry> neighbours;
  if (arpOutput) {
    neighbours = system_ == NeighbourSystem::linuxKernel ? NeighbourTable::parseLinux(*arpOutput)
                                                         : NeighbourTable::parseWindows(*arpOutput);
  }
  std::optional<std::string> basis = ssid;
  if (!basis && !neighbours.empty()) {
    const std::string& address = neighbours.front().address;
    basis = address.substr(0, address.rfind('.'));
  }
  // The "|network|" part keeps network ids apart from device ids, which hash the same prefix.
  // Changing the prefix changes every id, and stored records would no longer match.
  snapshot.context.networkId = basis ? inventoryHash(prefix_ + "|network|" + *basis) : "unknown";
  snapshot.context.ssid = ssid;
  for (const auto& entry : neighbours) {
    NetworkDevice device;
    // Hashes the normalised form, so the way a system writes the MAC address does not affect the
    // id. A device that changes its address gets a new id.
    device.id = inventoryHash(prefix_ + "|" + MacVendors::normalize(entry.mac));
    // A self-assigned address carries no manufacturer prefix, so a table hit would be chance. Only
    // the host name is used and the vendor stays empty.
    if (MacVendors::isRandomized(entry.mac)) {
      device.kind = MacVendors::kindFromHostName(entry.hostName);
    } else {
      device.kind = MacVendors::kindOf(entry.mac);
      if (device.kind == NetworkDeviceKind::unknown) {
        device.kind = MacVendors::kindFromHostName(entry.hostName);
      }
      device.vendor = MacVendors::vendorOf(entry.mac);
    }
    // Every device starts as first seen now; merge() puts the earlier time back for known ones.
    device.firstSeen = device.lastSeen = observedAt;
    device.hostName = entry.hostName;
    device.address = entry.address;
    snapshot.devices.push_back(std::move(device));
  }
  return snapshot;
}

QCoro::Task<NetworkIntelligenceSnapshot> PassiveNetworkProvider::snapshot() {
  // Taken once before the commands run, so all devices of a reading share one time however long
  // the commands take.
  const DateTime observedAt = DateTime::local(clock_.now());
  // Turns a non-zero exit code or an exception into an empty result, so a failed Wi-Fi query does
  // not cost the neighbour list. The parameters are taken by value because they must live in the
  // coroutine's frame while it is suspended.
  auto output = [this](std::string executable,
                       std::vector<std::string> args) -> QCoro::Task<std::optional<std::string>> {
    try {
      auto run = runner_.run(std::move(executable), std::move(args), std::chrono::seconds(10));
      const DesktopCommandResult result = co_await std::move(run);
      if (result.exitCode != 0) co_return std::nullopt;
      co_return result.stdoutText;
    } catch (...) {
      co_return std::nullopt;
    }
  };
  switch (system_) {
    case NeighbourSystem::windows: {
      auto netshRun = output("netsh", {"wlan", "show", "interfaces"});
      const auto netsh = co_await std::move(netshRun);
      auto arpRun = output("arp", {"-a"});
      const auto arp = co_await std::move(arpRun);
      co_return fromOutputs(netsh, arp, observedAt);
    }
    case NeighbourSystem::linuxKernel: {
      auto neighRun = output("ip", {"-4", "neigh", "show"});
      const auto neigh = co_await std::move(neighRun);
      co_return fromOutputs(std::nullopt, neigh, observedAt);
    }
    case NeighbourSystem::unsupported:
      break;
  }
  // A platform without a neighbour table says so, so the device card can tell it from an empty
  // network.
  NetworkIntelligenceSnapshot none = fromOutputs(std::nullopt, std::nullopt, observedAt);
  // Replaces the "unknown" set by fromOutputs(), which stands for a reading that had nothing to
  // identify the network by.
  none.context.networkId = "unsupported";
  co_return none;
}

NetworkIntelligenceFacade::NetworkIntelligenceFacade(
    std::unique_ptr<PassiveNetworkProvider> provider,
    std::function<std::unique_ptr<AppLocalizations>()> strings)
    : provider_(std::move(provider)), strings_(std::move(strings)) {}

// Drops from the front, so the oldest events go first and the order of arrival is kept.
void NetworkIntelligenceFacade::append(NetworkTimelineEvent event) {
  timeline_.push_back(std::move(event));
  while (timeline_.size() > kMaxEvents) timeline_.erase(timeline_.begin());
}

// Records that a reading took place and how many devices it had. It does not merge anything, so
// the caller has to pass the returned snapshot to merge() to update an inventory.
QCoro::Task<NetworkIntelligenceSnapshot> NetworkIntelligenceFacade::refresh() {
  auto read = provider_->snapshot();
  NetworkIntelligenceSnapshot snapshot = co_await std::move(read);
  // Fetched anew on each refresh, so the texts come from whatever the function returns at that
  // time. The result is dereferenced without a check and must not be null.
  const auto strings = strings_();
  append({"observation-" + std::to_string(snapshot.observedAt.instant.time_since_epoch().count()),
          strings->intelObservationTitle(),
          strings->intelDevicesObserved(static_cast<std::int64_t>(snapshot.devices.size()))});
  co_return snapshot;
}

}  // namespace lanternwick
