#pragma once

#include "app/core/clock.h"
#include "app/core/date_time.h"
#include "app/l10n/generated/app_localizations.h"
#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

struct NeighbourEntry {
  std::string address;
  std::string mac;
  std::optional<std::string> hostName;
};

enum class NetworkDeviceKind {
  computer,
  phone,
  tablet,
  gameConsole,
  television,
  router,
  accessPoint,
  printer,
  smartHome,
  unknown
};
std::string networkDeviceKindName(NetworkDeviceKind kind);

// Parses the neighbour table: Windows' "arp -a" (English and localised) and Linux's
// "ip -4 neigh show". Only entries the system learned (dynamic, not static or permanent) with a
// link-layer address are devices.
struct NeighbourTable {
  static std::vector<NeighbourEntry> parseWindows(const std::string& text);
  static std::vector<NeighbourEntry> parseLinux(const std::string& text);
  static bool isNotADevice(const std::string& address, const std::string& mac);
};

// Vendor and kind by the first six hex digits of a MAC address.
struct MacVendors {
  static std::string normalize(const std::string& mac);
  static std::optional<std::string> vendorOf(const std::string& mac);
  static NetworkDeviceKind kindOf(const std::string& mac);
  static bool isRandomized(const std::string& mac);
  static NetworkDeviceKind kindFromHostName(const std::optional<std::string>& hostName);
};

struct NetworkDevice {
  std::string id;
  NetworkDeviceKind kind = NetworkDeviceKind::unknown;
  bool online = true;
  DateTime firstSeen;
  DateTime lastSeen;
  std::optional<std::string> hostName;
  std::optional<std::string> vendor;
  std::string address;
};

struct NetworkContext {
  std::string networkId = "unknown";
  std::optional<std::string> ssid;
};

struct NetworkIntelligenceSnapshot {
  NetworkContext context;
  std::vector<NetworkDevice> devices;
  DateTime observedAt;
};

struct InventoryRecord {
  NetworkDevice device;
  int misses = 0;
};

struct NetworkTimelineEvent {
  std::string id;
  std::string title;
  std::optional<std::string> detail;
};

struct InventoryUpdate {
  std::vector<InventoryRecord> records;
  std::vector<NetworkTimelineEvent> events;
};

// Folds a reading into the inventory: new devices, devices that come back, devices that left.
class NetworkInventory {
 public:
  static constexpr int kOfflineAfterMisses = 3;
  static constexpr std::size_t kMaxRecords = 256;
  static InventoryUpdate merge(const std::function<bool(const std::string&)>& isTrusted,
                               const std::vector<InventoryRecord>& previousRecords,
                               const std::optional<std::string>& previousNetworkId,
                               const NetworkIntelligenceSnapshot& snapshot,
                               const AppLocalizations& strings);
  static std::string describe(const NetworkDevice& device, const AppLocalizations& strings);
};

// Where the neighbour table is read: Windows (netsh for the Wi-Fi name, arp), Linux (iproute2),
// or a system without a reader, where the inventory is unavailable.
enum class NeighbourSystem { windows, linuxKernel, unsupported };

// One reading of the neighbour table and the Wi-Fi status, without probing anything.
class PassiveNetworkProvider {
 public:
  PassiveNetworkProvider(DesktopCommandRunner& runner, const Clock& clock, NeighbourSystem system,
                         std::string prefix = "");
  // Whether this system's neighbour table can be read at all: without it there is no
  // inventory, which is not the same as finding no device.
  bool supported() const { return system_ != NeighbourSystem::unsupported; }
  QCoro::Task<NetworkIntelligenceSnapshot> snapshot();
  NetworkIntelligenceSnapshot fromOutputs(const std::optional<std::string>& netshOutput,
                                          const std::optional<std::string>& arpOutput,
                                          const DateTime& observedAt) const;

 private:
  DesktopCommandRunner& runner_;
  const Clock& clock_;
  NeighbourSystem system_;
  std::string prefix_;
};

// The timeline of observations (memory only, the newest 512), and the refresh that records one.
class NetworkIntelligenceFacade {
 public:
  static constexpr std::size_t kMaxEvents = 512;
  NetworkIntelligenceFacade(std::unique_ptr<PassiveNetworkProvider> provider,
                            std::function<std::unique_ptr<AppLocalizations>()> strings);
  virtual ~NetworkIntelligenceFacade() = default;
  virtual QCoro::Task<NetworkIntelligenceSnapshot> refresh();
  bool supported() const { return provider_->supported(); }
  void append(NetworkTimelineEvent event);
  const std::vector<NetworkTimelineEvent>& timeline() const { return timeline_; }

 private:
  std::unique_ptr<PassiveNetworkProvider> provider_;
  std::function<std::unique_ptr<AppLocalizations>()> strings_;
  std::vector<NetworkTimelineEvent> timeline_;
};

}  // namespace lanternwick
