#include "app/features/path_monitor/private_hop_address.h"

#include "app/features/diagnostics/icmp_packet.h"

#include <QHostAddress>
#include <QString>

namespace lanternwick {
namespace {

bool privateHopIpv4(const IcmpPacket::Octets& o) {
  const int a = o[0];
  const int b = o[1];
  return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
         (a == 169 && b == 254) || (a == 100 && b >= 64 && b <= 127);
}

}  // namespace

bool isPrivateHopAddress(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (const auto v4 = IcmpPacket::parseIpv4(text)) return privateHopIpv4(*v4);
  if (text.find(':') == std::string_view::npos) return false;
  // A zone ("fe80::1%eth0") belongs to a link-local address; the parser refuses some forms.
  const auto zone = text.find('%');
  const QHostAddress address(QString::fromUtf8(
      text.data(), static_cast<qsizetype>(zone == std::string_view::npos ? text.size() : zone)));
  if (address.protocol() != QAbstractSocket::IPv6Protocol) {
    // Text with a colon that is no address: kept out, since it cannot be checked.
    return true;
  }
  const Q_IPV6ADDR bytes = address.toIPv6Address();
  bool mappedPrefix = true;
  for (int i = 0; i < 10; ++i) mappedPrefix = mappedPrefix && bytes[i] == 0;
  if (mappedPrefix && bytes[10] == 0xff && bytes[11] == 0xff) {
    return privateHopIpv4({bytes[12], bytes[13], bytes[14], bytes[15]});
  }
  return address.isLoopback() || (bytes[0] & 0xfe) == 0xfc ||
         (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80);
}

}  // namespace lanternwick
