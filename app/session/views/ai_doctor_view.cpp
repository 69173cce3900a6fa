#include "app/session/views/ai_doctor_view.h"

#include "app/features/ai_doctor/ai_doctor_controller.h"
#include "app/features/monitoring/monitoring_controller.h"
#include "app/features/system_settings/optimization_controller.h"
#include "app/l10n/app_strings.h"
#include "app/session/app_controller.h"

#include <utility>

namespace lanternwick {

AiDoctorView::AiDoctorView(AppController& app, AiDoctorController& aiDoctor,
                           MonitoringController& monitoring, OptimizationController& optimization,
                           std::shared_ptr<DiagnosticChatService> chat)
    : ForwardedChanges(app),
      app_(app),
      aiDoctor_(aiDoctor),
      monitoring_(monitoring),
      optimization_(optimization),
      chat_(std::move(chat)) {}

bool AiDoctorView::compactLayout() const {
  return app_.compactLayout();
}

const std::vector<ConnectionTestResult>& AiDoctorView::connectionHistory() const {
  return app_.connectionHistory();
}

std::vector<std::string> AiDoctorView::pathEvidenceForAi() const {
  return app_.pathEvidenceForAi();
}

std::optional<std::string> AiDoctorView::aiIncidentEvidence() const {
  return monitoring_.recentIncidentEvidence();
}

std::string AiDoctorView::redactMachineEvidence(const std::string& text) const {
  return app_.redactMachineEvidence(text);
}

void AiDoctorView::trackAiEvent(std::string name, Json properties) {
  app_.trackAiEvent(std::move(name), std::move(properties));
}

std::weak_ptr<const void> AiDoctorView::lifetime() const {
  // This view lives and dies with the controller.
  return app_.lifetime();
}

std::optional<std::string> AiDoctorView::aiGatewayAddress() const {
  // The newest gateway a test found: the last test may have run without locating the latency.
  const auto& history = app_.connectionHistory();
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (it->localization && it->localization->gatewayAddress &&
        !it->localization->gatewayAddress->empty()) {
      return it->localization->gatewayAddress;
    }
  }
  return std::nullopt;
}

bool AiDoctorView::canCollectSystemEventEvidence() const {
  return app_.canCollectSystemEventEvidence();
}

QCoro::Task<std::optional<std::string>> AiDoctorView::collectSystemEventEvidence() {
  return app_.collectSystemEventEvidence();
}

bool AiDoctorView::systemLogConsentGranted() const {
  return app_.systemLogConsentGranted();
}

QCoro::Task<void> AiDoctorView::setSystemLogConsent(bool allow) {
  return app_.setSystemLogConsent(allow);
}

const std::optional<CopilotAnalysis>& AiDoctorView::copilotAnalysis() const {
  return aiDoctor_.copilotAnalysis();
}

bool AiDoctorView::isAnalyzing() const {
  return aiDoctor_.isAnalyzing();
}

// The page's own requests: a failed explanation of a poor grade on Home is not shown here.
const std::optional<std::string>& AiDoctorView::analysisError() const {
  return aiDoctor_.analysisErrorFrom("ai_doctor");
}

void AiDoctorView::dismissAnalysisError() {
  aiDoctor_.dismissAnalysisError("ai_doctor");
}

QCoro::Task<void> AiDoctorView::requestCopilotAnalysis() {
  return aiDoctor_.requestCopilotAnalysis();
}

// The name of a proposed setting: the macOS fixes by their catalogue text, on macOS only; the
// Windows ones by the fetched recommendation's setting name, elsewhere than macOS. Anything else
// has no name, so it is not offered: a bare id tells the user nothing, and a fix for another
// system cannot be applied here.
std::string AiDoctorView::hostFixLabel(const AppLocalizations& strings,
                                       const std::string& operationId) const {
  const bool macos = optimization_.onMacos();
  if (operationId == "macos-flush-dns") return macos ? strings.aiFixFlushDns() : std::string();
  if (operationId == "macos-renew-dhcp") return macos ? strings.aiFixRenewDhcp() : std::string();
  if (operationId == "macos-dns-servers") return macos ? strings.aiFixDnsServers() : std::string();
  if (macos) return {};
  for (const auto& row : optimization_.recommendations()) {
    if (row.id == operationId) return row.setting;
  }
  return {};
}

std::optional<std::string> AiDoctorView::hostFixNote(const AppLocalizations& strings) const {
  if (app_.platform().windows() || optimization_.onMacos()) return std::nullopt;
  return strings.winCmdApplyOnlyWindows();
}

}  // namespace lanternwick
