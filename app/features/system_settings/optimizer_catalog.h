#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// How a catalogue entry is read and written on Windows.
enum class OptimizerKind {
  registryDword,     // one registry DWORD value
  nagle,             // two values per network interface
  readOnly,          // detect only
  enumeratedGlobal,  // a global setting with a fixed set of values
  adapterProperty,   // an advanced property of the network adapter
  adapterPower,      // the adapter's "allow the computer to turn off this device" flag
};

// One Windows network setting the application can read and (except the read-only one) change.
struct OptimizerOperation {
  std::string id;
  OptimizerKind kind = OptimizerKind::readOnly;
  // The value the apply step writes, and the value Windows has untouched ("MISSING" when it has
  // none); both none for the read-only entry.
  std::optional<std::string> recommendedValue;
  std::optional<std::string> windowsDefault;
  // PowerShell whose trimmed output is the value; only used for an entry without a local
  // operation.
  std::string detectCommand;
  // registryDword
  std::string registryPath;
  std::string valueName;
  // adapterProperty
  std::string displayName;
  // adapterProperty and enumeratedGlobal: the values a write may use (none: any safe text).
  std::optional<std::vector<std::string>> allowedValues;
};

// The fifteen entries, in their fixed order.
const std::vector<OptimizerOperation>& optimizerCatalog();
// The entry with that id, or null.
const OptimizerOperation* optimizerOperationById(std::string_view id);

inline constexpr std::string_view kMissingValue = "MISSING";

}  // namespace lanternwick
