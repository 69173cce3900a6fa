#pragma once

#include "app/core/async_signal.h"
#include "app/core/clock.h"
#include "app/features/monitoring/monitor_models.h"
#include "app/features/monitoring/monitor_state_store.h"

#include <QCoroTask>
#include <QTimer>

#include <functional>
#include <memory>
#include <set>

namespace lanternwick {

// Runs a short connection test about every six hours while monitoring is on, keeps a record of
// every attempt, compares each result with the recent results of the same network and raises an
// alert when a measure degrades and another when it is back to normal.
class ConnectionMonitorService {
 public:
  using RunTest = std::function<QCoro::Task<ConnectionTestResult>()>;
  using IsMetered = std::function<QCoro::Task<bool>()>;
  // Throws when the count cannot be read.
  using BytesUsed = std::function<std::int64_t()>;

  static constexpr const char* kUnreachableMessage =
      "Could not reach the test server. The connection may be down.";

  ConnectionMonitorService(RunTest runTest, IsMetered isMetered, BytesUsed bytesUsed,
                           MonitorStateStore& store, const Clock& clock);
  virtual ~ConnectionMonitorService();

  void start();
  void stop();
  bool running() const { return timer_.isActive(); }
  QCoro::Task<std::optional<ConnectionTestResult>> tick();
  QCoro::Task<std::optional<ConnectionTestResult>> runCheck();
  QCoro::Task<void> loadHistory();

  bool isDue() const;
  std::optional<ConnectionBaseline> baseline() const;
  std::optional<std::string> currentNetwork() const;
  bool pausedForMeteredConnection() const;
  MonitorUsage usageThisMonth() const;
  MonitorReach reachThisWeek() const;
  bool isChecking() const { return isChecking_; }
  int suspensions() const { return suspensions_; }
  void suspendForMeasurement() { ++suspensions_; }
  void resumeAfterMeasurement() {
    if (suspensions_ > 0) --suspensions_;
  }

  const std::vector<MonitorCheckRecord>& attempts() const { return attempts_; }
  const std::optional<DateTime>& lastRunAt() const { return lastRunAt_; }
  const std::vector<ConnectionTestResult>& history() const { return history_; }
  const std::set<MonitorAlertKind>& activeAlertKinds() const { return active_; }

  // Compares one result with a baseline: raises or clears each kind in table order and returns
  // the alerts it emitted.
  std::vector<MonitorAlert> evaluate(const ConnectionTestResult& result,
                                     const ConnectionBaseline& baseline);

  quint64 addAlertListener(std::function<void(const MonitorAlert&)> listener) {
    return alerts_.add(std::move(listener));
  }
  quint64 addCheckListener(std::function<void(const ConnectionTestResult&)> listener) {
    return checks_.add(std::move(listener));
  }
  void removeAlertListener(quint64 id) { alerts_.remove(id); }
  void removeCheckListener(quint64 id) { checks_.remove(id); }
  // Hears when a check starts and when it ends (isChecking changed).
  quint64 addCheckingListener(std::function<void()> listener) {
    return checking_.add(std::move(listener));
  }
  void removeCheckingListener(quint64 id) { checking_.remove(id); }

  QCoro::Task<void> settled();  // every save asked for so far has finished

 private:
  QCoro::Task<bool> heldBackForMeteredConnection();
  void appendRecord(MonitorCheckRecord record);
  void persist();
  std::optional<MonitorAlert> raise(MonitorAlertKind kind, DateTime at, std::string message,
                                    double value, double baseline);
  std::optional<MonitorAlert> clear(MonitorAlertKind kind, DateTime at, double value,
                                    double baseline);
  void emitAlert(const MonitorAlert& alert);
  DateTime now() const { return DateTime::local(clock_.now()); }

  RunTest runTest_;
  IsMetered isMetered_;
  BytesUsed bytesUsed_;
  MonitorStateStore& store_;
  const Clock& clock_;
  MonitorSchedule schedule_;
  std::vector<ConnectionTestResult> history_;
  std::vector<MonitorCheckRecord> attempts_;
  std::optional<DateTime> lastRunAt_;
  std::set<MonitorAlertKind> active_;
  std::optional<DateTime> meteredHoldUntil_;
  bool isChecking_ = false;
  int suspensions_ = 0;
  int pendingSaves_ = 0;
  QTimer timer_;
  ListenerList<const MonitorAlert&> alerts_;
  ListenerList<> checking_;
  ListenerList<const ConnectionTestResult&> checks_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lanternwick
