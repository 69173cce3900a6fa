/*
 * Answers the path monitor's screen from four sources and keeps no state of its own, so an answer
 * is as current as the object it is read from. Start and stop go through the application
 * controller, while the tracing, probing and start-failure state shown afterwards is read from the
 * monitor itself.
 */
#include "app/session/views/path_monitor_view.h"

#include "app/features/account/remote_window_upload_service.h"
#include "app/features/path_monitor/path_monitor_controller.h"
#include "app/features/path_monitor/path_monitor_service.h"
#include "app/session/app_controller.h"

#include <utility>

namespace lanternwick {

// The three references are stored as given, so those objects must outlive the view; the upload
// service is shared and may be null.
PathMonitorView::PathMonitorView(AppController& app, PathMonitorController& runs,
                                 PathMonitorService& monitor,
                                 std::shared_ptr<RemoteWindowUploadService> accountUpload)
    : app_(app), runs_(runs), monitor_(monitor), accountUpload_(std::move(accountUpload)) {}

bool PathMonitorView::compactLayout() const {
  return app_.compactLayout();
}

std::shared_ptr<const PathRun> PathMonitorView::activePathRun() const {
  return runs_.activePathRun();
}

std::vector<std::shared_ptr<const PathRun>> PathMonitorView::pathRunHistory() const {
  return runs_.pathRunHistory();
}

bool PathMonitorView::pathMonitorTracing() const {
  return monitor_.isDiscovering();
}

bool PathMonitorView::pathMonitorProbing() const {
  return monitor_.isRunning();
}

bool PathMonitorView::pathMonitorSupported() const {
  return monitor_.isSupported();
}

bool PathMonitorView::pathMonitorNeedsIcmpSockets() const {
  return monitor_.startNeedsProbeAccess();
}

std::optional<DateTime> PathMonitorView::lastAccountReportAt() const {
  // Without an upload service there is no report time to show, so the answer is empty rather than
  // an error.
  if (!accountUpload_) return std::nullopt;
  return accountUpload_->lastSuccessfulUpload();
}

QCoro::Task<void> PathMonitorView::startPathMonitor(std::string target) {
  return app_.startPathMonitor(std::move(target));
}

QCoro::Task<void> PathMonitorView::stopPathMonitor() {
  return app_.stopPathMonitor();
}

std::optional<PathStartFailure> PathMonitorView::pathStartFailure() const {
  // A run under way answers the last start, whatever an earlier one said.
  if (monitor_.active()) return std::nullopt;
  return monitor_.startFailure();
}

// Unlike pathStartFailure(), this is not held back while a run is active.
std::string PathMonitorView::pathStartTarget() const {
  return monitor_.startTarget();
}

}  // namespace lanternwick
