/*
 * Runs one crash analysis at a time: it gathers four pieces of evidence, builds a request from
 * them, sends it through the API client and keeps the answer or the failure text. The host's
 * callbacks, each optional, are told at the start and at the end. Since the owner may destroy the
 * controller while a coroutine waits, a shared flag is checked after the waits before members are
 * used again.
 */
#include "app/features/gaming/crash_analysis_controller.h"

namespace lanternwick {

CrashAnalysisController::CrashAnalysisController(CrashLogService& crashLogs,
                                                 CrashAnalysisApiClient& client,
                                                 CrashAnalysisHost host)
    : crashLogs_(crashLogs), client_(client), host_(std::move(host)) {}

CrashAnalysisController::~CrashAnalysisController() {
  *alive_ = false;
}

QCoro::Task<bool> CrashAnalysisController::endedBadly(std::string processName) {
  try {
    auto detect = crashLogs_.detectExitType(std::move(processName));
    const GameExitType type = co_await std::move(detect);
    co_return type == GameExitType::crash || type == GameExitType::disconnect;
  } catch (...) {
    // A check that fails counts as no bad ending, the same answer as a clean exit.
    co_return false;
  }
}

QCoro::Task<void> CrashAnalysisController::analyzeCrash(GamingSessionReport report) {
  // The crash check at a session's end and the section's action may meet: the second waits for
  // nothing and sends nothing.
  if (analyzing_) co_return;
  // This copy keeps the flag readable after the controller is gone; reading alive_ itself would
  // then touch a destroyed member.
  const auto alive = alive_;
  analyzing_ = true;
  failure_.reset();
  if (host_.clearLastError) host_.clearLastError();
  if (host_.notify) host_.notify();
  std::optional<std::string> error;
  try {
    // Started together: each is its own PowerShell process.
    auto events = crashLogs_.collectEventLogs();
    auto crashLog = crashLogs_.collectGameCrashLog(report.gameId);
    auto context = crashLogs_.collectSystemContext();
    // A stored report keeps no process name: the game's id is looked for instead.
    auto exitCheck = crashLogs_.detectExitType(report.gameId);
    // An exception from any of the four ends the analysis before anything is sent. An empty crash
    // log is no failure: the request then carries an empty list.
    std::vector<EventLogEntry> entries = co_await std::move(events);
    std::optional<GameCrashLog> log = co_await std::move(crashLog);
    SystemContext system = co_await std::move(context);
    const GameExitType exitType = co_await std::move(exitCheck);
    if (!*alive) co_return;
    auto request = CrashAnalysisRequest::from(report, exitType, std::move(entries), std::move(log),
                                              std::move(system));
    auto send = client_.analyze(std::move(request));
    CrashAnalysisResult result = co_await std::move(send);
    if (!*alive) co_return;
    // Replaced only on success, so after a failure the earlier analysis stays, and explains()
    // tells which session it belongs to.
    last_ = KeptCrashAnalysis{report.gameId, report.startedAt, std::move(result)};
  } catch (const CrashAnalysisException& failure) {
    // This message is already worded for the user, so it gets no prefix, unlike the one below.
    error = failure.what();
  } catch (const std::exception& failure) {
    error = std::string("Crash analysis failed: ") + failure.what();
  } catch (...) {
    error = "Crash analysis failed: unknown error";
  }
  // Needed again here because the catch blocks are also reached after a wait. The state is settled
  // before notify, so a listener sees the analysis as finished with its failure in place.
  if (!*alive) co_return;
  analyzing_ = false;
  failure_ = error;
  if (error && host_.setLastError) host_.setLastError(*error);
  if (host_.notify) host_.notify();
}

}  // namespace lanternwick
