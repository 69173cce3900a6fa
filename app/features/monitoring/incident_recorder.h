#pragma once

#include "app/core/async_signal.h"
#include "app/core/clock.h"
#include "app/features/monitoring/incident_models.h"

#include <deque>
#include <functional>
#include <memory>
#include <set>

namespace lanternwick {

// Turns the scheduled monitor's alerts into incidents: opens, extends, reopens (within 15
// minutes) and closes them, and collects the monitor's results around and during each.
class IncidentRecorder {
 public:
  static constexpr std::size_t kMaxIncidents = 50;
  static constexpr std::chrono::seconds kReopenWindow{900};

  explicit IncidentRecorder(const Clock& clock);
  ~IncidentRecorder();

  void handleAlert(const MonitorAlert& alert, const std::optional<ConnectionBaseline>& baseline);
  void recordSample(const ConnectionTestResult& result);
  void attachSystemEvents(const std::vector<NetworkEvent>& events);
  void restoreIncidents(std::vector<Incident> incidents);

  // Oldest first; the entries are the recorder's own incidents.
  std::vector<std::shared_ptr<const Incident>> incidents() const;
  std::shared_ptr<const Incident> openIncident() const { return open_; }

  // Delivered from the event loop after the call that caused them has returned.
  quint64 addOpenedListener(std::function<void(std::shared_ptr<const Incident>)> listener) {
    return opened_.add(std::move(listener));
  }
  quint64 addClosedListener(std::function<void(std::shared_ptr<const Incident>)> listener) {
    return closed_.add(std::move(listener));
  }

  // "incident-<n>", n above every number this recorder has seen or the clock gave at start, so
  // an id never repeats after a restart.
  std::string nextId();

 private:
  void close();
  void publish(const ListenerList<std::shared_ptr<const Incident>>& to,
               std::shared_ptr<const Incident> incident);
  DateTime now() const { return DateTime::local(clock_.now()); }

  const Clock& clock_;
  std::vector<std::shared_ptr<Incident>> incidents_;
  std::shared_ptr<Incident> open_;
  std::deque<ConnectionTestResult> context_;
  std::set<MonitorAlertKind> degraded_;
  std::int64_t counter_;
  ListenerList<std::shared_ptr<const Incident>> opened_;
  ListenerList<std::shared_ptr<const Incident>> closed_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lanternwick
