#pragma once

#include "app/core/change_notifier.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/ai_doctor/diagnostic_chat_service.h"
#include "app/records/connection_test_models.h"
#include "app/records/copilot_analysis.h"

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

class AppLocalizations;

// What the AI Doctor section, its analysis card and the side panel read and call.
class AiDoctorViewModel : public ChangeSource {
 public:
  virtual bool compactLayout() const = 0;
  virtual const std::vector<ConnectionTestResult>& connectionHistory() const = 0;
  virtual std::shared_ptr<DiagnosticChatService> diagnosticChatService() const = 0;
  virtual std::vector<std::string> pathEvidenceForAi() const = 0;
  // Redacted descriptions of the incidents of the last day; none without any.
  virtual std::optional<std::string> aiIncidentEvidence() const = 0;
  virtual std::string redactMachineEvidence(const std::string& text) const = 0;
  virtual void trackAiEvent(std::string name, Json properties) = 0;
  // Expires when the model is gone: work that outlives its view checks it before it reports.
  virtual std::weak_ptr<const void> lifetime() const = 0;
  // The gateway of the latest result's latency localization.
  virtual std::optional<std::string> aiGatewayAddress() const = 0;
  // Recent system events for the chat: offered only where they can be read, read only with the
  // user's consent (asked for by the chat, kept by the controller), redacted; none on a failure.
  virtual bool canCollectSystemEventEvidence() const = 0;
  virtual QCoro::Task<std::optional<std::string>> collectSystemEventEvidence() = 0;
  virtual bool systemLogConsentGranted() const = 0;
  virtual QCoro::Task<void> setSystemLogConsent(bool allow) = 0;

  virtual const std::optional<CopilotAnalysis>& copilotAnalysis() const = 0;
  virtual bool isAnalyzing() const = 0;
  virtual const std::optional<std::string>& analysisError() const = 0;
  virtual QCoro::Task<void> requestCopilotAnalysis() = 0;
  // The page that showed an analysis failure of its own request leaves: the failure goes too.
  virtual void dismissAnalysisError() {}
  // The name a proposed setting change goes by on screen; empty for a change this system cannot
  // make (a macOS fix elsewhere, a Windows setting off Windows' recommendations), which is then
  // not offered. Worded by the screen's catalogue.
  virtual std::string hostFixLabel(const AppLocalizations& strings,
                                   const std::string& operationId) const = 0;
  // Said under the offered fixes where they can be reviewed but not applied; none where they can.
  virtual std::optional<std::string> hostFixNote(const AppLocalizations& strings) const = 0;

 protected:
  ~AiDoctorViewModel() = default;
};

}  // namespace lanternwick
