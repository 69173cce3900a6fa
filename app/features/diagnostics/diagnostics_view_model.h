#pragma once

#include "app/features/diagnostics/router_check_view_model.h"
#include "app/core/change_notifier.h"
#include "app/features/diagnostics/ecn_path_result.h"
#include "app/features/diagnostics/network_diagnostics.h"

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

  // The network-quality tool exists only where the platform has its own test (never here).
  virtual bool networkQualityOffered() const = 0;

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
