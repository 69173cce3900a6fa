// Linux counterpart of the forward-table reading: default routes from /proc/net/route and
// /proc/net/ipv6_route, interface state and type from /sys/class/net. Linux keeps no separate
// interface metric, so the route metric alone decides.
#include "host/platform/linux_sources.h"

#include <bit>
#include <charconv>
#include <fstream>
#include <sstream>

namespace lanternwick {
namespace {

constexpr unsigned kRouteUp = 0x0001;       // RTF_UP
constexpr unsigned kRouteReject = 0x0200;   // RTF_REJECT: an unreachable route, not a path
constexpr unsigned kInterfaceUpFlag = 0x1;  // IFF_UP
// These are ARP hardware types, as the interface's type file gives them, not the IANA types of
// RouteRow: Ethernet is 1 here and 6 there.
constexpr int kArpLoopback = 772;
constexpr int kArpEthernet = 1;

// Reads up to a NUL or the end, so line breaks stay in the text. An empty file gives an empty
// string, since only a bad stream counts as a failure after opening.
std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::string text;
  std::getline(file, text, '\0');
  if (file.bad()) return std::nullopt;
  return text;
}

// The error_code overload keeps a failed lookup from throwing; it counts as absent.
bool pathExists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// Without a line break, find returns npos and substr keeps the whole text.
std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// The whole text must be one number in range: "12x", an empty text and an overflowing value all
// give nothing. from_chars takes no "0x" prefix, so callers strip it first.
template <typename T>
std::optional<T> parseNumber(std::string_view text, int base) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An interface name that can safely be joined to a folder.
bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The common form of a line from either table, before its interface has been looked up.
struct RouteLine {
  std::string interfaceName;
  int prefixLength = -1;
  unsigned flags = 0;
  std::uint32_t metric = 0;
};

class LinuxNetworkPathReader final : public NetworkPathReader {
 public:
  LinuxNetworkPathReader(std::filesystem::path procRoot, std::filesystem::path sysClassNet)
      : procRoot_(std::move(procRoot)), sysClassNet_(std::move(sysClassNet)) {}

  std::optional<std::string> connectionKind() override {
    // Read line by line: a router's table can be large.
    std::ifstream ipv4(procRoot_ / "net" / "route");
    std::ifstream ipv6(procRoot_ / "net" / "ipv6_route");
    // One readable table is enough, as a system may lack either address family. A table without a
    // usable default route gives "none", not nothing.
    if (!ipv4 && !ipv6) return std::nullopt;
    std::vector<RouteRow> rows;
    // IPv4 rows go in first, so an IPv4 default route wins a tie with an IPv6 one of equal metric.
    if (ipv4) addRows(parseIpv4(ipv4), rows);
    if (ipv6) addRows(parseIpv6(ipv6), rows);
    return chooseConnectionKind(rows);
  }

 private:
  // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT (hex except the counts)
  static std::vector<RouteLine> parseIpv4(std::istream& stream) {
    std::vector<RouteLine> lines;
    std::string line;
    std::getline(stream, line);  // header
    while (std::getline(stream, line)) {
      std::istringstream fields(line);
      std::string name, destination, gateway, flags, refCount, use, metric, mask;
      // A line that is short or has an unreadable number is skipped alone; the rest of the table
      // still counts. Fields after the mask are left unread.
      if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >>
            mask)) {
        continue;
      }
      const auto destinationValue = parseNumber<std::uint32_t>(destination, 16);
      const auto maskValue = parseNumber<std::uint32_t>(mask, 16);
      const auto flagValue = parseNumber<unsigned>(flags, 16);
      const auto metricValue = parseNumber<std::uint32_t>(metric, 10);
      if (!destinationValue || !maskValue || !flagValue || !metricValue) continue;
      RouteLine route;
      route.interfaceName = name;
      route.prefixLength = *destinationValue == 0 ? std::popcount(*maskValue) : 32;
      route.flags = *flagValue;
      route.metric = *metricValue;
      lines.push_back(std::move(route));
    }
    return lines;
  }

  // dest prefix src srcPrefix nextHop metric refCount use flags iface (hex)
  static std::vector<RouteLine> parseIpv6(std::istream& stream) {
    std::vector<RouteLine> lines;
    std::string line;
    while (std::getline(stream, line)) {
      std::istringstream fields(line);
      std::string destination, prefix, source, sourcePrefix, nextHop, metric, refCount, use, flags,
          name;
      if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >>
            refCount >> use >> flags >> name)) {
        continue;
      }
      const auto prefixValue = parseNumber<int>(prefix, 16);
      // Hexadecimal here, unlike the IPv4 table's decimal metric: 00000400 is 1024.
      const auto metricValue = parseNumber<std::uint32_t>(metric, 16);
      const auto flagValue = parseNumber<unsigned>(flags, 16);
      if (!prefixValue || !metricValue || !flagValue) continue;
      RouteLine route;
      route.interfaceName = name;
      // As for IPv4, a non-zero destination just has to be kept from looking like a default route;
      // 128 does that.
      route.prefixLength =
          destination.find_first_not_of('0') == std::string::npos ? *prefixValue : 128;
      route.flags = *flagValue;
      route.metric = *metricValue;
      lines.push_back(std::move(route));
    }
    return lines;
  }

  void addRows(const std::vector<RouteLine>& lines, std::vector<RouteRow>& rows) const {
    for (const RouteLine& line : lines) {
      if ((line.flags & kRouteUp) == 0 || (line.flags & kRouteReject) != 0) continue;
      RouteRow row;
      row.prefixLength = line.prefixLength;
      row.routeMetric = line.metric;
      // Spares the file reads for routes that chooseConnectionKind skips by their prefix length
      // anyway.
      if (row.prefixLength == 0) readInterface(line.interfaceName, row);
      rows.push_back(row);
    }
  }

  void readInterface(const std::string& name, RouteRow& row) const {
    if (!isPlainName(name)) return;
    const std::filesystem::path folder = sysClassNet_ / name;
    const std::optional<std::string> type = readSmallFile(folder / "type");
    const std::optional<std::string> operState = readSmallFile(folder / "operstate");
    // Returning early leaves interfaceReadable false, which makes chooseConnectionKind pass over
    // the route.
    if (!type || !operState) return;
    const auto arpType = parseNumber<int>(firstLine(*type), 10);
    if (!arpType) return;
    row.interfaceReadable = true;
    row.ipInterfaceReadable = true;  // no separate IP interface entry: metric 0
    row.loopback = *arpType == kArpLoopback;

    const std::string state = firstLine(*operState);
    // Other states, such as "down" or "dormant", leave interfaceUp false.
    if (state == "up") {
      row.interfaceUp = true;
    } else if (state == "unknown") {
      // Tunnels and point-to-point links have no carrier to report; administratively up counts.
      std::string flagsText = firstLine(readSmallFile(folder / "flags").value_or(""));
      if (flagsText.rfind("0x", 0) == 0) flagsText.erase(0, 2);
      const auto flags = parseNumber<unsigned>(flagsText, 16);
      // For example "0x1003" becomes 1003, whose lowest bit is set, so the interface is up.
      // Missing or unreadable flags count as down.
      row.interfaceUp = flags && (*flags & kInterfaceUpFlag) != 0;
    }

    const std::string uevent = readSmallFile(folder / "uevent").value_or("");
    // Tested before the ARP type, because Wi-Fi interfaces usually report themselves as Ethernet
    // there; the order of these branches decides the kind.
    if (uevent.find("DEVTYPE=wlan") != std::string::npos || pathExists(folder / "wireless") ||
        pathExists(folder / "phy80211")) {
      row.interfaceType = 71;
    } else if (uevent.find("DEVTYPE=wwan") != std::string::npos) {
      // Either mobile type, 243 or 244, maps to "cellular".
      row.interfaceType = 243;
    } else if (*arpType == kArpEthernet) {
      row.interfaceType = 6;
    } else {
      // Reached by tunnels and other links without an Ethernet type; chooseConnectionKind names
      // them "other".
      row.interfaceType = 1;  // IANA "other"
    }
  }

  std::filesystem::path procRoot_;
  std::filesystem::path sysClassNet_;
};

}  // namespace

std::unique_ptr<NetworkPathReader> createNetworkPathReader(std::filesystem::path procRoot,
                                                           std::filesystem::path sysClassNet) {
  return std::make_unique<LinuxNetworkPathReader>(std::move(procRoot), std::move(sysClassNet));
}

std::unique_ptr<NetworkPathReader> createNetworkPathReader() {
  return createNetworkPathReader("/proc", "/sys/class/net");
}

}  // namespace lanternwick
