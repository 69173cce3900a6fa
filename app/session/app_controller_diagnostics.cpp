// The diagnostics group: on-demand diagnostics, the ECN check, the latency localization that
// follows a connection test and the network-quality reading. The checks and their last results
// live in `DiagnosticsController`; nothing of this group is saved.
#include "app/session/app_controller.h"
#include "app/features/diagnostics/diagnostics_components.h"
#include "app/features/monitoring/monitoring_components.h"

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

QCoro::Task<void> AppController::runDiagnostics() {
  co_await diagnosticsGroup_->runDiagnostics();
}

QCoro::Task<void> AppController::runEcnPathCheck(std::string target) {
  co_await diagnosticsGroup_->runEcnPathCheck(std::move(target));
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

const std::optional<NetworkDiagnostics>& AppController::diagnostics() const {
  return diagnosticsGroup_->lastDiagnostics();
}

const std::optional<EcnPathResult>& AppController::ecnPathResult() const {
  return diagnosticsGroup_->lastEcnPath();
}

const std::optional<EcnPathResult>& AppController::ecnClassicResult() const {
  return diagnosticsGroup_->lastEcnClassicPath();
}

const std::optional<EcnServerResult>& AppController::ecnServerResult() const {
  return diagnosticsGroup_->lastEcnServer();
}

bool AppController::networkQualityOffered() const {
  return diagnosticsServices_->networkQuality->supported();
}

const std::optional<NetworkQualityResult>& AppController::networkQualityResult() const {
  return lastNetworkQuality_;
}

std::vector<std::string> AppController::networkStackEvidenceLines() const {
  return networkStack_->evidenceLines();
}

bool AppController::networkStackConsentGranted() const {
  return networkStackStatusConsent_ == MachineConsent::granted;
}

const std::optional<QueueLocatorResult>& AppController::lastQueueLocatorResult() const {
  return queueLocatorGroup_->lastQueueLocatorResult();
}

QCoro::Task<void> AppController::runQueueLocator(std::string target) {
  return queueLocatorGroup_->runQueueLocator(std::move(target));
}

}  // namespace lanternwick
