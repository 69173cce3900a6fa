/*
 * Reads and changes adapter rows through IP Helper, keeping nothing between calls. A caller starts
 * from an interface index, gets the LUID from it and uses that LUID with an address family for the
 * IP settings. The reads give false on an error and leave the output untouched, while the write
 * passes on the Windows error code.
 */
#include "helper_service/interface_table.h"
#include "win32/utf16.h"

#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <string>

namespace lanternwick {
namespace {

// The row is set to its defaults first, because that call would wipe the family and LUID, which
// are the lookup key.
bool readRow(std::uint64_t luid, std::int32_t family, MIB_IPINTERFACE_ROW& row) {
  InitializeIpInterfaceEntry(&row);
  row.Family = static_cast<ADDRESS_FAMILY>(family);
  row.InterfaceLuid.Value = luid;
  return GetIpInterfaceEntry(&row) == NO_ERROR;
}

}  // namespace

bool SystemInterfaceTable::interfaceByIndex(std::uint32_t index, Interface& out) {
  MIB_IF_ROW2 row{};
  // The LUID stays 0 from the braces, so Windows looks the row up by index.
  row.InterfaceIndex = index;
  if (GetIfEntry2(&row) != NO_ERROR) return false;
  out.luid = row.InterfaceLuid.Value;
  out.alias = win32::wideToUtf8(row.Alias);
  out.type = row.Type;
  out.hardware = row.InterfaceAndOperStatusFlags.HardwareInterface != 0;
  out.up = row.OperStatus == IfOperStatusUp;
  return true;
}

bool SystemInterfaceTable::ipSettings(std::uint64_t luid, std::int32_t family, IpSettings& out) {
  MIB_IPINTERFACE_ROW row;
  if (!readRow(luid, family, row)) return false;
  out.useAutomaticMetric = row.UseAutomaticMetric != FALSE;
  out.metric = row.Metric;
  return true;
}

std::uint32_t SystemInterfaceTable::writeIpSettings(std::uint64_t luid, std::int32_t family,
                                                    const IpSettings& settings) {
  MIB_IPINTERFACE_ROW row;
  InitializeIpInterfaceEntry(&row);
  row.Family = static_cast<ADDRESS_FAMILY>(family);
  row.InterfaceLuid.Value = luid;
  // Set takes the whole row, so the current one is read first and the fields not changed here keep
  // their values. The read is done here and not through readRow, which would lose the error code.
  if (const DWORD read = GetIpInterfaceEntry(&row); read != NO_ERROR) return read;
  row.UseAutomaticMetric = settings.useAutomaticMetric ? TRUE : FALSE;
  if (!settings.useAutomaticMetric) row.Metric = settings.metric;
  // SetIpInterfaceEntry refuses an IPv4 row whose site prefix length is not 0.
  if (family == kIpv4) row.SitePrefixLength = 0;
  return SetIpInterfaceEntry(&row);
}

bool SystemInterfaceTable::indexOfLuid(std::uint64_t luid, std::uint32_t& index) {
  NET_LUID l;
  l.Value = luid;
  NET_IFINDEX i = 0;
  if (ConvertInterfaceLuidToIndex(&l, &i) != NO_ERROR) return false;
  index = i;
  return true;
}

}  // namespace lanternwick
