/*
 * Runs PowerShell through the command runner to test for administrator rights and to start a
 * second, elevated copy of the program. Both scripts answer with an exit code and one printed
 * word, and a success needs both, so a bare exit code 0 proves nothing. The start-up path reads
 * the stored preference, then checks the rights, then launches, and leaves ending the process to
 * its caller. The on-demand path launches straight away and schedules the exit itself.
 */
#include "app/features/elevation/admin_relaunch_service.h"

#include "app/core/text.h"
#include "app/features/elevation/admin_launch_preference_store.h"
#include "app/platform/command_value_quoting.h"

#include <QCoreApplication>
#include <QString>
#include <QTimer>

#include <vector>

namespace lanternwick {
namespace {

constexpr const char* kAdminCheckScript =
    "([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent())"
    ".IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)";

// Skipping the profile keeps a user's profile script from printing into the output, which the
// callers compare with a single word.
std::vector<std::string> powershellArguments(std::string script) {
  return {"-NoProfile", "-NonInteractive", "-Command", std::move(script)};
}

}  // namespace

// The runner and the clock are kept as references, so both must outlive the service. An empty exit
// function is replaced here, so exitProcess_ can be called without a check.
AdminRelaunchService::AdminRelaunchService(std::string executablePath, DesktopCommandRunner& runner,
                                           std::filesystem::path appSupportDirectory,
                                           ExitFunction exitProcess, const Clock& clock)
    : executablePath_(std::move(executablePath)),
      runner_(runner),
      appSupportDirectory_(std::move(appSupportDirectory)),
      exitProcess_(exitProcess ? std::move(exitProcess)
                               : ExitFunction([](int code) { QCoreApplication::exit(code); })),
      clock_(clock) {}

// ErrorAction Stop turns a failed start into an exception; without it the script could go on to
// print "launched". The catch block walks the inner exceptions because the Win32 error may sit
// below the outermost one. The three ends are 0 with "launched", 1223, and 1.
std::optional<std::string> AdminRelaunchService::elevatedLaunchScript(
    const std::string& executablePath) {
  if (executablePath.empty()) return std::nullopt;
  const auto path = quotePowerShellLiteral(executablePath);
  if (!path) return std::nullopt;
  // 1223 is ERROR_CANCELLED, carried by the Win32 error inside Start-Process's failure when
  // the user declines the prompt.
  return "try { Start-Process -FilePath " + *path +
         " -ArgumentList '--elevated-relaunch' -Verb RunAs -ErrorAction Stop; 'launched'; exit 0 } "
         "catch { $e = $_.Exception; while ($e) { if ($e.NativeErrorCode -eq 1223) { exit 1223 }; "
         "$e = $e.InnerException }; exit 1 }";
}

QCoro::Task<bool> AdminRelaunchService::hasAdminPrivileges() {
  auto arguments = powershellArguments(kAdminCheckScript);
  const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kAdminCheckTimeout);
  const auto result = co_await runner_.run("powershell.exe", std::move(arguments), timeout);
  // PowerShell prints a boolean as "True" and a line end, so the output is trimmed and lower-cased
  // before the comparison.
  co_return result.exitCode == 0 && text::unicodeTrimmedLower(result.stdoutText) == "true";
}

QCoro::Task<ElevationLaunchResult> AdminRelaunchService::launchElevatedCopy() {
  const auto script = elevatedLaunchScript(executablePath_);
  if (!script) co_return ElevationLaunchResult::failed;
  auto arguments = powershellArguments(*script);
  // Starting with RunAs waits for the user to answer the prompt, so this limit has to cover a
  // person's reaction, not just the command.
  const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kLaunchTimeout);
  const auto result = co_await runner_.run("powershell.exe", std::move(arguments), timeout);
  // Start-Process's success is the word it prints after it: a PowerShell that ends with 0 without
  // running the script (a stand-in that does nothing) launched nothing, and this process must
  // not end for it.
  if (result.exitCode == 0 && text::unicodeTrimmedLower(result.stdoutText) == "launched") {
    co_return ElevationLaunchResult::launched;
  }
  if (result.exitCode == kCancelledExitCode) co_return ElevationLaunchResult::cancelled;
  co_return ElevationLaunchResult::failed;
}

QCoro::Task<bool> AdminRelaunchService::relaunchedAsAdmin() {
  try {
    FileAdminLaunchPreferenceStore preference(appSupportDirectory_, clock_);
    // The preference comes first, so a start with the choice off runs no PowerShell.
    if (!co_await preference.isEnabled()) co_return false;
    if (co_await hasAdminPrivileges()) co_return false;
    co_return co_await launchElevatedCopy() == ElevationLaunchResult::launched;
  } catch (...) {
  }
  co_return false;
}

QCoro::Task<ElevationLaunchResult> AdminRelaunchService::relaunchElevated() {
  auto result = ElevationLaunchResult::failed;
  try {
    result = co_await launchElevatedCopy();
  } catch (...) {
    result = ElevationLaunchResult::failed;
  }
  // The timer holds its own copy of the exit function and no pointer to the service, so the exit
  // still happens when the service is destroyed within the delay.
  if (result == ElevationLaunchResult::launched) {
    // The pause lets the caller's last writes and replies finish before the process ends.
    QTimer::singleShot(kExitDelay, [exit = exitProcess_] { exit(0); });
  }
  co_return result;
}

}  // namespace lanternwick
