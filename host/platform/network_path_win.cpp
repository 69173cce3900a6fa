// The connection kind from the IP forward table (Win32 only, no Qt).
#include "host/platform/network_path.h"

// The IP Helper headers need winsock2 and windows before them.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

namespace lanternwick {
namespace {

// GetIpInterfaceEntry is looked up at run time: a system without it (Wine, for one) still gets
// the connection kind, only without the interface metric.
using GetIpInterfaceEntryCall = NETIO_STATUS(WINAPI*)(PMIB_IPINTERFACE_ROW);

GetIpInterfaceEntryCall ipInterfaceEntryCall() {
  static const GetIpInterfaceEntryCall call = [] {
    HMODULE module = ::GetModuleHandleW(L"iphlpapi.dll");
    if (module == nullptr) return GetIpInterfaceEntryCall{nullptr};
    return reinterpret_cast<GetIpInterfaceEntryCall>(
        reinterpret_cast<void*>(::GetProcAddress(module, "GetIpInterfaceEntry")));
  }();
  return call;
}

RouteRow readRoute(const MIB_IPFORWARD_ROW2& route) {
  RouteRow row;
  row.prefixLength = route.DestinationPrefix.PrefixLength;
  row.loopback = route.Loopback != FALSE;
  row.routeMetric = route.Metric;
  // Only default routes need their interfaces read.
  if (row.prefixLength != 0 || row.loopback) return row;

  MIB_IF_ROW2 interfaceRow{};
  interfaceRow.InterfaceLuid = route.InterfaceLuid;
  if (::GetIfEntry2(&interfaceRow) == NO_ERROR) {
    row.interfaceReadable = true;
    row.interfaceUp = interfaceRow.OperStatus == IfOperStatusUp;
    row.interfaceType = interfaceRow.Type;
  }
  // A read needs only the family and the interface; default values (InitializeIpInterfaceEntry)
  // matter for writes.
  MIB_IPINTERFACE_ROW ipInterface{};
  ipInterface.Family = route.DestinationPrefix.Prefix.si_family;
  ipInterface.InterfaceLuid = route.InterfaceLuid;
  const auto getIpInterfaceEntry = ipInterfaceEntryCall();
  if (getIpInterfaceEntry == nullptr) {
    row.ipInterfaceReadable = true;  // no interface metric on this system: the route's alone
  } else if (getIpInterfaceEntry(&ipInterface) == NO_ERROR) {
    row.ipInterfaceReadable = true;
    row.interfaceMetric = ipInterface.Metric;
  }
  return row;
}

class WindowsNetworkPathReader final : public NetworkPathReader {
 public:
  std::optional<std::string> connectionKind() override {
    PMIB_IPFORWARD_TABLE2 table = nullptr;
    if (::GetIpForwardTable2(AF_UNSPEC, &table) != NO_ERROR || table == nullptr) {
      return std::nullopt;
    }
    std::vector<RouteRow> rows;
    rows.reserve(table->NumEntries);
    for (ULONG i = 0; i < table->NumEntries; ++i) rows.push_back(readRoute(table->Table[i]));
    ::FreeMibTable(table);
    return chooseConnectionKind(rows);
  }
};

}  // namespace

std::unique_ptr<NetworkPathReader> createNetworkPathReader() {
  return std::make_unique<WindowsNetworkPathReader>();
}

}  // namespace lanternwick
