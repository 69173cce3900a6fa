/*
 * Answers method calls on the performance and network path channels and reports network changes to
 * the application code. Each channel has one handler, which picks the work by method name and
 * replies once on every branch. The change notifier leads to onNetworkChanged(), which raises the
 * revision and sends a new snapshot, but only while watching_ is set. That flag is set by a
 * successful "start" and cleared by stopNotifications().
 */
#include "host/desktop_observer.h"

#include "host/channel_names.h"

namespace lanternwick {

DesktopObserver::DesktopObserver(BinaryMessenger& messenger,
                                 std::unique_ptr<SystemCounterReader> counters,
                                 std::unique_ptr<NetworkPathReader> pathReader,
                                 std::unique_ptr<NetworkChangeNotifier> changeNotifier)
    : counters_(std::move(counters)),
      pathReader_(std::move(pathReader)),
      changeNotifier_(std::move(changeNotifier)),
      performanceChannel_(std::make_unique<MethodChannel>(messenger, channels::kPerformance)),
      networkPathChannel_(std::make_unique<MethodChannel>(messenger, channels::kNetworkPath)) {
  // Both handlers keep a plain pointer to this object, so they must not be called after it is
  // gone.
  performanceChannel_->setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
    handlePerformanceCall(call, std::move(result));
  });
  networkPathChannel_->setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
    handleNetworkPathCall(call, std::move(result));
  });
}

DesktopObserver::~DesktopObserver() {
  // Notifications stop first, because onNetworkChanged() uses the network path channel.
  stopNotifications();
  networkPathChannel_.reset();
  performanceChannel_.reset();
}

std::unique_ptr<DesktopObserver> DesktopObserver::forPlatform(BinaryMessenger& messenger) {
  return std::make_unique<DesktopObserver>(messenger, createSystemCounterReader(),
                                           createNetworkPathReader(),
                                           createNetworkChangeNotifier());
}

EncodableMap DesktopObserver::sampleSystemCounters(bool includeProcesses) {
  const SystemCounters counters = counters_->read(includeProcesses);
  EncodableMap map;
  // A value that could not be read leaves its key out, so the receiver can tell it from a real
  // zero.
  if (counters.uptimeMicros) map["uptimeMicros"] = *counters.uptimeMicros;
  if (counters.cores) map["cores"] = *counters.cores;
  if (counters.cpuTicks) {
    EncodableList ticks;
    for (const std::int64_t value : *counters.cpuTicks) ticks.emplace_back(value);
    map["cpuTicks"] = std::move(ticks);
  }
  if (counters.selfCpuMicros) map["selfCpuMicros"] = *counters.selfCpuMicros;
  if (counters.physicalBytes) map["physicalBytes"] = *counters.physicalBytes;
  if (counters.pressure) map["pressure"] = *counters.pressure;
  if (counters.swapBytes) map["swapBytes"] = *counters.swapBytes;
  if (includeProcesses && counters.apps) {
    EncodableList apps;
    apps.reserve(counters.apps->size());
    for (const ProcessMemory& process : *counters.apps) {
      apps.emplace_back(
          EncodableMap{{"id", process.id}, {"name", process.name}, {"bytes", process.bytes}});
    }
    map["apps"] = std::move(apps);
  }
  return map;
}

EncodableMap DesktopObserver::snapshotNetworkPath() {
  EncodableMap map{{"revision", revision_}};
  if (const std::optional<std::string> kind = pathReader_->connectionKind()) map["kind"] = *kind;
  return map;
}

void DesktopObserver::onNetworkChanged() {
  if (!watching_) return;  // posted before a stop, handled after it
  // Raised before the snapshot is taken, so that the message carries the new number: after
  // revision 3 it says 4.
  ++revision_;
  networkPathChannel_->invokeMethod("network.pathChanged", snapshotNetworkPath());
}

void DesktopObserver::handlePerformanceCall(const MethodCall& call, MethodResult result) {
  if (call.method == "sample") {
    result.success(sampleSystemCounters(false));
  } else if (call.method == "memory") {
    result.success(sampleSystemCounters(true));
  } else {
    result.notImplemented();
  }
}

void DesktopObserver::handleNetworkPathCall(const MethodCall& call, MethodResult result) {
  if (call.method == "start") {
    // A repeated "start" drops the earlier registration before it makes a new one.
    stopNotifications();
    if (!changeNotifier_->start([this] { onNetworkChanged(); })) {
      // Stops the notifier after a failed start as well, and leaves watching_ false.
      stopNotifications();
      result.error("observer_unavailable", "Network notifications could not be registered.");
      return;
    }
    watching_ = true;
    // The reply carries the current revision and connection kind, so the caller has a starting
    // point before the first change arrives.
    result.success(snapshotNetworkPath());
  } else if (call.method == "stop") {
    // Replies with success even when nothing was being watched.
    stopNotifications();
    result.success();
  } else {
    result.notImplemented();
  }
}

void DesktopObserver::stopNotifications() {
  changeNotifier_->stop();
  watching_ = false;
}

}  // namespace lanternwick
