#pragma once

// The Linux counterparts with the sources they read made explicit, so tests can hand them a
// recorded /proc and /sys tree or a socket of their own.
#include "host/platform/network_change_notifier.h"
#include "host/platform/network_path.h"
#include "host/platform/system_counters.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace lanternwick {

// Default routes from <procRoot>/net/route and <procRoot>/net/ipv6_route, interfaces from
// <sysClassNet>/<name>/ (operstate, flags, type, uevent, wireless).
std::unique_ptr<NetworkPathReader> createNetworkPathReader(std::filesystem::path procRoot,
                                                           std::filesystem::path sysClassNet);

// Processor times from <procRoot>/stat, memory from <procRoot>/meminfo, processes from
// <procRoot>/<pid>/exe and status. Uptime, cores and this process's own times come from the
// system calls.
std::unique_ptr<SystemCounterReader> createSystemCounterReader(std::filesystem::path procRoot);

// Reads route notifications from the descriptor that `openSocket` returns (-1: failed); the
// notifier owns and closes it.
std::unique_ptr<NetworkChangeNotifier> createNetworkChangeNotifier(std::function<int()> openSocket);

// A non-blocking NETLINK_ROUTE socket bound to the link and IPv4/IPv6 route groups; -1 on failure.
int openRouteNotificationSocket();

}  // namespace lanternwick
