#pragma once

#include "app/core/change_notifier.h"
#include "app/features/diagnostics/ecn_path_result.h"
#include "app/features/diagnostics/network_diagnostics.h"
#include "app/features/diagnostics/queue_locator_models.h"
#include "app/features/diagnostics/router_check_view_model.h"
#include "app/features/network_awareness/network_quality.h"

#include <QCoroTask>

#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// What the Investigate section reads and starts of the on-demand diagnostics, the ECN check and
// the network status read. The listeners hear about every change of these.
class DiagnosticsViewModel : public ChangeSource {
 public:
  virtual bool compactLayout() const = 0;
  virtual bool isTesting() const = 0;
  // The system's ping speaks the options the ECN check, the queue locator and the router check
  // rely on (Windows); elsewhere those tools are not shown.
  virtual bool pingCommandAvailable() const = 0;
  // The router check's members; none where the section shows no router check.
  virtual RouterCheckViewModel* routerCheck() { return nullptr; }

  // The targets the path tools offer: the default gateway when known, then public anchors.
  virtual std::vector<std::string> pathMonitorTargets() const = 0;

  virtual const std::optional<NetworkDiagnostics>& diagnostics() const = 0;
  virtual bool isRunningDiagnostics() const = 0;
  virtual QCoro::Task<void> runDiagnostics() = 0;

  virtual bool ecnPathSupported() const = 0;
  virtual bool ecnServerConfigured() const = 0;
  virtual bool isCheckingEcn() const = 0;
  virtual const std::optional<EcnPathResult>& ecnPathResult() const = 0;
  virtual const std::optional<EcnPathResult>& ecnClassicResult() const = 0;
  virtual const std::optional<EcnServerResult>& ecnServerResult() const = 0;
  virtual bool ecnMissingIpv4() const = 0;
  virtual QCoro::Task<void> runEcnPathCheck(std::string target) = 0;

  // The queue locator: where the delay builds up under load.
  virtual bool queueLocatorSupported() const = 0;
  virtual bool isLocatingQueue() const = 0;
  // No locator run, connection test or network-quality reading is in progress.
  virtual bool canLocateQueue() const = 0;
  virtual const std::optional<QueueLocatorResult>& lastQueueLocatorResult() const = 0;
  virtual bool queueLocatorNoIpv4() const = 0;
  virtual QCoro::Task<void> runQueueLocator(std::string target) = 0;

  // The network-quality tool exists only where the platform has its own test.
  virtual bool networkQualityOffered() const = 0;
  virtual bool isReadingNetworkQuality() const = 0;
  virtual const std::optional<NetworkQualityResult>& networkQualityResult() const = 0;
  virtual QCoro::Task<void> runNetworkQuality() = 0;

  // The network status read for the AI doctor, behind its consent.
  virtual bool networkStackWindows() const = 0;
  virtual bool isReadingNetworkStack() const = 0;
  virtual bool networkStackReadFailed() const = 0;
  virtual std::vector<std::string> networkStackEvidenceLines() const = 0;
  virtual bool networkStackConsentGranted() const = 0;
  virtual QCoro::Task<void> setNetworkStackConsent(bool allow) = 0;
  virtual QCoro::Task<void> readNetworkStackStatus() = 0;

 protected:
  ~DiagnosticsViewModel() = default;
};

}  // namespace lanternwick
