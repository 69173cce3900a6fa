#pragma once

#include "app/features/path_monitor/path_monitor_view_model.h"

#include <memory>

namespace lanternwick {

class AppController;
class PathMonitorController;
class PathMonitorService;
class RemoteWindowUploadService;

// The Investigate section's view of the path monitor: the runs forward to the path monitor's
// controller part, the monitor's own state to the monitor, the account's last report to the
// upload service. The section rebuilds on the controller's notifications.
class PathMonitorView final : public PathMonitorViewModel {
 public:
  PathMonitorView(AppController& app, PathMonitorController& runs, PathMonitorService& monitor,
                  std::shared_ptr<RemoteWindowUploadService> accountUpload);

  bool compactLayout() const override;
  std::shared_ptr<const PathRun> activePathRun() const override;
  std::vector<std::shared_ptr<const PathRun>> pathRunHistory() const override;
  bool pathMonitorTracing() const override;
  bool pathMonitorProbing() const override;
  bool pathMonitorSupported() const override;
  bool pathMonitorNeedsIcmpSockets() const override;
  std::optional<DateTime> lastAccountReportAt() const override;
  QCoro::Task<void> startPathMonitor(std::string target) override;
  QCoro::Task<void> stopPathMonitor() override;
  std::optional<PathStartFailure> pathStartFailure() const override;
  std::string pathStartTarget() const override;

 private:
  AppController& app_;
  PathMonitorController& runs_;
  PathMonitorService& monitor_;
  std::shared_ptr<RemoteWindowUploadService> accountUpload_;
};

}  // namespace lanternwick
