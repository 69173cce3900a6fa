// The controller's path-monitor members: they forward to `PathMonitorController`, which holds
// the run reports and the telemetry, and read the monitor for the Investigate section.
#include "app/session/app_controller.h"

#include "app/features/diagnostics/icmp_probe.h"
#include "app/features/diagnostics/queue_locator_models.h"
#include "app/session/ai_evidence.h"

namespace lanternwick {
namespace {

// The outcome is not looked at: a failed copy is not repeated.
QCoro::Task<void> pathRunAccountCopy(std::shared_ptr<RemoteWindowUploadService> service,
                                     PathRun run) {
  auto uploading = service->uploadPathRun(std::move(run));
  co_await std::move(uploading);
}

}  // namespace

PathMonitorController::Dependencies AppController::pathMonitorDependencies() {
  PathMonitorController::Dependencies deps;
  deps.monitor = pathMonitor_.get();
  deps.clock = &clock_;
  deps.sendEvent = [this](std::string name, Json properties) {
    sendEvent(std::move(name), std::move(properties));
  };
  deps.notify = [this] { _safeNotify(); };
  // The choice that gates result uploads gates run reports too.
  deps.sharingAllowed = [this] {
    return env_.anonymousResults ? env_.anonymousResults->contributeAnonymousResults()
                                 : settings_.contributeAnonymousResults;
  };
  if (env_.remoteWindowUpload) {
    // The service is shared, so a copy still in flight keeps it alive.
    deps.upload = [service = env_.remoteWindowUpload](PathRun run) {
      return pathRunAccountCopy(service, std::move(run));
    };
  }
  return deps;
}

QCoro::Task<void> AppController::startPathMonitor(std::string target) {
  auto starting = pathMonitorGroup_->startPathMonitor(std::move(target));
  co_await std::move(starting);
}

QCoro::Task<void> AppController::stopPathMonitor() {
  auto stopping = pathMonitorGroup_->stopPathMonitor();
  co_await std::move(stopping);
}

std::optional<DateTime> AppController::lastPathRunUploadAt() const {
  return pathMonitorGroup_->lastPathRunUploadAt();
}

std::vector<std::string> AppController::pathEvidenceForAi() const {
  AiEvidenceInputs inputs;
  const auto& queue = queueLocatorGroup_->lastQueueLocatorResult();
  inputs.queue = queue ? &*queue : nullptr;
  inputs.ecnPath = diagnosticsGroup_->lastEcnPath();
  inputs.ecnClassicPath = diagnosticsGroup_->lastEcnClassicPath();
  inputs.ecnServer = diagnosticsGroup_->lastEcnServer();
  inputs.networkQuality = lastNetworkQuality_;
  inputs.networkStackConsent = networkStackConsentGranted();
  inputs.transferActivity = networkStack_->transferActivity();
  inputs.qdisc = networkStack_->qdiscSnapshot();
  if (const auto last = lastResult()) inputs.newestTestAt = last->timestamp;
  return aiEvidenceLines(inputs, DateTime::utc(clock_.now()));
}

}  // namespace lanternwick
