#pragma once

#include "app/core/async_signal.h"
#include "app/core/change_notifier.h"
#include "app/core/serial_task_queue.h"
#include "app/features/monitoring/live_incident.h"
#include "app/features/monitoring/live_incident_store.h"
#include "app/features/monitoring/ping_monitor_service.h"

#include <QCoroTask>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace lanternwick {

// Groups abnormal pings of the continuous ping into live incidents, grades them as they develop
// and closes them after 30 seconds of healthy pings. Keeps its history in a store.
class LiveIncidentMonitor : public ChangeNotifier {
 public:
  using ActivityCapture = std::function<QCoro::Task<Json>()>;

  static constexpr std::size_t kHealthyWindow = 60;
  static constexpr std::size_t kBaselineMinimum = 20;
  static constexpr std::size_t kMaxIncidents = 100;

  LiveIncidentMonitor(LiveIncidentStore& store, ActivityCapture capture = {});
  // Owns its store (the process's monitor).
  explicit LiveIncidentMonitor(std::unique_ptr<LiveIncidentStore> store,
                               ActivityCapture capture = {});
  ~LiveIncidentMonitor() override;

  void record(const PingDataPoint& point, const std::string& connectionKind,
              const std::string& networkKey, bool notify, bool measuring,
              const std::string& target);
  void interrupt(const std::string& reason);
  QCoro::Task<void> restore();
  void clear();
  void setActivityEnabled(bool value);

  // Newest first.
  std::vector<LiveIncident> incidents() const;
  const LiveIncident* openIncident() const;
  bool includeActivity() const { return includeActivity_; }
  bool saveFailed() const { return saveFailed_; }
  // The threshold above which an answered ping is abnormal; none before the usual latency is known.
  std::optional<double> threshold() const;

  quint64 addAlertListener(std::function<void(const LiveIncident&)> listener) {
    return alerts_.add(std::move(listener));
  }
  void removeAlertListener(quint64 id) { alerts_.remove(id); }

  // Resolves once every save asked for so far has finished (tests and shutdown).
  QCoro::Task<void> settled();

 private:
  void persist();
  QCoro::Task<void> saveNow();
  void tryCapture(std::size_t index, const DateTime& at);
  QCoro::Task<void> runCapture(std::string incidentId, std::uint64_t generation);
  void resetDetection();
  DateTime seconds(const DateTime& at, int s) const;

  std::unique_ptr<LiveIncidentStore> ownedStore_;
  LiveIncidentStore& store_;
  ActivityCapture capture_;
  std::vector<LiveIncident> incidents_;  // oldest first
  std::optional<std::size_t> open_;
  std::deque<double> healthy_;
  std::deque<DateTime> badTimes_;
  std::optional<DateTime> streakStart_;
  std::optional<DateTime> healthySince_;
  int consecutiveFailures_ = 0;
  std::optional<std::string> continuityKey_;
  std::optional<DateTime> lastPointAt_;
  std::optional<DateTime> lastPersistAt_;
  std::optional<DateTime> lastAlertAt_;
  std::optional<DateTime> lastCaptureAt_;
  bool includeActivity_ = false;
  bool saveFailed_ = false;
  bool captureInFlight_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t idCounter_ = 0;
  std::optional<QCoro::Task<void>> restoring_;
  AsyncSignal<> restored_;
  bool restoreStarted_ = false;
  // Shared with the saves waiting in it, so none resumes into a monitor's freed queue.
  std::shared_ptr<SerialTaskQueue> saves_ = std::make_shared<SerialTaskQueue>();
  int pendingSaves_ = 0;
  ListenerList<const LiveIncident&> alerts_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The live latency that the tray status reads: a value holder, none until something sets it.
// It changes with about every ping, so it says so: listeners that do not show it skip it.
class LiveLatency : public ChangeNotifier {
 public:
  std::optional<double> valueMs() const { return valueMs_; }
  void setValueMs(std::optional<double> value) {
    if (value == valueMs_) return;
    valueMs_ = value;
    notifyListeners(Change::livePing);
  }

 private:
  std::optional<double> valueMs_;
};

}  // namespace lanternwick
