#pragma once

#include <string_view>

namespace lanternwick {

// True for an address that names a place inside a private network: the home network (10/8,
// 172.16/12, 192.168/16), link-local (169.254/16, fe80::/10), the provider's carrier NAT
// (100.64/10), loopback (127/8, ::1) and unique-local IPv6 (fc00::/7), also when an IPv4 address
// is written inside IPv6 (::ffff:a.b.c.d). Such addresses stay on this computer when a run is
// copied to the account. Host names and public addresses are not private.
bool isPrivateHopAddress(std::string_view text);

}  // namespace lanternwick
