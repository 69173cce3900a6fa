// The AI doctor members: the evidence the AI doctor reads, forwards to its controller part, and
// the host through which that part reaches the rest of the application.
#include "app/session/app_controller.h"

namespace lanternwick {
namespace {

// A check counts as evidence only when it ended less than 30 minutes ago.
bool aiEvidenceIsRecent(const std::optional<DateTime>& at, const DateTime& now) {
  return at && at->instant > now.instant - std::chrono::seconds(1800);
}

}  // namespace

AiDoctorHost AppController::aiDoctorHost() {
  AiDoctorHost host;
  host.notify = [this] { _safeNotify(); };
  host.event = [this](std::string name, Json properties) {
    sendEvent(std::move(name), std::move(properties));
  };
  host.reportError = [this](std::exception_ptr error, Json context) {
    reportError(std::move(error), std::move(context));
  };
  host.history = [this]() -> const std::vector<ConnectionTestResult>& { return connectionHistory(); };
  host.pathEvidence = [this] { return pathEvidenceForAi(); };
  // The settings recommendations and their detected states are not read in this build, so the
  // AI is offered no host setting to propose.
  host.hostSettings = [] { return Json::array(); };
  host.setLastError = [this](std::optional<std::string> text) { setLastError(std::move(text)); };
  return host;
}

std::vector<std::string> AppController::pathEvidenceForAi() const {
  const DateTime now = DateTime::local(clock_.now());
  std::vector<std::string> lines;
  const auto& queue = lastQueueLocatorResult();
  if (queue && aiEvidenceIsRecent(queue->measuredAt, now)) {
    for (auto& line : queueAiEvidenceLines(&*queue)) lines.push_back(std::move(line));
  }
  const auto& ecnPath = ecnPathResult();
  if (ecnPath && aiEvidenceIsRecent(ecnPath->at, now)) {
    for (auto& line : ecnAiEvidenceLines(ecnPath, ecnClassicResult())) lines.push_back(std::move(line));
  }
  const auto& ecnServer = ecnServerResult();
  if (ecnServer && aiEvidenceIsRecent(ecnServer->at, now)) {
    for (auto& line : ecnServerAiEvidenceLines(ecnServer)) lines.push_back(std::move(line));
  }
  return lines;
}

std::string AppController::redactMachineEvidence(const std::string& text) const {
  return evidenceRedactor_->redact(text);
}

std::optional<std::string> AppController::aiGatewayAddress() const {
  const auto last = lastResult();
  if (!last || !last->localization) return std::nullopt;
  return last->localization->gatewayAddress;
}

// The settings catalogue is not part of this build yet, so a proposal goes by its id.
std::string AppController::hostFixLabel(const std::string& operationId) const {
  return operationId;
}

QCoro::Task<void> AppController::explainIncident(std::shared_ptr<const Incident> incident) {
  if (!incident) co_return;
  auto explaining = aiDoctor_->explainIncident(monitoring_->incidentEvidence(*incident));
  co_await std::move(explaining);
}

}  // namespace lanternwick
