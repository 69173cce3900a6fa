#pragma once

#include "app/core/feature_module_basics.h"
#include "app/features/diagnostics/ecn_path_check.h"
#include "app/features/diagnostics/ecn_server_check.h"
#include "app/features/diagnostics/gateway_stall_check.h"
#include "app/features/diagnostics/latency_localization_service.h"
#include "app/features/diagnostics/linux_qdisc_reader.h"
#include "app/features/diagnostics/native_hop_probe.h"
#include "app/features/diagnostics/network_diagnostics_service.h"
#include "app/features/diagnostics/network_path_service.h"
#include "app/features/diagnostics/queue_locator.h"
#include "app/features/diagnostics/router_probe.h"
#include "app/features/diagnostics/upload_lag_check.h"
#include "app/features/diagnostics/windows_transfer_activity.h"

#include <memory>
#include <string>

namespace lanternwick {

class BinaryMessenger;
class NetworkPlatformAdapter;

// The diagnostics feature's module (Investigate's checks): builds the feature's services from
// the dependencies the program hands it. Building starts nothing: no file is read and nothing is
// sent. The platform's pieces (its network commands, the hop probe shared by every check that
// probes hops, the marking probe) are handed to the functions that need them.
class DiagnosticsModule {
 public:
  struct Dependencies {
    FeatureModuleBasics basics;
    // The speed-test worker, which also loads the line for the queue checks.
    std::string workerBaseUrl;
    // The server that reflects the ECN marks it receives.
    std::string ecnCheckUrl;
  };

  explicit DiagnosticsModule(Dependencies deps);

  // `routeWalker`: the probe that walks the route before any trace tool; null: the tools alone.
  std::unique_ptr<NetworkDiagnosticsService> networkDiagnosticsService(
      const NetworkPlatformAdapter& network, std::shared_ptr<NativeHopProbe> routeWalker) const;
  std::unique_ptr<LatencyLocalizationService> latencyLocalizationService(
      const NetworkPlatformAdapter& network) const;
  std::unique_ptr<WindowsTransferActivityReader> windowsTransferActivityReader() const;
  std::unique_ptr<LinuxQdiscReader> linuxQdiscReader() const;
  // `probe`: null where the system cannot mark packets (the path check is then not offered).
  std::unique_ptr<EcnPathCheck> ecnPathCheck(std::shared_ptr<EcnMarkedProbe> probe) const;
  std::unique_ptr<QueueLocator> queueLocator(std::shared_ptr<NativeHopProbe> hopProbe) const;
  std::unique_ptr<RouterProbe> routerProbe(std::shared_ptr<NativeHopProbe> hopProbe) const;
  // The router check's own stall check: 60 rounds 500 ms apart toward 1.1.1.1.
  std::unique_ptr<GatewayStallCheck> gatewayStallCheck(
      std::shared_ptr<NativeHopProbe> hopProbe) const;
  // A gaming session's stall check: up to 7200 rounds 2 s apart toward 1.1.1.1.
  std::unique_ptr<GatewayStallCheck> sessionStallCheck(
      std::shared_ptr<NativeHopProbe> hopProbe) const;
  std::unique_ptr<EcnServerCheck> ecnServerCheck() const;
  // The network path the host reports over `messenger` (the application's side; null: none).
  std::unique_ptr<NetworkPathService> networkPathService(BinaryMessenger* messenger) const;
  // Boost's before-and-after measurement against the worker's load.
  std::unique_ptr<UploadLagCheck> uploadLagCheck() const;

 private:
  Dependencies deps_;
};

}  // namespace lanternwick
