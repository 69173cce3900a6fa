/*
 * Assembles a path monitor service from the program's basics: a run store in the data folder, the
 * system's trace and ping as fallback, a socket prober, a clock and a resolver. The caller owns
 * the returned service, while the hop probe is shared and may be null.
 */
#include "app/features/path_monitor/path_monitor_module.h"

#include "app/features/diagnostics/dns_question.h"
#include "app/features/diagnostics/protocol_probe.h"
#include "app/features/diagnostics/queue_locator_controller.h"
#include "app/features/path_monitor/path_run_store.h"

#include <string>

namespace lanternwick {

PathMonitorModule::PathMonitorModule(Dependencies deps) : deps_(std::move(deps)) {}

std::unique_ptr<PathMonitorService> PathMonitorModule::pathMonitorService(
    std::shared_ptr<NativeHopProbe> hopProbe, const NetworkPlatformAdapter& network) const {
  PathMonitorService::Dependencies deps;
  deps.nativeProbe = std::move(hopProbe);
  deps.store = std::make_shared<FilePathRunStore>(deps_.basics.dataFolder);
  // The runner is dereferenced here, so the basics must carry one.
  deps.fallback = systemPathFallbackProbes(network, *deps_.basics.runner);
  deps.protocols = std::make_shared<SocketProtocolProbe>(std::string(kUdpPingQuestionName));
  deps.clock = deps_.basics.clock;
  deps.resolveIpv4 = &QueueLocatorController::systemResolveIpv4;
  return std::make_unique<PathMonitorService>(std::move(deps));
}

}  // namespace lanternwick
