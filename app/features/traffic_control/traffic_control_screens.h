#pragma once

#include "app/features/traffic_control/traffic_control_view_models.h"

#include <functional>
#include <string>

namespace lanternwick {

class TrafficControlController;

// The traffic-control screens' view models over the feature's controller part, for the section
// that hosts them.
class TrafficControlScreens final : public UploadLimiterViewModel,
                                    public AdaptiveTrafficViewModel,
                                    public ConnectionPriorityViewModel {
 public:
  // Asks for administrator rights with a relaunch intent; true when the action may go on.
  using Permission = std::function<QCoro::Task<bool>(std::string intent)>;

  explicit TrafficControlScreens(TrafficControlController& traffic, Permission permission = {})
      : traffic_(traffic), permission_(std::move(permission)) {}
  // Shows the first-use consent to system changes; true when the user agreed.
  using Consent = std::function<QCoro::Task<bool>()>;

  // The window's permission step, set by the section that shows the panels.
  void setPermission(Permission permission) { permission_ = std::move(permission); }
  // The window's consent dialog, set by the section that shows the panels. Without one a start
  // that still lacks the user's consent is refused by the controller's guard.
  void setConsent(Consent consent) { consent_ = std::move(consent); }

  UploadLimiterState uploadLimiterState() const override;
  ChangeSource& uploadLimiterChanges() override;
  QCoro::Task<void> setUploadShaperEnabled(bool on) override;
  void updateUploadLimitSettings(UploadLimitSettings settings) override;
  void pauseUploadLimiter(std::chrono::seconds duration) override;
  void resumeUploadLimiter() override;
  QCoro::Task<std::optional<std::vector<SeenProgram>>> inspectUploadTraffic() override;
  QCoro::Task<void> refreshHelperStatus() override;
  QCoro::Task<void> startHelper() override;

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

  ConnectionPriorityState connectionPriorityState() const override;
  ChangeSource& connectionPriorityChanges() override;
  QCoro::Task<void> compareConnections() override;
  QCoro::Task<void> preferConnection(NetworkLink link) override;
  QCoro::Task<void> restoreConnectionPriority() override;

 private:
  TrafficControlController& traffic_;
  Permission permission_;
  Consent consent_;
};

}  // namespace lanternwick
