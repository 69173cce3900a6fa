/*
 * Holds the fixed table of Windows network settings and the lookup by id. Two small helpers fill
 * in the fields that each kind of entry needs, and the table is built once, on first use. The id
 * index stores pointers into that table instead of copies, so both live until the program ends and
 * neither is changed after it is built. The undo and Boost code compares detected values with the
 * recommended ones kept here.
 */
#include "app/features/system_settings/optimizer_catalog.h"

#include <map>

namespace lanternwick {

namespace {

// For entries found by registry path and value name. Both values are text even though the registry
// holds a DWORD, so they can be compared with detected text.
OptimizerOperation catalogueRegistry(std::string id, std::string recommended,
                                     std::string windowsDefault, std::string path,
                                     std::string name) {
  OptimizerOperation op;
  op.id = std::move(id);
  op.kind = OptimizerKind::registryDword;
  op.recommendedValue = std::move(recommended);
  op.windowsDefault = std::move(windowsDefault);
  op.registryPath = std::move(path);
  op.valueName = std::move(name);
  return op;
}

// For the kinds that need no registry path. Leaving out allowed means the entry lists no permitted
// values, which is different from an empty list.
OptimizerOperation catalogueEntry(std::string id, OptimizerKind kind, std::string recommended,
                                  std::string windowsDefault,
                                  std::optional<std::vector<std::string>> allowed = {},
                                  std::string displayName = {}) {
  OptimizerOperation op;
  op.id = std::move(id);
  op.kind = kind;
  op.recommendedValue = std::move(recommended);
  op.windowsDefault = std::move(windowsDefault);
  op.allowedValues = std::move(allowed);
  op.displayName = std::move(displayName);
  return op;
}

// The order of the push_back calls is the order callers see, so a new entry's position matters.
std::vector<OptimizerOperation> buildOptimizerCatalog() {
  std::vector<OptimizerOperation> list;
  list.push_back(catalogueRegistry("win-game-mode", "1", "1", R"(HKCU:\Software\Microsoft\GameBar)",
                                   "AutoGameModeEnabled"));
  // The default here is the "MISSING" marker, not a number: on an untouched system the value does
  // not exist.
  list.push_back(catalogueRegistry(
      "win-delivery-opt", "0", "MISSING",
      R"(HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\DeliveryOptimization\Config)",
      "DODownloadMode"));
  list.push_back(catalogueEntry("win-registry-nagle", OptimizerKind::nagle, "1", "MISSING"));
  // Built by hand because the helpers always set a recommended value and a default. Leaving both
  // unset is what makes isAlreadySet() answer false for this entry.
  OptimizerOperation metered;
  metered.id = "win-metered";
  metered.kind = OptimizerKind::readOnly;
  // Prints the same "MISSING" marker when the value is absent, so absence arrives as ordinary text
  // and not as empty output.
  metered.detectCommand =
      R"ps($v=(Get-ItemProperty -Path 'HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion\NetworkList\DefaultMediaCost' -Name Ethernet -ErrorAction SilentlyContinue).Ethernet;if($null -eq $v){'MISSING'}else{$v})ps";
  list.push_back(std::move(metered));
  list.push_back(catalogueEntry("win-tcp-autotuning", OptimizerKind::enumeratedGlobal, "Normal",
                                "Normal",
                                std::vector<std::string>{"Disabled", "HighlyRestricted",
                                                         "Restricted", "Normal", "Experimental"}));
  list.push_back(catalogueEntry("win-rss", OptimizerKind::enumeratedGlobal, "Enabled", "Enabled",
                                std::vector<std::string>{"Enabled", "Disabled"}));
  // The recommended value and the default differ here, and both must appear in the allowed list
  // with the same spelling.
  list.push_back(
      catalogueEntry("win-congestion-control", OptimizerKind::enumeratedGlobal, "BBR2", "CUBIC",
                     std::vector<std::string>{"CUBIC", "BBR2", "NewReno", "CTCP", "DCTCP"}));
  list.push_back(catalogueEntry(
      "win-loopback-large-mtu", OptimizerKind::enumeratedGlobal, "Disabled", "Enabled",
      std::vector<std::string>{"Enabled", "Disabled", "IPv4Only", "IPv6Only"}));
  list.push_back(catalogueEntry("win-power-plan-wireless", OptimizerKind::enumeratedGlobal, "0",
                                "1", std::vector<std::string>{"0", "1", "2", "3"}));
  // Shared by the three adapter entries below that can only be switched on or off.
  const std::vector<std::string> onOff{"Enabled", "Disabled"};
  list.push_back(catalogueEntry("win-interrupt-moderation", OptimizerKind::adapterProperty,
                                "Disabled", "Enabled", onOff, "Interrupt Moderation"));
  list.push_back(catalogueEntry("win-flow-control", OptimizerKind::adapterProperty,
                                "Rx & Tx Enabled", "Rx & Tx Enabled",
                                std::vector<std::string>{"Disabled", "Rx Enabled", "Tx Enabled",
                                                         "Rx & Tx Enabled", "Auto Negotiation"},
                                "Flow Control"));
  // Takes a number, so no fixed list is given.
  list.push_back(catalogueEntry("win-receive-buffers", OptimizerKind::adapterProperty, "256", "512",
                                std::nullopt, "Receive Buffers"));
  list.push_back(catalogueEntry("win-lso", OptimizerKind::adapterProperty, "Enabled", "Enabled",
                                onOff, "Large Send Offload V2 (IPv4)"));
  list.push_back(catalogueEntry("win-eee", OptimizerKind::adapterProperty, "Disabled", "Enabled",
                                onOff, "Energy-Efficient Ethernet"));
  list.push_back(
      catalogueEntry("win-nic-power-off", OptimizerKind::adapterPower, "Disabled", "Enabled"));
  return list;
}

}  // namespace

const std::vector<OptimizerOperation>& optimizerCatalog() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static const std::vector<OptimizerOperation> catalogue = buildOptimizerCatalog();
  return catalogue;
}

// The index is built from optimizerCatalog() on the first call, and its pointers stay valid
// because that vector is never altered. std::less<> lets a string_view be looked up without making
// a std::string. An unknown id gives null, which callers must check.
const OptimizerOperation* optimizerOperationById(std::string_view id) {
  static const std::map<std::string, const OptimizerOperation*, std::less<>> byId = [] {
    std::map<std::string, const OptimizerOperation*, std::less<>> map;
    // emplace keeps the first entry if an id were repeated, so a later duplicate could not be
    // found by id.
    for (const auto& op : optimizerCatalog()) map.emplace(op.id, &op);
    return map;
  }();
  const auto it = byId.find(id);
  return it == byId.end() ? nullptr : it->second;
}

}  // namespace lanternwick
