#pragma once

#include "app/core/date_time.h"
#include "app/features/path_monitor/path_run.h"

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// What the Investigate section reads and starts of the path monitor. The section rebuilds on
// the controller's notifications, which follow every change of the monitor.
class PathMonitorViewModel {
 public:
  virtual bool compactLayout() const = 0;
  virtual std::shared_ptr<const PathRun> activePathRun() const = 0;
  virtual std::vector<std::shared_ptr<const PathRun>> pathRunHistory() const = 0;
  // Finding the route of the active run (at its start and at each later rediscovery).
  virtual bool pathMonitorTracing() const = 0;
  // The probe timer of the active run is running.
  virtual bool pathMonitorProbing() const = 0;
  // Whether this platform can run the monitor at all.
  virtual bool pathMonitorSupported() const = 0;
  // The last start found that the hop probe may not send here (ICMP sockets not allowed).
  virtual bool pathMonitorNeedsIcmpSockets() const = 0;
  // When the account last received a report (an incident or a path run), if ever.
  virtual std::optional<DateTime> lastAccountReportAt() const = 0;
  virtual QCoro::Task<void> startPathMonitor(std::string target) = 0;
  // Why the last start started no run, with the target it was given; none after a start that
  // started one.
  virtual std::optional<PathStartFailure> pathStartFailure() const { return std::nullopt; }
  virtual std::string pathStartTarget() const { return {}; }
  virtual QCoro::Task<void> stopPathMonitor() = 0;

 protected:
  ~PathMonitorViewModel() = default;
};

}  // namespace lanternwick
