// The members only the Settings section reads: start-at-login's origin, the system-log consent,
// performance sharing, the manual update check and the helper service's row.
#include "app/session/app_controller.h"

namespace lanternwick {

bool AppController::launchAtLoginDefaulted() const {
  return launchAtLoginPreference_.defaultedAt.has_value();
}

bool AppController::systemLogConsentGranted() const {
  return systemEventLogConsent_ == MachineConsent::granted;
}

QCoro::Task<void> AppController::setSystemLogConsent(bool allow) {
  const MachineConsent consent = allow ? MachineConsent::granted : MachineConsent::denied;
  auto writing = systemEventLogConsentStore_->write(consent);
  co_await std::move(writing);
  systemEventLogConsent_ = consent;
  _safeNotify(Change::settings);
}

bool AppController::performanceSharingEnabled() const {
  return env_.performanceMonitor && env_.performanceMonitor->sharingEnabled();
}

QCoro::Task<void> AppController::checkForUpdatesNow() {
  auto checking = checkForUpdates(true);
  co_await std::move(checking);
}

SettingsHelperRow AppController::settingsHelperRow() const {
  SettingsHelperRow row;
  row.windows = runsOnWindows();
  row.statusKnown = helper_.known;
  if (helper_.status) row.enabled = helper_.status->enabled;
  row.serviceState = helper_.state;
  row.starting = helper_.starting;
  row.startFailed = helper_.startFailed;
  return row;
}

}  // namespace lanternwick
