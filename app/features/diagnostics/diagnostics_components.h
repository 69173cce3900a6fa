#pragma once

#include "app/features/diagnostics/ecn_path_check.h"
#include "app/features/diagnostics/ecn_server_check.h"
#include "app/features/diagnostics/gateway_stall_check.h"
#include "app/features/diagnostics/latency_localization_service.h"
#include "app/features/diagnostics/linux_qdisc_reader.h"
#include "app/features/diagnostics/network_diagnostics_service.h"
#include "app/features/diagnostics/network_path_service.h"
#include "app/features/diagnostics/queue_locator.h"
#include "app/features/diagnostics/router_probe.h"
#include "app/features/diagnostics/upload_lag_check.h"
#include "app/features/diagnostics/windows_transfer_activity.h"
#include "app/features/network_awareness/network_quality.h"

#include <memory>

namespace lanternwick {

// The services under the diagnostics members: the diagnostics run and latency localization, the
// platform's network-quality test, the network status readers, the ECN, queue-locator and router
// checks, the network path service and Boost's upload-lag check (made on first use). Members are
// destroyed in reverse order.
struct DiagnosticsComponents {
  std::unique_ptr<NetworkDiagnosticsService> diagnostics;
  std::unique_ptr<LatencyLocalizationService> localization;
  std::unique_ptr<NetworkQualityReader> networkQuality;
  std::unique_ptr<WindowsTransferActivityReader> transferActivity;
  std::unique_ptr<LinuxQdiscReader> qdiscReader;
  std::unique_ptr<EcnPathCheck> ecnPathCheck;
  std::unique_ptr<QueueLocator> queueLocator;
  std::unique_ptr<RouterProbe> routerProbe;
  std::unique_ptr<GatewayStallCheck> gatewayStallCheck;
  std::unique_ptr<EcnServerCheck> ecnServerCheck;
  std::unique_ptr<NetworkPathService> networkPath;
  std::unique_ptr<UploadLagCheck> uploadLagCheck;
};

}  // namespace lanternwick
