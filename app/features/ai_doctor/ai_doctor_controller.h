#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/ai_doctor/diagnostic_chat_service.h"
#include "app/records/copilot_analysis.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// What the AI doctor's controller part needs of the application controller.
struct AiDoctorHost {
  std::function<void()> notify;
  std::function<void(std::string name, Json properties)> event;
  std::function<void(std::exception_ptr error, Json context)> reportError;
  std::function<const std::vector<ConnectionTestResult>&()> history;
  std::function<std::vector<std::string>()> pathEvidence;
  // [{"id", "state"}] of the host settings the AI may propose on this platform.
  std::function<Json()> hostSettings;
  std::function<void(std::optional<std::string>)> setLastError;
};

// The controller's AI doctor members: the analysis of the latest results with its busy flag and
// error, and the explanation of an incident through the chat.
class AiDoctorController {
 public:
  AiDoctorController(std::shared_ptr<DiagnosticChatService> chat, AiDoctorHost host);
  ~AiDoctorController();

  const std::shared_ptr<DiagnosticChatService>& chatService() const { return chat_; }
  bool isAnalyzing() const { return analyzing_; }
  const std::optional<CopilotAnalysis>& copilotAnalysis() const { return analysis_; }
  const std::optional<std::string>& analysisError() const { return error_; }
  // The failure of the last analysis when it was asked for from `source` (the screen that shows
  // it): a failure belongs to the screen where it happened, not to every screen that shows an
  // analysis.
  const std::optional<std::string>& analysisErrorFrom(const std::string& source) const {
    return errorSource_ == source ? error_ : noError_;
  }
  // The screen that showed the failure of its request has gone: the failure goes with it.
  void dismissAnalysisError(const std::string& source) {
    if (errorSource_ != source) return;
    error_.reset();
    errorCode_.reset();
  }
  const std::optional<std::string>& analysisErrorCode() const { return errorCode_; }
  // The time of the newest result when the analysis was last asked for (none without results).
  const std::optional<DateTime>& analysisResultAt() const { return analysisResultAt_; }

  // Returns at once while an analysis runs.
  QCoro::Task<void> requestCopilotAnalysis(std::optional<std::string> question = std::nullopt,
                                           std::string source = "ai_doctor");

  // Asks the chat to explain one incident, given its description already redacted. The answer
  // stays until the next explanation; a failure goes to the controller's last error.
  QCoro::Task<void> explainIncident(std::string redactedDescription);
  bool isExplainingIncident() const { return explaining_; }
  const std::optional<std::string>& incidentExplanation() const { return explanation_; }

 private:
  std::shared_ptr<DiagnosticChatService> chat_;
  AiDoctorHost host_;
  bool analyzing_ = false;
  std::optional<CopilotAnalysis> analysis_;
  std::optional<std::string> error_;
  std::optional<std::string> errorCode_;
  std::string errorSource_;
  const std::optional<std::string> noError_;
  std::optional<DateTime> analysisResultAt_;
  bool explaining_ = false;
  std::optional<std::string> explanation_;
  // Work that resumes after the controller is gone changes nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lanternwick
