#pragma once

#include "app/features/monitoring/network_inventory.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace lanternwick {

class AppLocalizations;

// What the Investigate section's devices card shows of the passive device inventory.
struct DevicesCardInputs {
  std::vector<NetworkDevice> devices;  // the inventory, in its order
  bool refreshing = false;
  // None before the first read; then whether this platform can list the network's devices.
  std::optional<bool> supported;
  // Reads the neighbour table again; none while a read runs.
  std::function<void()> refresh;
};

// "Devices on your network": the first eight devices of the inventory, each with an icon of its
// kind, its name and its address, read passively from the neighbour table.
QWidget* buildDevicesCard(const AppLocalizations& strings, DevicesCardInputs inputs);

// The name a device row shows: its host name, else its vendor, else "Unknown device".
std::string deviceRowName(const AppLocalizations& strings, const NetworkDevice& device);

}  // namespace lanternwick
