/*
 * Runs the full diagnostics and the ECN checks on demand and keeps their latest results for the
 * getters. Both runs raise a busy flag, notify, await the work with exceptions captured, then
 * lower the flag and notify again, so a failure cannot leave the flag set. They differ in the end:
 * runDiagnostics() turns a failure into the last error and a report, while runEcnPathCheck()
 * rethrows it to its caller.
 */
#include "app/features/diagnostics/diagnostics_controller.h"

#include <QNetworkAddressEntry>
#include <QNetworkInterface>

namespace lanternwick {
namespace {

// Rethrowing is the way to look inside an exception_ptr; anything not derived from std::exception
// gets the fixed text.
std::string diagnosticsFailureText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

Ipv4PresenceCheck systemIpv4PresenceCheck() {
  // The lambda captures nothing, so its coroutine does not depend on the lambda object staying
  // alive.
  return []() -> QCoro::Task<bool> {
    const auto interfaces = QNetworkInterface::allInterfaces();
    // An empty list means the interfaces could not be read, which must not be reported as missing
    // IPv4.
    if (interfaces.isEmpty()) co_return true;
    for (const auto& interface : interfaces) {
      if (interface.flags().testFlag(QNetworkInterface::IsLoopBack)) continue;
      for (const auto& entry : interface.addressEntries()) {
        const QHostAddress address = entry.ip();
        if (address.protocol() != QAbstractSocket::IPv4Protocol) continue;
        if (address.isLoopback() || address.isLinkLocal()) continue;
        co_return true;
      }
    }
    co_return false;
  };
}

DiagnosticsController::DiagnosticsController(NetworkDiagnosticsService& diagnostics,
                                             EcnPathCheck& ecnPath, EcnServerCheck& ecnServer,
                                             const Clock& clock, DiagnosticsControllerHooks hooks,
                                             Ipv4PresenceCheck deviceHasIpv4)
    : diagnostics_(diagnostics),
      ecnPath_(ecnPath),
      ecnServer_(ecnServer),
      clock_(clock),
      hooks_(std::move(hooks)),
      deviceHasIpv4_(std::move(deviceHasIpv4)) {}

QCoro::Task<void> DiagnosticsController::runDiagnostics() {
  const auto started = clock_.monotonicNow();
  const auto elapsedMs = [this, started] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonicNow() - started)
        .count();
  };
  hooks_.event("diagnostics.started", Json::object(), "info");
  isRunningDiagnostics_ = true;
  hooks_.setLastError(std::nullopt);
  hooks_.notify();
  std::exception_ptr failure;
  try {
    NetworkDiagnostics record = co_await diagnostics_.runAll();
    // Reached only on success, so a failed run leaves the previous record in place.
    lastDiagnostics_ = std::move(record);
    hooks_.event("diagnostics.completed", Json{{"durationMs", elapsedMs()}}, "info");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    hooks_.setLastError("Diagnostics failed: " + diagnosticsFailureText(failure));
    hooks_.event("diagnostics.failed", Json{{"durationMs", elapsedMs()}}, "error");
    hooks_.reportError(failure, Json{{"operation", "diagnostics"}});
  }
  isRunningDiagnostics_ = false;
  hooks_.notify();
}

QCoro::Task<void> DiagnosticsController::runEcnPathCheck(std::string target) {
  // No co_await lies between this test and raising the flag, so a second call during a run returns
  // without starting another.
  if (isCheckingEcn_ || !ecnCheckOffered()) co_return;
  isCheckingEcn_ = true;
  hooks_.notify();
  std::exception_ptr failure;
  try {
    co_await runEcnChecks(std::move(target));
  } catch (...) {
    failure = std::current_exception();
  }
  isCheckingEcn_ = false;
  hooks_.notify();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> DiagnosticsController::runEcnChecks(std::string target) {
  // The server is asked while the path passes run.
  auto server = ecnServer_.run();
  std::optional<EcnPathResult> l4s;
  std::optional<EcnPathResult> classic;
  if (ecnPathSupported()) {
    EcnPathCheck::Passes passes = co_await ecnPath_.runBoth(std::move(target));
    l4s = std::move(passes.l4s);
    classic = std::move(passes.classic);
  }
  std::optional<EcnServerResult> serverResult = co_await std::move(server);
  // Results are stored only after both checks have finished; if either throws, the previous set
  // stays whole.
  lastEcnPath_ = std::move(l4s);
  lastEcnClassicPath_ = std::move(classic);
  lastEcnServer_ = std::move(serverResult);
  // Cleared first so that an earlier run's finding does not linger. The device is asked only after
  // an inconclusive verdict, which missing IPv4 could explain.
  ecnPathLacksIpv4_ = false;
  if (lastEcnPath_ && lastEcnPath_->verdict == EcnPathVerdict::inconclusive) {
    ecnPathLacksIpv4_ = !(co_await deviceHasIpv4_());
  }
  Json properties =
      lastEcnPath_ ? ecnPathTelemetry(*lastEcnPath_, lastEcnClassicPath_) : Json::object();
  // The key is present in every event, with null when the server gave no result.
  properties["server_verdict"] =
      lastEcnServer_ ? Json(std::string(ecnServerVerdictName(lastEcnServer_->verdict)))
                     : Json(nullptr);
  hooks_.event("ecn_path.checked", std::move(properties), "info");
}

}  // namespace lanternwick
