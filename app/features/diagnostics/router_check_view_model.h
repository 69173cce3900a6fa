#pragma once

#include "app/features/diagnostics/gateway_stall_result.h"
#include "app/features/diagnostics/router_probe_models.h"

#include <QCoroTask>

#include <optional>
#include <string>

namespace lanternwick {

// What the router check panel and the router review read of the controller.
class RouterCheckViewModel {
 public:
  virtual ~RouterCheckViewModel() = default;
  virtual bool isCheckingRouter() const = 0;
  virtual double routerCheckProgress() const = 0;
  virtual const std::optional<RouterProbeResult>& routerProbeResult() const = 0;
  virtual const std::optional<GatewayStallResult>& gatewayStallResult() const = 0;
  // Neither a router check nor a connection test runs.
  virtual bool canRunRouterCheck() const = 0;
  virtual QCoro::Task<void> runRouterCheck() = 0;
  // Machine evidence passed through this machine's redactor before the user reviews it.
  virtual std::string redactMachineEvidence(const std::string& text) const = 0;
};

}  // namespace lanternwick
