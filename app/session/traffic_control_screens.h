#pragma once

#include "app/features/traffic_control/traffic_control_view_models.h"

namespace lanternwick {

class AppController;

// The traffic-control screens' view models over the application controller, for the section
// that hosts them. The helper's own status fields stay unknown until the helper switch and its
// status refresh are wired; connection priority waits for the controller's members of its own.
class TrafficControlScreens final : public UploadLimiterViewModel, public AdaptiveTrafficViewModel {
 public:
  explicit TrafficControlScreens(AppController& controller) : controller_(controller) {}

  UploadLimiterState uploadLimiterState() const override;
  ChangeSource& uploadLimiterChanges() override;
  QCoro::Task<void> setUploadShaperEnabled(bool on) override;
  void updateUploadLimitSettings(UploadLimitSettings settings) override;
  void pauseUploadLimiter(std::chrono::seconds duration) override;
  void resumeUploadLimiter() override;
  QCoro::Task<std::optional<std::vector<SeenProgram>>> inspectUploadTraffic() override;
  QCoro::Task<void> refreshHelperStatus() override;
  QCoro::Task<void> startHelper() override;
  QCoro::Task<void> downloadHelper() override;

  AdaptiveTrafficState adaptiveTrafficState() const override;
  ChangeSource& adaptiveTrafficChanges() override;
  void configureAdaptiveTraffic(const AdaptiveTrafficController::Configuration& c) override;
  void useAdaptiveDefaults() override;
  void clearAdaptiveMeasurements() override;
  std::vector<UsageMeasurement> beforeFor(const std::string& method) const override;
  std::vector<UsageMeasurement> savedBeforeFor(const std::string& method) const override;
  std::vector<UsageMeasurement> afterFor(const std::string& method) const override;
  QCoro::Task<void> startAdaptiveTraffic() override;
  QCoro::Task<void> stopAdaptiveTraffic() override;
  QCoro::Task<void> measureAdaptiveTraffic() override;

 private:
  AppController& controller_;
};

}  // namespace lanternwick
