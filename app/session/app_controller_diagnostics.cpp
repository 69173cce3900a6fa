// The diagnostics group: on-demand diagnostics, the ECN check, the latency localization that
// follows a connection test and the network-quality reading. The checks and their last results
// live in `DiagnosticsController`; nothing of this group is saved.
#include "app/session/app_controller.h"

namespace lanternwick {

std::vector<std::string> AppController::pathMonitorTargets() const {
  std::vector<std::string> targets;
  if (const auto result = lastResult(); result && result->localization &&
                                        result->localization->gatewayAddress &&
                                        !result->localization->gatewayAddress->empty()) {
    targets.push_back(*result->localization->gatewayAddress);
  }
  targets.emplace_back("1.1.1.1");
  targets.emplace_back("8.8.8.8");
  return targets;
}

QCoro::Task<void> AppController::runDiagnostics() {
  co_await diagnosticsGroup_->runDiagnostics();
}

QCoro::Task<void> AppController::runEcnPathCheck(std::string target) {
  co_await diagnosticsGroup_->runEcnPathCheck(std::move(target));
}

QCoro::Task<void> AppController::runNetworkQuality() {
  // Only a platform with its own network-quality test can read one; none of this build's can,
  // so nothing changes and nothing is reported.
  if (!networkQualityOffered()) co_return;
}

QCoro::Task<void> AppController::setNetworkStackConsent(bool allow) {
  const MachineConsent consent = allow ? MachineConsent::granted : MachineConsent::denied;
  co_await networkStackStatusConsentStore_->write(consent);
  networkStackStatusConsent_ = consent;
  _safeNotify(Change::settings);
}

QCoro::Task<void> AppController::readNetworkStackStatus() {
  if (networkStackStatusConsent_ != MachineConsent::granted) co_return;
  co_await readNetworkStackStatus(DateTime::local(clock_.now()));
}

}  // namespace lanternwick
