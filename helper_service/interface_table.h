#pragma once

#include <cstdint>
#include <string>

namespace lanternwick {

// The adapter rows that the metric work reads and writes (IP Helper on Windows).
class InterfaceTable {
 public:
  static constexpr std::int32_t kIpv4 = 2;
  static constexpr std::int32_t kIpv6 = 23;

  struct Interface {
    std::uint64_t luid = 0;
    std::string alias;  // UTF-8
    std::uint32_t type = 0;
    bool hardware = false;
    bool up = false;
  };
  struct IpSettings {
    bool useAutomaticMetric = false;
    std::uint32_t metric = 0;
  };

  virtual ~InterfaceTable() = default;
  virtual bool interfaceByIndex(std::uint32_t index, Interface& out) = 0;
  virtual bool ipSettings(std::uint64_t luid, std::int32_t family, IpSettings& out) = 0;
  // Writes the family's row as read afresh with the automatic flag and, when not automatic, the
  // metric; IPv4 rows get a site prefix length of 0. Gives 0 or the Windows error code.
  virtual std::uint32_t writeIpSettings(std::uint64_t luid, std::int32_t family,
                                        const IpSettings& settings) = 0;
  virtual bool indexOfLuid(std::uint64_t luid, std::uint32_t& index) = 0;
};

// The Win32 table (IP Helper); on Linux the helper has no adapters to change.
class SystemInterfaceTable : public InterfaceTable {
 public:
  bool interfaceByIndex(std::uint32_t index, Interface& out) override;
  bool ipSettings(std::uint64_t luid, std::int32_t family, IpSettings& out) override;
  std::uint32_t writeIpSettings(std::uint64_t luid, std::int32_t family,
                                const IpSettings& settings) override;
  bool indexOfLuid(std::uint64_t luid, std::uint32_t& index) override;
};

}  // namespace lanternwick
