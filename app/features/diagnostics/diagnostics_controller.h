#pragma once

#include "app/core/clock.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/diagnostics/ecn_path_check.h"
#include "app/features/diagnostics/ecn_server_check.h"
#include "app/features/diagnostics/network_diagnostics.h"
#include "app/features/diagnostics/network_diagnostics_service.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace lanternwick {

// What the diagnostics group needs of the application controller around it.
struct DiagnosticsControllerHooks {
  std::function<void()> notify;
  std::function<void(std::optional<std::string>)> setLastError;
  std::function<void(std::string name, Json properties, std::string severity)> event;
  std::function<void(std::exception_ptr error, Json context)> reportError;
};

// Whether this device holds a usable IPv4 address (loopback and link-local excluded); true when
// the interfaces cannot be read.
using Ipv4PresenceCheck = std::function<QCoro::Task<bool>()>;
Ipv4PresenceCheck systemIpv4PresenceCheck();

// The controller's on-demand diagnostics and ECN members: they run the checks, keep the last
// results in memory (nothing is saved), report each run and tell the controller to notify.
class DiagnosticsController {
 public:
  DiagnosticsController(NetworkDiagnosticsService& diagnostics, EcnPathCheck& ecnPath,
                        EcnServerCheck& ecnServer, const Clock& clock,
                        DiagnosticsControllerHooks hooks,
                        Ipv4PresenceCheck deviceHasIpv4 = systemIpv4PresenceCheck());

  bool isRunningDiagnostics() const { return isRunningDiagnostics_; }
  const std::optional<NetworkDiagnostics>& lastDiagnostics() const { return lastDiagnostics_; }
  QCoro::Task<void> runDiagnostics();

  bool ecnServerConfigured() const { return ecnServer_.configured(); }
  bool ecnPathSupported() const { return ecnPath_.canMarkProbes(); }
  bool ecnCheckOffered() const { return ecnPathSupported() || ecnServerConfigured(); }
  bool isCheckingEcn() const { return isCheckingEcn_; }
  const std::optional<EcnPathResult>& lastEcnPath() const { return lastEcnPath_; }
  const std::optional<EcnPathResult>& lastEcnClassicPath() const { return lastEcnClassicPath_; }
  const std::optional<EcnServerResult>& lastEcnServer() const { return lastEcnServer_; }
  bool ecnPathLacksIpv4() const { return ecnPathLacksIpv4_; }
  QCoro::Task<void> runEcnPathCheck(std::string target);

 private:
  QCoro::Task<void> runEcnChecks(std::string target);

  NetworkDiagnosticsService& diagnostics_;
  EcnPathCheck& ecnPath_;
  EcnServerCheck& ecnServer_;
  const Clock& clock_;
  DiagnosticsControllerHooks hooks_;
  Ipv4PresenceCheck deviceHasIpv4_;

  bool isRunningDiagnostics_ = false;
  std::optional<NetworkDiagnostics> lastDiagnostics_;
  bool isCheckingEcn_ = false;
  std::optional<EcnPathResult> lastEcnPath_;
  std::optional<EcnPathResult> lastEcnClassicPath_;
  std::optional<EcnServerResult> lastEcnServer_;
  bool ecnPathLacksIpv4_ = false;
};

}  // namespace lanternwick
