#pragma once

#include <functional>
#include <memory>

namespace lanternwick {

// Route and interface change notifications of the operating system. Windows: NotifyRouteChange2
// and NotifyIpInterfaceChange for both address families, whose callbacks (on a system thread)
// only post a message to a hidden window of the UI thread. Linux: a NETLINK_ROUTE socket in the
// link and route groups, read on the UI thread.
class NetworkChangeNotifier {
 public:
  virtual ~NetworkChangeNotifier() = default;
  // Starts watching (stopping an earlier watch first). `onChange` runs on the UI thread once per
  // notification of the system: nothing is merged. False, and not watching, when either
  // registration fails.
  virtual bool start(std::function<void()> onChange) = 0;
  // Stops watching; harmless when not watching.
  virtual void stop() = 0;
};

std::unique_ptr<NetworkChangeNotifier> createNetworkChangeNotifier();

}  // namespace lanternwick
