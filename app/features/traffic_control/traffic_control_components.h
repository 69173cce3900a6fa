#pragma once

#include "app/features/helper_client/named_pipe_helper_transport.h"
#include "app/features/helper_client/windows_helper_client.h"
#include "app/features/traffic_control/adaptive_traffic_controller.h"
#include "app/features/traffic_control/connection_priority.h"
#include "app/features/traffic_control/process_lister.h"
#include "app/features/traffic_control/traffic_helper_port.h"
#include "app/features/traffic_control/udp_dns_probe.h"
#include "app/features/traffic_control/upload_shaper.h"
#include "app/features/traffic_control/windows_traffic_policy_service.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace lanternwick {

// What traffic control's services ask of the application: the upload capacity, the
// helper-status refresh, whether the host is busy, the first-use acceptance, the connectivity
// check after a change, the monitor's pause, and the detected game.
struct TrafficControlHooks {
  std::function<std::optional<double>()> uploadCapacityBps;
  std::function<void()> refreshHelperStatus;
  std::function<bool()> hostBusy;
  std::function<bool()> firstUseAccepted;
  std::function<QCoro::Task<bool>()> confirmConnectivity;
  std::function<void()> suspendMonitoring;
  std::function<void()> resumeMonitoring;
  std::function<std::optional<AdaptiveGame>()> currentGame;
};

// Traffic control's services, built together because they share the helper client: the client
// itself, the upload limiter, the process lister, the traffic policy service and the traffic
// priorities; connection priority's service joins them later in the application's order of
// construction. Members are destroyed in reverse order, users before what they use.
struct TrafficControlComponents {
  std::shared_ptr<HelperTransport> helperTransport;
  std::unique_ptr<WindowsHelperClient> helperClient;
  std::unique_ptr<TrafficHelperPort> helperPort;
  std::unique_ptr<RttProbe> probe;
  std::unique_ptr<WindowsProcessLister> processLister;
  std::unique_ptr<UploadShaper> uploadShaper;
  std::unique_ptr<WindowsTrafficPolicyService> policies;
  std::unique_ptr<AdaptiveTrafficController> adaptiveTraffic;
  std::unique_ptr<ConnectionPriorityService> priority;
};

}  // namespace lanternwick
