// The AI doctor members: the evidence the AI doctor reads, forwards to its controller part, and
// the host through which that part reaches the rest of the application.
#include "app/session/app_controller.h"

namespace lanternwick {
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

std::shared_ptr<DiagnosticChatService> AppController::diagnosticChatService() const {
  return env_.diagnosticChat;
}

std::optional<std::string> AppController::aiIncidentEvidence() const {
  return monitoring_->recentIncidentEvidence();
}

const std::optional<CopilotAnalysis>& AppController::copilotAnalysis() const {
  return aiDoctor_->copilotAnalysis();
}

const std::optional<std::string>& AppController::analysisError() const {
  return aiDoctor_->analysisError();
}

QCoro::Task<void> AppController::requestCopilotAnalysis() {
  return aiDoctor_->requestCopilotAnalysis();
}

QCoro::Task<void> AppController::requestCopilotAnalysis(std::optional<std::string> question,
                                                        std::string source) {
  return aiDoctor_->requestCopilotAnalysis(std::move(question), std::move(source));
}

const std::optional<std::string>& AppController::incidentExplanation() const {
  return aiDoctor_->incidentExplanation();
}

}  // namespace lanternwick
