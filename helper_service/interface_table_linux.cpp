#include "helper_service/interface_table.h"

namespace lanternwick {

// Interface metrics are a Windows routing notion; the Linux console build reports no adapter.
bool SystemInterfaceTable::interfaceByIndex(std::uint32_t, Interface&) {
  return false;
}
bool SystemInterfaceTable::ipSettings(std::uint64_t, std::int32_t, IpSettings&) {
  return false;
}
std::uint32_t SystemInterfaceTable::writeIpSettings(std::uint64_t, std::int32_t,
                                                    const IpSettings&) {
  return 50;  // ERROR_NOT_SUPPORTED
}
bool SystemInterfaceTable::indexOfLuid(std::uint64_t, std::uint32_t&) {
  return false;
}

}  // namespace lanternwick
