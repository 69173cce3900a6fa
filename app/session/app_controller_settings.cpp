// The system-log consent the Settings section and the AI doctor's chat ask for.
#include "app/session/app_controller.h"

namespace lanternwick {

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

}  // namespace lanternwick
