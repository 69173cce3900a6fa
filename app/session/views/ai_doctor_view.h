#pragma once

#include "app/features/ai_doctor/ai_doctor_view_model.h"
#include "app/session/views/forwarded_changes.h"

namespace lanternwick {

class AiDoctorController;
class AppController;
class MonitoringController;
class OptimizationController;

// The AI doctor's view of the application: the analysis forwards to the AI doctor's controller
// part, the incidents' evidence to monitoring, the proposed fixes' names to the optimisation
// part; the evidence, consent and events the controller keeps go to the controller.
class AiDoctorView final : public ForwardedChanges<AiDoctorViewModel> {
 public:
  AiDoctorView(AppController& app, AiDoctorController& aiDoctor, MonitoringController& monitoring,
               OptimizationController& optimization, std::shared_ptr<DiagnosticChatService> chat);

  bool compactLayout() const override;
  const std::vector<ConnectionTestResult>& connectionHistory() const override;
  std::shared_ptr<DiagnosticChatService> diagnosticChatService() const override { return chat_; }
  // The on-demand tools' findings of the last half hour.
  std::vector<std::string> pathEvidenceForAi() const override;
  std::optional<std::string> aiIncidentEvidence() const override;
  std::string redactMachineEvidence(const std::string& text) const override;
  // Reports an event of the AI doctor's screens (a flat property map); never fails the caller.
  void trackAiEvent(std::string name, Json properties) override;
  std::weak_ptr<const void> lifetime() const override;
  std::optional<std::string> aiGatewayAddress() const override;
  bool canCollectSystemEventEvidence() const override;
  QCoro::Task<std::optional<std::string>> collectSystemEventEvidence() override;
  bool systemLogConsentGranted() const override;
  QCoro::Task<void> setSystemLogConsent(bool allow) override;

  const std::optional<CopilotAnalysis>& copilotAnalysis() const override;
  bool isAnalyzing() const override;
  const std::optional<std::string>& analysisError() const override;
  void dismissAnalysisError() override;
  QCoro::Task<void> requestCopilotAnalysis() override;
  std::string hostFixLabel(const AppLocalizations& strings,
                           const std::string& operationId) const override;
  std::optional<std::string> hostFixNote(const AppLocalizations& strings) const override;

 private:
  AppController& app_;
  AiDoctorController& aiDoctor_;
  MonitoringController& monitoring_;
  OptimizationController& optimization_;
  std::shared_ptr<DiagnosticChatService> chat_;
};

}  // namespace lanternwick
