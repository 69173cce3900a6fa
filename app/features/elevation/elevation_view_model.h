#pragma once

#include <QCoroTask>
#include "app/platform/platform_capabilities.h"

#include <optional>
#include <string>

namespace lanternwick {

// What the administrator-permission flows ask of the application: the platform, the rights
// check, the "always run as administrator" choice and the elevated relaunch.
class ElevationViewModel {
 public:
  // The system the program runs on; only Windows asks for administrator rights.
  virtual TargetPlatform platform() const = 0;
  // Asks whether the process has administrator rights; false off Windows and when the check
  // cannot run.
  virtual QCoro::Task<bool> refreshElevation() = 0;
  virtual bool alwaysRunAsAdmin() const = 0;
  virtual QCoro::Task<void> setAlwaysRunAsAdmin(bool enabled) = 0;
  // True when the elevated copy was launched (this process then ends); false when it keeps
  // running, with `elevationCancelled` telling whether the user refused the prompt.
  virtual QCoro::Task<bool> relaunchElevated(std::optional<std::string> intent) = 0;
  virtual bool elevationCancelled() const = 0;
  // True when it stopped before the prompt because the selection could not be saved.
  virtual bool elevationSaveFailed() const = 0;
  // Whether the boost plan holds a checked system tweak (which needs administrator rights).
  virtual bool boostPlanHasTweaks() = 0;

 protected:
  ~ElevationViewModel() = default;
};

}  // namespace lanternwick
