#pragma once

#include "app/core/date_time.h"
#include "app/features/gaming/crash_analysis_api_client.h"
#include "app/features/gaming/crash_log_service.h"
#include "app/features/gaming/session_models.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lanternwick {

// The last analysis with the session it explains.
struct KeptCrashAnalysis {
  std::string gameId;
  DateTime sessionStartedAt;
  CrashAnalysisResult result;
  bool explains(const GamingSessionReport& report) const {
    return report.gameId == gameId && report.startedAt == sessionStartedAt;
  }
};

struct CrashAnalysisHost {
  std::function<void()> notify;
  std::function<void()> clearLastError;
  std::function<void(std::string)> setLastError;
};

// The controller's crash members: whether a session's game ended badly, and the AI analysis of
// a session with its crash evidence. One analysis at a time; its result is kept for the screens.
class CrashAnalysisController {
 public:
  CrashAnalysisController(CrashLogService& crashLogs, CrashAnalysisApiClient& client,
                          CrashAnalysisHost host);
  ~CrashAnalysisController();
  CrashAnalysisController(const CrashAnalysisController&) = delete;
  CrashAnalysisController& operator=(const CrashAnalysisController&) = delete;

  bool isAnalyzing() const { return analyzing_; }
  const std::optional<KeptCrashAnalysis>& lastAnalysis() const { return last_; }
  // Why the last analysis failed, until the next one starts; none after a success.
  const std::optional<std::string>& lastFailure() const { return failure_; }

  // Crash or disconnect by the application log; never fails.
  QCoro::Task<bool> endedBadly(std::string processName);
  // Collects the evidence, asks the backend and keeps the answer. A call while one runs does
  // nothing. Failures land in the controller's error; never fails itself.
  QCoro::Task<void> analyzeCrash(GamingSessionReport report);

 private:
  CrashLogService& crashLogs_;
  CrashAnalysisApiClient& client_;
  CrashAnalysisHost host_;
  bool analyzing_ = false;
  std::optional<KeptCrashAnalysis> last_;
  std::optional<std::string> failure_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lanternwick
