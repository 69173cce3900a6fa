#pragma once

#include "app/core/tolerant_json_reader.h"
#include "app/features/diagnostics/gateway_stall_check.h"
#include "app/features/diagnostics/router_probe.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>

namespace lanternwick {

// The controller's router-check group: the router probe and the stall check run side by side,
// one check at a time and never beside a connection test. The results stay in memory until the
// next check replaces them; nothing is saved.
class RouterCheckController {
 public:
  struct Dependencies {
    std::function<bool()> connectionTestRunning;
    // Started without waiting; its outcome does not matter here.
    std::function<void()> refreshNetworkLinks;
    std::function<void(std::string, Json)> sendEvent;
    std::function<void()> notify;
  };

  RouterCheckController(RouterProbe& probe, GatewayStallCheck& stallCheck,
                        Dependencies dependencies);

  bool isCheckingRouter() const { return running_; }
  // Stall rounds done over all rounds of the running check.
  double routerCheckProgress() const { return progress_; }
  const std::optional<RouterProbeResult>& routerProbeResult() const { return probeResult_; }
  const std::optional<GatewayStallResult>& stallResult() const { return stallResult_; }
  bool canRunRouterCheck() const;

  // Returns at once while a check or a connection test runs. A failure that escapes either check
  // clears the busy flag and reaches the caller.
  QCoro::Task<void> runRouterCheck();

 private:
  RouterProbe& probe_;
  GatewayStallCheck& stallCheck_;
  Dependencies deps_;
  bool running_ = false;
  double progress_ = 0;
  std::optional<RouterProbeResult> probeResult_;
  std::optional<GatewayStallResult> stallResult_;
};

}  // namespace lanternwick
