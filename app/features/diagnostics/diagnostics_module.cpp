/*
 * Builds the diagnostics services, a new instance per call, and passes ownership to the caller.
 * The runner and clock in deps_ are dereferenced while building, so they must be set beforehand.
 * Hop and marking probes come in as shared pointers, which lets several checks use the same one,
 * while the worker's base URL feeds both latency localization and the load generators.
 */
#include "app/features/diagnostics/diagnostics_module.h"

#include "app/core/signal_wait.h"
#include "app/features/diagnostics/udp_ping_probe.h"
#include "app/features/diagnostics/worker_queue_load.h"
#include "app/l10n/app_strings.h"
#include "app/net/http_client.h"

#include <QString>
#include <QUrl>

namespace lanternwick {

DiagnosticsModule::DiagnosticsModule(Dependencies deps) : deps_(std::move(deps)) {}

std::unique_ptr<NetworkDiagnosticsService> DiagnosticsModule::networkDiagnosticsService(
    const NetworkPlatformAdapter& network, std::shared_ptr<NativeHopProbe> routeWalker) const {
  // The strings are passed as a function, so the locale is looked up when the service asks and not
  // when it is built.
  return std::make_unique<NetworkDiagnosticsService>(
      network, *deps_.basics.runner, *deps_.basics.clock,
      [] { return appStringsForSystemLocale(); }, std::move(routeWalker));
}

std::unique_ptr<LatencyLocalizationService> DiagnosticsModule::latencyLocalizationService(
    const NetworkPlatformAdapter& network) const {
  return std::make_unique<LatencyLocalizationService>(
      network, *deps_.basics.runner, QUrl(QString::fromStdString(deps_.workerBaseUrl)),
      *deps_.basics.clock);
}

std::unique_ptr<WindowsTransferActivityReader> DiagnosticsModule::windowsTransferActivityReader()
    const {
  return std::make_unique<WindowsTransferActivityReader>(*deps_.basics.runner, *deps_.basics.clock);
}

std::unique_ptr<LinuxQdiscReader> DiagnosticsModule::linuxQdiscReader() const {
  return std::make_unique<LinuxQdiscReader>(*deps_.basics.runner, *deps_.basics.clock);
}

std::unique_ptr<EcnPathCheck> DiagnosticsModule::ecnPathCheck(
    std::shared_ptr<EcnMarkedProbe> probe) const {
  return std::make_unique<EcnPathCheck>(std::move(probe), *deps_.basics.clock);
}

std::unique_ptr<QueueLocator> DiagnosticsModule::queueLocator(
    std::shared_ptr<NativeHopProbe> hopProbe) const {
  // The locator gets a load generator of its own, separate from the one uploadLagCheck() creates
  // from the same URL.
  return std::make_unique<QueueLocator>(
      std::move(hopProbe),
      std::make_unique<WorkerQueueLoad>(QUrl(QString::fromStdString(deps_.workerBaseUrl))),
      *deps_.basics.clock);
}

std::unique_ptr<RouterProbe> DiagnosticsModule::routerProbe(
    std::shared_ptr<NativeHopProbe> hopProbe) const {
  return std::make_unique<RouterProbe>(std::move(hopProbe), std::make_shared<HttpClient>());
}

std::unique_ptr<GatewayStallCheck> DiagnosticsModule::gatewayStallCheck(
    std::shared_ptr<NativeHopProbe> hopProbe) const {
  // Default settings apply here; sessionStallCheck() builds the same class with a longer schedule.
  return std::make_unique<GatewayStallCheck>(std::move(hopProbe), GatewayStallCheck::Settings{},
                                             *deps_.basics.clock);
}

std::unique_ptr<GatewayStallCheck> DiagnosticsModule::sessionStallCheck(
    std::shared_ptr<NativeHopProbe> hopProbe) const {
  // Starts from the defaults, so any setting not assigned below keeps the value the router's check
  // uses.
  GatewayStallCheck::Settings session;
  session.target = "1.1.1.1";
  session.rounds = 7200;  // four hours of play
  // Tied to the round count: 7200 rounds at 2 s make 14,400 s, or four hours. At 1 s the same
  // rounds would cover only two.
  session.interval = std::chrono::seconds(2);
  session.probeTimeout = std::chrono::seconds(2);
  session.discoveryHops = 3;
  return std::make_unique<GatewayStallCheck>(std::move(hopProbe), session, *deps_.basics.clock);
}

std::unique_ptr<EcnServerCheck> DiagnosticsModule::ecnServerCheck() const {
  return std::make_unique<EcnServerCheck>(std::make_shared<HttpClient>(), *deps_.basics.clock,
                                          deps_.ecnCheckUrl);
}

std::unique_ptr<NetworkPathService> DiagnosticsModule::networkPathService(
    BinaryMessenger* messenger) const {
  return std::make_unique<NetworkPathService>(messenger);
}

std::unique_ptr<UploadLagCheck> DiagnosticsModule::uploadLagCheck() const {
  auto probe = std::make_shared<UdpPingProbe>();
  // The lambda shares ownership of the probe, keeping it alive after this function returns, and
  // each sample goes through that same probe.
  UploadLagCheck::Sampler sampler = [probe] { return probe->measure(); };
  // The pause is taken by value, so it is copied into the coroutine and stays valid while the
  // sleep is suspended.
  UploadLagCheck::Wait wait = [](std::chrono::milliseconds pause) -> QCoro::Task<void> {
    co_await lanternwick::sleepFor(pause);
  };
  return std::make_unique<UploadLagCheck>(
      std::move(sampler),
      std::make_unique<WorkerQueueLoad>(QUrl(QString::fromStdString(deps_.workerBaseUrl))),
      std::move(wait));
}

}  // namespace lanternwick
