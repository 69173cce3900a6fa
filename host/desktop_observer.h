#pragma once

#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"
#include "host/platform/network_change_notifier.h"
#include "host/platform/network_path.h"
#include "host/platform/system_counters.h"

#include <cstdint>
#include <memory>

namespace lanternwick {

// The main program's source of system facts for the application code. It answers
// "lanternwick/performance" (system and process counters) and "lanternwick/network_path" (the
// kind of the connection that carries the default route, and a change event with a growing
// revision for every route or interface change while watching). UI thread only.
class DesktopObserver {
 public:
  DesktopObserver(BinaryMessenger& messenger, std::unique_ptr<SystemCounterReader> counters,
                  std::unique_ptr<NetworkPathReader> pathReader,
                  std::unique_ptr<NetworkChangeNotifier> changeNotifier);
  // Cancels the change notifications, then releases the network-path and performance channels.
  ~DesktopObserver();
  DesktopObserver(const DesktopObserver&) = delete;
  DesktopObserver& operator=(const DesktopObserver&) = delete;

  // With the platform's readers and notifier.
  static std::unique_ptr<DesktopObserver> forPlatform(BinaryMessenger& messenger);

  // The counters map: "uptimeMicros", "cores", "cpuTicks", "selfCpuMicros", "physicalBytes",
  // "pressure", "swapBytes" (each only when read), and "apps" when processes are included.
  EncodableMap sampleSystemCounters(bool includeProcesses);
  // "revision", and "kind" unless the route table could not be read.
  EncodableMap snapshotNetworkPath();
  // A change notification reached the UI thread; ignored while not watching.
  void onNetworkChanged();

  bool watching() const { return watching_; }
  std::int64_t revision() const { return revision_; }

 private:
  void handlePerformanceCall(const MethodCall& call, MethodResult result);
  void handleNetworkPathCall(const MethodCall& call, MethodResult result);
  void stopNotifications();

  std::unique_ptr<SystemCounterReader> counters_;
  std::unique_ptr<NetworkPathReader> pathReader_;
  std::unique_ptr<NetworkChangeNotifier> changeNotifier_;
  bool watching_ = false;
  std::int64_t revision_ = 0;  // never reset: it keeps counting across stop and start
  std::unique_ptr<MethodChannel> performanceChannel_;
  std::unique_ptr<MethodChannel> networkPathChannel_;
};

}  // namespace lanternwick
