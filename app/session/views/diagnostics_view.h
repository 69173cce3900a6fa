#pragma once

#include "app/features/diagnostics/diagnostics_view_model.h"
#include "app/session/views/forwarded_changes.h"

namespace lanternwick {

class AppController;
class DiagnosticsController;
class NetworkStackController;
class QueueLocatorController;
class RouterCheckController;

// The Investigate section's view of the on-demand checks: diagnostics, the ECN check and the
// router check forward to the diagnostics controller parts; the network-quality reading, the
// network status read's consent and the event-log evidence to the controller that keeps them.
class DiagnosticsView final : public ForwardedChanges<DiagnosticsViewModel>,
                              public RouterCheckViewModel {
 public:
  DiagnosticsView(AppController& app, DiagnosticsController& diagnostics,
                  QueueLocatorController& queueLocator, RouterCheckController& routerCheck,
                  NetworkStackController& networkStack);

  bool compactLayout() const override;
  bool isTesting() const override;
  bool pingCommandAvailable() const override;
  RouterCheckViewModel* routerCheck() override { return this; }
  std::vector<std::string> pathMonitorTargets() const override;

  const std::optional<NetworkDiagnostics>& diagnostics() const override;
  bool isRunningDiagnostics() const override;
  QCoro::Task<void> runDiagnostics() override;

  bool ecnPathSupported() const override;
  bool ecnServerConfigured() const override;
  bool isCheckingEcn() const override;
  const std::optional<EcnPathResult>& ecnPathResult() const override;
  const std::optional<EcnPathResult>& ecnClassicResult() const override;
  const std::optional<EcnServerResult>& ecnServerResult() const override;
  bool ecnMissingIpv4() const override;
  QCoro::Task<void> runEcnPathCheck(std::string target) override;

  bool queueLocatorSupported() const override;
  bool isLocatingQueue() const override;
  bool canLocateQueue() const override;
  const std::optional<QueueLocatorResult>& lastQueueLocatorResult() const override;
  bool queueLocatorNoIpv4() const override;
  QCoro::Task<void> runQueueLocator(std::string target) override;

  // The platform's own network-quality test: none of this build's platforms has one.
  bool networkQualityOffered() const override;
  bool isReadingNetworkQuality() const override;
  const std::optional<NetworkQualityResult>& networkQualityResult() const override;
  QCoro::Task<void> runNetworkQuality() override;

  bool networkStackWindows() const override;
  bool isReadingNetworkStack() const override;
  bool networkStackReadFailed() const override;
  std::vector<std::string> networkStackEvidenceLines() const override;
  bool networkStackConsentGranted() const override;
  QCoro::Task<void> setNetworkStackConsent(bool allow) override;
  QCoro::Task<void> readNetworkStackStatus() override;

  // ---- Router check ----------------------------------------------------------------------
  bool isCheckingRouter() const override;
  double routerCheckProgress() const override;
  const std::optional<RouterProbeResult>& routerProbeResult() const override;
  const std::optional<GatewayStallResult>& gatewayStallResult() const override;
  // Offered only while neither a router check nor a connection test runs.
  bool canRunRouterCheck() const override;
  QCoro::Task<void> runRouterCheck() override;
  std::string redactMachineEvidence(const std::string& text) const override;

 private:
  AppController& app_;
  DiagnosticsController& diagnostics_;
  QueueLocatorController& queueLocator_;
  RouterCheckController& routerCheck_;
  NetworkStackController& networkStack_;
};

}  // namespace lanternwick
