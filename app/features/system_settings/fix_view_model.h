#pragma once

#include "app/core/change_notifier.h"
#include "app/features/system_settings/optimization_controller.h"
#include "app/platform/platform_capabilities.h"

#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// The newest optimisation or restore of the timeline when it failed.
struct FixOperationFailure {
  std::optional<std::string> errorMessage;
  std::optional<std::string> errorCode;
};

// What the Fix section reads of the application at each build; the optimisation controller
// holds the ledger, Boost and the last outcome.
class FixViewModel {
 public:
  virtual ~FixViewModel() = default;
  virtual ChangeSource& fixChanges() = 0;
  virtual OptimizationController& optimization() = 0;
  // The system the program runs on: it picks the section's layout.
  virtual TargetPlatform platform() const = 0;
  virtual bool compactLayout() const = 0;
  virtual bool reduceMotion() const = 0;
  virtual const std::optional<std::string>& pendingOptimizationReview() const = 0;
  virtual std::optional<FixOperationFailure> lastOperationFailure() const = 0;
  virtual bool elevationCancelled() const = 0;
  // The last relaunch stopped because the selection could not be saved.
  virtual bool elevationSaveFailed() const = 0;
  virtual QCoro::Task<bool> relaunchElevated(std::optional<std::string> intent) = 0;
  // The upload limiter as Boost's tiles and the changes list show it.
  virtual bool shaperRunning() const = 0;
  virtual std::optional<double> shaperLimitBps() const = 0;
  virtual std::vector<std::string> alwaysLimitNames() const = 0;
  // The newest result's rise of latency while uploading, when there is a result.
  virtual std::optional<double> lastUploadRiseMs() const = 0;
  virtual bool trafficRecoveryPending() const = 0;
  virtual bool trafficSessionActive() const = 0;
  virtual bool showConnectionPriority() const = 0;
  virtual void acceptFirstUseWarning() = 0;
  virtual QCoro::Task<void> startAdaptiveTraffic() = 0;
};

}  // namespace lanternwick
