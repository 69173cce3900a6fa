/*
 * Adapts the ping service to the interface the live screens use: its data points become PingSample
 * values, and a map ties the ids given to callers to the service's own.
 */
#include "app/ui/shell/ping_monitor_source.h"

namespace lanternwick {

// Unhooks listeners that callers left registered. Holds taken with acquire are not dropped here;
// their owners release them.
PingMonitorSource::~PingMonitorSource() {
  for (const auto& [id, serviceId] : listeners_) service_.removePointListener(serviceId);
}

PingSample PingMonitorSource::sampleOf(const PingDataPoint& point) {
  PingSample sample;
  sample.at =
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(point.timestamp.instant);
  sample.latencyMs = point.latencyMs;
  sample.success = point.success;
  sample.jitterMs = point.jitterMs;
  sample.lossPercent = point.packetLossPercent;
  return sample;
}

std::optional<PingSample> PingMonitorSource::latest() const {
  const auto& latest = service_.latest();
  if (!latest) return std::nullopt;
  return sampleOf(*latest);
}

int PingMonitorSource::addSampleListener(Listener listener) {
  const int id = nextId_++;
  listeners_[id] = service_.addPointListener(
      [listener = std::move(listener)](const PingDataPoint& point) { listener(sampleOf(point)); });
  return id;
}

// An unknown or already removed id returns early, so removing twice does nothing.
void PingMonitorSource::removeSampleListener(int id) {
  const auto found = listeners_.find(id);
  if (found == listeners_.end()) return;
  service_.removePointListener(found->second);
  listeners_.erase(found);
}

}  // namespace lanternwick
