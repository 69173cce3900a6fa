#pragma once

#include "app/core/clock.h"
#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/path_monitor/path_monitor_service.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// The controller's path-monitor members: starting and stopping runs with their telemetry, and
// the report of each run to the user's account, at most once a minute and once more at its end.
class PathMonitorController {
 public:
  static constexpr std::chrono::seconds kUploadInterval{60};

  struct Dependencies {
    PathMonitorService* monitor = nullptr;
    const Clock* clock = nullptr;
    std::function<void(std::string, Json)> sendEvent;
    std::function<void()> notify;
    // The user's sharing preference (the one that gates result uploads), asked before each send.
    std::function<bool()> sharingAllowed;
    // Copies the run to the account; empty where the account upload is not available.
    std::function<QCoro::Task<void>(PathRun run)> upload;
  };

  explicit PathMonitorController(Dependencies dependencies);
  ~PathMonitorController();
  PathMonitorController(const PathMonitorController&) = delete;
  PathMonitorController& operator=(const PathMonitorController&) = delete;

  QCoro::Task<void> startPathMonitor(std::string target);
  QCoro::Task<void> stopPathMonitor();
  std::shared_ptr<const PathRun> activePathRun() const { return deps_.monitor->active(); }
  std::vector<std::shared_ptr<const PathRun>> pathRunHistory() const {
    return deps_.monitor->history();
  }
  const std::optional<DateTime>& lastPathRunUploadAt() const { return lastUploadAt_; }

  // The listener of the monitor's changes: the report, then a notification.
  void onRunChanged(const std::shared_ptr<const PathRun>& run);

 private:
  void reportPathRun(const PathRun& run, bool force);

  Dependencies deps_;
  int listener_ = 0;
  std::optional<DateTime> lastUploadAt_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The largest loss percentage of the recent statistics over the hops that have an address and
// at least one sent probe; none when there is no such hop.
std::optional<double> pathRunWorstLossPercent(const PathRun& run);

// What a run report sends: the run's figures without any private hop address (home network,
// link-local, carrier NAT, loopback, unique-local IPv6), so the route inside the user's own and the
// provider's private networks stays on this computer.
Json pathRunUploadSummary(const PathRun& run);

// The evidence lines of the on-demand tools for the AI doctor, each source only when it is
// newer than half an hour before `now`.
struct PathEvidenceSource {
  std::optional<DateTime> at;
  std::vector<std::string> lines;
};
std::vector<std::string> pathEvidenceForAi(const std::vector<PathEvidenceSource>& sources,
                                           DateTime now);

}  // namespace lanternwick
