#pragma once

#include "app/features/elevation/elevation_view_model.h"

namespace lanternwick {

class AppController;
class OptimizationController;

// The administrator-permission flows' view of the application: the rights, the relaunch and the
// "always run as administrator" choice are the controller's; the boost plan is Boost's.
class ElevationView final : public ElevationViewModel {
 public:
  ElevationView(AppController& app, OptimizationController& optimization);

  TargetPlatform platform() const override;
  QCoro::Task<bool> refreshElevation() override;
  bool alwaysRunAsAdmin() const override;
  QCoro::Task<void> setAlwaysRunAsAdmin(bool enabled) override;
  QCoro::Task<bool> relaunchElevated(std::optional<std::string> intent) override;
  bool elevationCancelled() const override;
  bool elevationSaveFailed() const override;
  bool boostPlanHasTweaks() override;

 private:
  AppController& app_;
  OptimizationController& optimization_;
};

}  // namespace lanternwick
