#pragma once

#include "app/core/change_notifier.h"
#include "app/features/helper_client/helper_service_state.h"
#include "app/features/traffic_control/adaptive_traffic_controller.h"
#include "app/features/traffic_control/connection_priority.h"
#include "app/features/traffic_control/upload_limit_settings.h"

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// What the upload limiter's settings screen reads at each build.
struct UploadLimiterState {
  UploadLimitSettings settings;
  bool running = false;
  std::optional<std::string> error;
  // The code that goes with `error` (empty for a sentence from an older helper).
  std::string errorCode;
  std::optional<double> limitBps;
  std::optional<double> lastRttMs;
  std::optional<double> baselineMs;
  std::vector<std::string> exempted;
  std::vector<std::string> capped;
  bool windows = true;
  bool helperStatusKnown = false;
  bool helperAnswered = true;
  HelperServiceState helperServiceState = HelperServiceState::unavailable;
  bool startingHelper = false;
  bool helperStartFailed = false;
  bool trafficPrioritiesActive = false;  // the two features exclude each other
};

class UploadLimiterViewModel {
 public:
  virtual ~UploadLimiterViewModel() = default;
  virtual UploadLimiterState uploadLimiterState() const = 0;
  virtual ChangeSource& uploadLimiterChanges() = 0;
  virtual QCoro::Task<void> setUploadShaperEnabled(bool on) = 0;
  virtual void updateUploadLimitSettings(UploadLimitSettings settings) = 0;
  virtual void pauseUploadLimiter(std::chrono::seconds duration) = 0;
  virtual void resumeUploadLimiter() = 0;
  virtual QCoro::Task<std::optional<std::vector<SeenProgram>>> inspectUploadTraffic() = 0;
  virtual QCoro::Task<void> refreshHelperStatus() = 0;
  virtual QCoro::Task<void> startHelper() = 0;
};

// What the traffic priorities panel reads at each build.
struct AdaptiveTrafficState {
  bool automatic = false;
  UsageProfile selected = UsageProfile::balanced;
  bool markPriority = true;
  bool recognizeGames = true;
  bool limitBackgroundUploads = false;
  int uploadLimitMbps = 5;
  std::vector<ApplicationTrafficRule> rules;
  std::optional<std::string> gameName;
  bool active = false;
  bool busy = false;
  bool measuring = false;
  bool recoveryPending = false;
  std::optional<std::string> error;
  UsageProfile activeProfile = UsageProfile::balanced;
  bool policiesApplied = false;
  bool testing = false;
  bool optimizing = false;
  bool windows = true;
  std::string methodKey = "load:10:16:true";  // of ordinary connection tests
  bool uploadLimiterRunning = false;          // the two features exclude each other
};

class AdaptiveTrafficViewModel {
 public:
  virtual ~AdaptiveTrafficViewModel() = default;
  virtual AdaptiveTrafficState adaptiveTrafficState() const = 0;
  virtual ChangeSource& adaptiveTrafficChanges() = 0;
  // Throws TrafficFailure for a refused value.
  virtual void configureAdaptiveTraffic(const AdaptiveTrafficController::Configuration& c) = 0;
  virtual void useAdaptiveDefaults() = 0;
  virtual void clearAdaptiveMeasurements() = 0;
  virtual std::vector<UsageMeasurement> beforeFor(const std::string& method) const = 0;
  virtual std::vector<UsageMeasurement> savedBeforeFor(const std::string& method) const = 0;
  virtual std::vector<UsageMeasurement> afterFor(const std::string& method) const = 0;
  // Start and stop first ask for administrator rights (the host's flow).
  virtual QCoro::Task<void> startAdaptiveTraffic() = 0;
  virtual QCoro::Task<void> stopAdaptiveTraffic() = 0;
  virtual QCoro::Task<void> measureAdaptiveTraffic() = 0;
};

// What the connection priority panel shows; it keeps nothing itself.
struct ConnectionPriorityState {
  std::vector<NetworkLink> links;
  std::optional<ConnectionPriorityResult> result;
  bool comparing = false;
  double progress = 0;
  std::vector<std::int64_t> changedMetrics;
  bool helperAvailable = false;
  bool canCompare = true;  // no comparison and no connection test running
  std::optional<std::string> error;
  std::optional<std::string> errorCode;  // the helper's code for `error`, when it gave one
};

class ConnectionPriorityViewModel {
 public:
  virtual ~ConnectionPriorityViewModel() = default;
  virtual ConnectionPriorityState connectionPriorityState() const = 0;
  virtual ChangeSource& connectionPriorityChanges() = 0;
  virtual QCoro::Task<void> compareConnections() = 0;
  virtual QCoro::Task<void> preferConnection(NetworkLink link) = 0;
  virtual QCoro::Task<void> restoreConnectionPriority() = 0;
};

}  // namespace lanternwick
