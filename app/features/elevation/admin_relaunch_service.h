#pragma once

#include "app/core/clock.h"
#include "app/platform/desktop_command_runner.h"
#include "app/platform/elevation_launch_result.h"

#include <QCoroTask>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lanternwick {

// Starts this program again with administrator rights (PowerShell's Start-Process with the verb
// RunAs and "--elevated-relaunch") and asks whether the process already has them. The elevated
// copy waits for the single-instance mutex that this process releases when it ends.
class AdminRelaunchService {
 public:
  using ExitFunction = std::function<void(int exitCode)>;

  static constexpr std::chrono::seconds kAdminCheckTimeout{5};
  static constexpr std::chrono::seconds kLaunchTimeout{120};
  static constexpr std::chrono::milliseconds kExitDelay{300};
  // The exit code of Start-Process when the user declined the elevation prompt.
  static constexpr int kCancelledExitCode = 1223;

  // `exitProcess` ends the process (tests hand in a recorder); the default quits the
  // application's event loop with the code.
  AdminRelaunchService(std::string executablePath, DesktopCommandRunner& runner,
                       std::filesystem::path appSupportDirectory, ExitFunction exitProcess = {},
                       const Clock& clock = SystemClock::instance());

  // Whether the current Windows identity is in the built-in Administrators role. A failure to
  // run PowerShell (missing, time-out) reaches the caller.
  QCoro::Task<bool> hasAdminPrivileges();

  // Launched (exit 0), cancelled (1223) or failed (anything else, or an executable path that
  // cannot be quoted safely, in which case nothing runs). A failure to run PowerShell reaches
  // the caller.
  QCoro::Task<ElevationLaunchResult> launchElevatedCopy();

  // The start-up check: true when always-run-as-administrator is on ("run-as-admin.json"), the
  // process is not elevated, and an elevated copy was launched; the caller then ends the process
  // at once. Any failure answers false.
  QCoro::Task<bool> relaunchedAsAdmin();

  // The relaunch for an operation that needs administrator rights: launches the elevated copy
  // and, when it launched, ends this process 300 ms later with code 0. Never fails: a failure to
  // run PowerShell answers failed.
  QCoro::Task<ElevationLaunchResult> relaunchElevated();

  // The PowerShell script that starts `executablePath` elevated, the path as a single-quoted
  // literal; none when the path cannot be quoted safely.
  static std::optional<std::string> elevatedLaunchScript(const std::string& executablePath);

 private:
  std::string executablePath_;
  DesktopCommandRunner& runner_;
  std::filesystem::path appSupportDirectory_;
  ExitFunction exitProcess_;
  const Clock& clock_;
};

}  // namespace lanternwick
