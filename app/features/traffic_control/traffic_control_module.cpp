/*
 * Builds the object graph behind the upload limiter and the traffic priorities, lowest layer
 * first: pipe transport, helper client, port, then the services that talk through that port. The
 * parts point at one another by raw pointer or reference, so the returned components object has to
 * live as long as they are in use. The other two methods hand out separate objects that share just
 * the command runner.
 */
#include "app/features/traffic_control/traffic_control_module.h"

#include "app/core/text.h"

namespace lanternwick {
namespace {

// The lower-cased last element of the program's path, split at either kind of slash.
std::string executableFileName(const std::string& path) {
  // "C:\Apps\Tool.exe" gives "tool.exe"; a path with no slash is used whole, and one that ends in
  // a slash gives an empty name.
  const auto slash = path.find_last_of("/\\");
  return text::asciiLower(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

TrafficControlModule::TrafficControlModule(Dependencies deps) : deps_(std::move(deps)) {}

std::unique_ptr<TrafficControlComponents> TrafficControlModule::trafficControl(
    TrafficControlHooks hooks) const {
  auto c = std::make_unique<TrafficControlComponents>();
  const auto& folder = deps_.basics.dataFolder;
  // The runner must be set before this call, as it is dereferenced here.
  DesktopCommandRunner& runner = *deps_.basics.runner;
  c->helperTransport = std::make_shared<NamedPipeHelperTransport>();
  c->helperClient = std::make_unique<WindowsHelperClient>(c->helperTransport);
  c->helperPort = std::make_unique<HelperClientTrafficPort>(*c->helperClient);
  c->probe = std::make_unique<UdpDnsProbe>();
  c->processLister = std::make_unique<WindowsProcessLister>(runner);
  UploadShaper::Dependencies shaper;
  shaper.helper = c->helperPort.get();
  shaper.probe = c->probe.get();
  shaper.capacity = hooks.uploadCapacityBps;
  shaper.refreshHelperStatus = hooks.refreshHelperStatus;
  shaper.settingsFile = folder / "upload-limit.json";
  shaper.clock = deps_.basics.clock;
  shaper.ownExecutable = executableFileName(deps_.executablePath);
  c->uploadShaper = std::make_unique<UploadShaper>(std::move(shaper));
  // Shares the limiter's port, so the policy commands of both go through one helper client.
  c->policies = std::make_unique<WindowsTrafficPolicyService>(
      *c->helperPort, runner, folder / "traffic-policy-journal.json");
  AdaptiveTrafficController::Dependencies adaptive;
  adaptive.policies = c->policies.get();
  adaptive.processLister = c->processLister.get();
  adaptive.currentGame = hooks.currentGame;
  adaptive.hostBusy = hooks.hostBusy;
  adaptive.firstUseAccepted = hooks.firstUseAccepted;
  adaptive.confirmConnectivity = hooks.confirmConnectivity;
  adaptive.suspendMonitoring = hooks.suspendMonitoring;
  adaptive.resumeMonitoring = hooks.resumeMonitoring;
  adaptive.settingsFile = folder / "adaptive-traffic.json";
  adaptive.reportFile = folder / "adaptive-last-session.json";
  adaptive.clock = deps_.basics.clock;
  // Comes last because it borrows the policy service and the process lister made above.
  c->adaptiveTraffic = std::make_unique<AdaptiveTrafficController>(std::move(adaptive));
  return c;
}

std::unique_ptr<ConnectionPriorityService> TrafficControlModule::connectionPriorityService() const {
  return std::make_unique<ConnectionPriorityService>(*deps_.basics.runner,
                                                     ConnectionPriorityService::Options{});
}

std::unique_ptr<WindowsProcessLister> TrafficControlModule::processLister() const {
  return std::make_unique<WindowsProcessLister>(*deps_.basics.runner);
}

}  // namespace lanternwick
