/*
 * Runs two independent AI requests, an analysis of the test history and an explanation of one
 * incident, and keeps their state for the screens. Each has its own busy flag, which turns a
 * second request away while the first is waiting. State changes are announced through
 * host_.notify, once when a request starts and once when it ends. After each wait the code checks
 * a weak pointer to alive_ before it touches a member, because the controller may have been
 * destroyed meanwhile.
 */
#include "app/features/ai_doctor/ai_doctor_controller.h"

namespace lanternwick {

AiDoctorController::AiDoctorController(std::shared_ptr<DiagnosticChatService> chat,
                                       AiDoctorHost host)
    : chat_(std::move(chat)), host_(std::move(host)) {}

AiDoctorController::~AiDoctorController() = default;

QCoro::Task<void> AiDoctorController::requestCopilotAnalysis(std::optional<std::string> question,
                                                             std::string source) {
  if (analyzing_) co_return;
  const std::weak_ptr<bool> alive = alive_;
  analyzing_ = true;
  error_.reset();
  errorCode_.reset();
  errorSource_ = source;
  std::vector<ConnectionTestResult> history = host_.history();
  std::optional<DateTime> latestAt;
  if (!history.empty()) latestAt = history.back().timestamp;
  // The old analysis is dropped only if the newest result has changed. Asking again about the same
  // result keeps it available during the wait and after a failure.
  if (latestAt != analysisResultAt_) analysis_.reset();
  analysisResultAt_ = latestAt;
  host_.notify();

  Json requested = Json::object();
  requested["source"] = source;
  if (!history.empty()) {
    requested["grade"] = std::string(bufferbloatGradeLabel(history.back().bufferbloatGrade()));
  }
  host_.event("ai.explain_requested", std::move(requested));

  // pathEvidence and hostSettings may be left unset and then count as empty. The other host
  // callbacks are called without a test, so they must be set.
  std::vector<std::string> evidence =
      host_.pathEvidence ? host_.pathEvidence() : std::vector<std::string>{};
  Json hostSettings = host_.hostSettings ? host_.hostSettings() : Json::array();
  try {
    // Thrown inside the try so that a missing service ends in the same handler, event and busy
    // flag reset as a failed request.
    if (!chat_) throw DiagnosticChatException(DiagnosticChatService::kCouldNotAnalyze);
    auto analyzing = chat_->analyze(std::move(history), std::move(evidence), std::move(question),
                                    std::move(hostSettings));
    CopilotAnalysis analysis = co_await std::move(analyzing);
    if (alive.expired()) co_return;
    // The event's figures are copied out before analysis is moved into analysis_ below.
    Json completed = Json::object();
    completed["source"] = source;
    completed["hostFixes"] = analysis.hostFixes.size();
    completed["confidence"] = analysis.confidence;
    analysis_ = std::move(analysis);
    host_.event("ai.analysis_completed", std::move(completed));
  } catch (const DiagnosticChatException& e) {
    if (alive.expired()) co_return;
    error_ = e.error();
    errorCode_ = e.code();
    Json failed = Json::object();
    failed["source"] = source;
    failed["code"] = e.code().value_or("error");
    host_.event("ai.explain_failed", std::move(failed));
  } catch (...) {
    if (alive.expired()) co_return;
    // errorCode_ stays empty here, as it was reset at the start and an unexpected exception
    // carries no service code.
    error_ = DiagnosticChatService::kCouldNotAnalyze;
    Json context = Json::object();
    context["operation"] = "copilot_analysis";
    host_.reportError(std::current_exception(), std::move(context));
  }
  analyzing_ = false;
  host_.notify();
}

QCoro::Task<void> AiDoctorController::explainIncident(std::string redactedDescription) {
  if (explaining_) co_return;
  const std::weak_ptr<bool> alive = alive_;
  explaining_ = true;
  host_.setLastError(std::nullopt);
  host_.notify();
  std::vector<AiChatMessage> messages{
      AiChatMessage{"user", "Explain this incident and what most likely caused it."}};
  try {
    if (!chat_) throw DiagnosticChatException(DiagnosticChatService::kCouldNotAnalyze);
    auto sending =
        chat_->send(host_.history(), std::move(messages), std::move(redactedDescription));
    std::string answer = co_await std::move(sending);
    if (alive.expired()) co_return;
    // Replaced on success alone, so a failed request leaves the previous explanation in place.
    explanation_ = std::move(answer);
  } catch (const DiagnosticChatException& e) {
    if (alive.expired()) co_return;
    host_.setLastError(e.error());
  } catch (const std::exception& e) {
    if (alive.expired()) co_return;
    host_.setLastError(std::string("Incident explanation failed: ") + e.what());
  }
  explaining_ = false;
  host_.notify();
}

}  // namespace lanternwick
