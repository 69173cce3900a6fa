// The diagnostics group: on-demand diagnostics, the ECN check, the latency localization that
// follows a connection test and the network-quality reading. The checks and their last results
// live in `DiagnosticsController`; nothing of this group is saved.
#include "app/features/diagnostics/diagnostics_components.h"
#include "app/features/monitoring/monitoring_components.h"
#include "app/session/app_controller.h"

namespace lanternwick {

// Watches the main program's network-path notices for the life of the process. The first
// snapshot is the path at start; every later one is a change, and its time lets the health scan
// leave out tests from before it.
void AppController::_startNetworkPathWatch() {
  if (networkPathWatchStarted_) return;
  networkPathWatchStarted_ = true;
  diagnosticsServices_->networkPath->changes().add(
      [this](const NetworkPathSnapshot&) { monitoring_->onNetworkPathChanged(); });
  diagnosticsServices_->networkPath->start();
}

QCoro::Task<void> AppController::runNetworkQuality() {
  // Only a platform with its own network-quality test can read one; elsewhere nothing changes
  // and nothing is reported.
  if (!networkQualityOffered() || isReadingNetworkQuality_) co_return;
  isReadingNetworkQuality_ = true;
  _safeNotify();
  monitoringServices_->connectionMonitor->suspendForMeasurement();
  try {
    lastNetworkQuality_ = co_await diagnosticsServices_->networkQuality->run();
  } catch (const std::exception&) {
    NetworkQualityResult failed;
    failed.at = DateTime::local(clock_.now());
    failed.failure = NetworkQualityFailure::failed;
    lastNetworkQuality_ = failed;
  }
  monitoringServices_->connectionMonitor->resumeAfterMeasurement();
  isReadingNetworkQuality_ = false;
  _safeNotify();
}

QCoro::Task<void> AppController::setNetworkStackConsent(bool allow) {
  const MachineConsent consent = allow ? MachineConsent::granted : MachineConsent::denied;
  co_await networkStackStatusConsentStore_->write(consent);
  networkStackStatusConsent_ = consent;
  if (!allow) networkStack_->dropReads();
  _safeNotify(Change::settings);
}

// A read on request is not tied to any test.
QCoro::Task<void> AppController::readNetworkStackStatus() {
  co_await readNetworkStackStatus(std::nullopt);
}

QCoro::Task<void> AppController::readNetworkStackStatus(std::optional<DateTime> afterTestAt) {
  co_await networkStack_->read(afterTestAt);
}

bool AppController::networkQualityOffered() const {
  return diagnosticsServices_->networkQuality->supported();
}

const std::optional<NetworkQualityResult>& AppController::networkQualityResult() const {
  return lastNetworkQuality_;
}

bool AppController::networkStackConsentGranted() const {
  return networkStackStatusConsent_ == MachineConsent::granted;
}

}  // namespace lanternwick
