#pragma once

#include "app/core/change_notifier.h"
#include "app/core/json.h"
#include "app/features/helper_client/helper_service_status.h"
#include "app/features/helper_client/windows_helper_client.h"
#include "app/features/traffic_control/adaptive_traffic_controller.h"
#include "app/features/traffic_control/connection_priority_findings.h"
#include "app/platform/elevation_launch_result.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

class TrafficControlScreens;
class UploadShaper;
class WindowsHelperClient;
class WindowsProcessLister;
struct TrafficControlComponents;

// What the traffic-control members reach of the rest of the application.
struct TrafficControlHost {
  std::function<void()> notify;
  std::function<void(std::string name, Json properties)> sendEvent;
  // Whether the program runs on Windows: the helper service and connection priority are asked
  // only there, and the screens show their Windows forms.
  std::function<bool()> onWindows;
  std::function<bool()> isTesting;
  std::function<bool()> isOptimizing;
  std::function<bool()> firstUseAccepted;
  std::function<void()> acceptFirstUse;
  // The optimisation guard: throws when a system change may not start now.
  std::function<QCoro::Task<void>(std::string trigger)> requireUnlocked;
  // Boost's state, loaded before the limiter starts (Boost may hold it).
  std::function<QCoro::Task<void>()> boostLoaded;
  // Runs one full connection test: its new result, none when it ended without one.
  AdaptiveTrafficController::Measurement runConnectionTest;
  // The measurement method a user's connection test is filed under.
  std::function<std::string()> userTestMethod;
  // The helper service's state from the service manager, and its start with administrator
  // rights.
  std::function<QCoro::Task<HelperServiceState>()> helperServiceState;
  std::function<QCoro::Task<ElevationLaunchResult>()> startHelperService;
};

// The controller's traffic-control members: the helper service's status and start, the upload
// limiter's switch and its resume at start-up, traffic priorities behind the optimisation guard
// and their measurements, connection priority's comparison and preference, the undo of their
// sessions, and the screens' view models.
class TrafficControlController {
 public:
  TrafficControlController(TrafficControlComponents& services, ChangeSource& changes,
                           TrafficControlHost host);
  ~TrafficControlController();
  TrafficControlController(const TrafficControlController&) = delete;
  TrafficControlController& operator=(const TrafficControlController&) = delete;

  const TrafficControlHost& host() const { return host_; }
  ChangeSource& changes() { return changes_; }
  // The traffic-control screens' view models, made on first use.
  TrafficControlScreens& screens();

  UploadShaper& uploadShaper();
  AdaptiveTrafficController& adaptiveTraffic();
  WindowsProcessLister& processLister();

  // Helper service.
  const std::optional<HelperStatus>& helperStatus() const { return helper_.status; }
  bool helperStatusKnown() const { return helper_.known; }
  HelperServiceState helperServiceState() const { return helper_.state; }
  bool helperStarting() const { return helper_.starting; }
  bool helperStartFailed() const { return helper_.startFailed; }
  QCoro::Task<void> refreshHelperStatus();
  QCoro::Task<void> setHelperEnabled(bool enabled);
  QCoro::Task<void> startHelper();

  // Connection priority.
  const std::vector<NetworkLink>& networkLinks() const { return connectionPriority_.links; }
  const std::vector<std::int64_t>& changedInterfaceMetrics() const {
    return connectionPriority_.changedMetrics;
  }
  const std::optional<ConnectionPriorityResult>& connectionPriorityResult() const {
    return connectionPriority_.result;
  }
  bool comparingConnections() const { return connectionPriority_.comparing; }
  double compareProgress() const { return connectionPriority_.progress; }
  const std::optional<std::string>& connectionPriorityError() const {
    return connectionPriority_.error;
  }
  const std::optional<std::string>& connectionPriorityErrorCode() const {
    return connectionPriority_.errorCode;
  }
  bool showConnectionPriority() const;
  QCoro::Task<void> refreshNetworkLinks();
  QCoro::Task<void> compareConnections();
  QCoro::Task<void> preferConnection(NetworkLink link);
  QCoro::Task<void> restoreConnectionPriority();

  // The limiter's switch: starts or stops it, remembered; reports "shaper.switched".
  QCoro::Task<bool> setUploadShaperEnabled(bool on);
  // At start-up: the limiter starts again when it was left on.
  QCoro::Task<void> resumeUploadShaper();
  // Starts a traffic-priorities session once the optimisation guard lets it.
  QCoro::Task<void> startAdaptiveTraffic();
  // One connection test recorded as a traffic-priorities measurement.
  QCoro::Task<void> measureAdaptiveTraffic();

  // Ends the session a change-ledger entry stands for ("shaper", "uploadHogs", "appPriorities",
  // "connectionPriority"); the reason when it is still on.
  QCoro::Task<std::optional<std::string>> undoSession(std::string key);

 private:
  // Keeps a connection-priority command's failure (or clears the last one).
  void keepPriorityFailure(const std::optional<HelperFailure>& failure);
  void notify() { host_.notify(); }

  TrafficControlComponents& services_;
  ChangeSource& changes_;
  TrafficControlHost host_;
  HelperServiceStatus helper_;
  ConnectionPriorityFindings connectionPriority_;
  std::unique_ptr<TrafficControlScreens> screens_;
};

}  // namespace lanternwick
