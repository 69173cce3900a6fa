/*
 * Wraps a PingMonitorService as a LivePingSource: holds and target pass straight through, samples
 * are converted, and listeners are tracked under ids of its own.
 */
#pragma once

#include "app/features/monitoring/ping_monitor_service.h"
#include "app/ui/shell/live_ping.h"

#include <map>

namespace lanternwick {

// The live screens' view of the shared ping monitor.
class PingMonitorSource final : public LivePingSource {
 public:
  explicit PingMonitorSource(PingMonitorService& service) : service_(service) {}
  ~PingMonitorSource() override;
  void acquire(const std::string& owner) override { service_.acquire(owner); }
  void release(const std::string& owner) override { service_.release(owner); }
  std::string target() const override { return service_.target(); }
  std::optional<PingSample> latest() const override;
  int addSampleListener(Listener listener) override;
  void removeSampleListener(int id) override;

  static PingSample sampleOf(const PingDataPoint& point);

 private:
  // Borrowed: the service must outlive this object, whose destructor still calls it.
  PingMonitorService& service_;
  // The id handed to the caller, mapped to the service's id.
  std::map<int, quint64> listeners_;
  int nextId_ = 1;
};

}  // namespace lanternwick
