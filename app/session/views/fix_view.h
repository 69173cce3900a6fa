#pragma once

#include "app/features/system_settings/fix_view_model.h"

namespace lanternwick {

class AppController;
class TrafficControlController;

// The Fix section's view of the application: the optimisation part, the upload limiter and the
// traffic priorities forward to their owners; the review, the timeline, the rights and the
// first-use warning to the controller that keeps them.
class FixView final : public FixViewModel {
 public:
  FixView(AppController& app, ChangeSource& changes, OptimizationController& optimization,
          TrafficControlController& traffic);

  ChangeSource& fixChanges() override { return changes_; }
  OptimizationController& optimization() override { return optimization_; }
  TargetPlatform platform() const override;
  bool reduceMotion() const override;
  bool compactLayout() const override;
  const std::optional<std::string>& pendingOptimizationReview() const override;
  std::optional<FixOperationFailure> lastOperationFailure() const override;
  bool elevationCancelled() const override;
  bool elevationSaveFailed() const override;
  QCoro::Task<bool> relaunchElevated(std::optional<std::string> intent) override;
  bool shaperRunning() const override;
  std::optional<double> shaperLimitBps() const override;
  std::vector<std::string> alwaysLimitNames() const override;
  std::optional<double> lastUploadRiseMs() const override;
  bool trafficRecoveryPending() const override;
  bool trafficSessionActive() const override;
  bool showConnectionPriority() const override;
  void acceptFirstUseWarning() override;
  // Starts a traffic-priorities session once the optimisation guard lets it.
  QCoro::Task<void> startAdaptiveTraffic() override;

 private:
  AppController& app_;
  ChangeSource& changes_;
  OptimizationController& optimization_;
  TrafficControlController& traffic_;
};

}  // namespace lanternwick
