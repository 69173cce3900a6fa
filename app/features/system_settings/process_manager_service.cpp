/*
 * Stops a fixed catalogue of background programs and services through Windows commands, and starts
 * the services again later. suspendAll checks which targets run, stops them and leaves the outcome
 * in state_, from which resumeAll learns what to start. A timer armed at the end of suspendAll
 * calls resumeAll if it has not been called before. Programs that were closed are not started
 * again.
 */
#include "app/features/system_settings/process_manager_service.h"

#include "app/core/background_work.h"
#include "app/core/text.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace lanternwick {

namespace {}  // namespace

const std::vector<SuspendableTarget>& suspendableTargets() {
  using enum SuspendTargetType;
  using enum SuspendCategory;
  // Process names stand without ".exe", which is added when the command is built; service names
  // are used as they are. Targets are handled in this order.
  static const std::vector<SuspendableTarget> targets = {
      {"onedrive",
       "OneDrive",
       "Microsoft cloud file sync.",
       process,
       {"OneDrive", "OneDriveStandaloneUpdater"},
       cloudSync},
      {"dropbox",
       "Dropbox",
       "Dropbox cloud file sync.",
       process,
       {"Dropbox", "DropboxUpdate"},
       cloudSync},
      {"google-drive",
       "Google Drive",
       "Google Drive desktop sync.",
       process,
       {"GoogleDriveFS"},
       cloudSync},
      {"icloud",
       "iCloud",
       "Apple iCloud sync services.",
       process,
       {"iCloudServices", "iCloudDrive"},
       cloudSync},
      {"windows-update",
       "Windows Update",
       "Windows Update background downloads.",
       service,
       {"wuauserv"},
       windowsUpdate},
      {"bits",
       "BITS",
       "Background Intelligent Transfer Service.",
       service,
       {"BITS"},
       windowsUpdate},
      {"delivery-opt",
       "Delivery Optimization",
       "Windows peer-to-peer update delivery.",
       service,
       {"DoSvc"},
       windowsUpdate},
      {"teams",
       "Microsoft Teams",
       "Teams background activity.",
       process,
       {"Teams", "ms-teams"},
       communication},
      {"slack", "Slack", "Slack desktop background activity.", process, {"slack"}, communication},
      {"steam-web",
       "Steam Background",
       "Steam WebHelper background downloads.",
       process,
       {"steamwebhelper"},
       gamePlatform},
      {"epic-web",
       "Epic Games Background",
       "Epic Games Launcher background activity.",
       process,
       {"EpicWebHelper"},
       gamePlatform},
      {"windows-search",
       "Windows Search",
       "Windows Search indexer.",
       service,
       {"WSearch"},
       systemIndex},
  };
  return targets;
}

bool isProtectedProcessName(const std::string& name) {
  // The size must match the list: a larger one would leave null pointers at the end, which the
  // comparison below cannot take.
  static const std::array<const char*, 11> protectedNames = {
      "csrss",  "svchost", "lsass",    "winlogon", "dwm",        "explorer",
      "system", "smss",    "services", "wininit",  "lanternwick"};
  // Whole names are compared without regard to case: "Explorer" is protected, "explorer.exe" is
  // not.
  const std::string lower = text::asciiLower(name);
  return std::any_of(protectedNames.begin(), protectedNames.end(),
                     [&lower](const char* p) { return lower == p; });
}

ProcessManagerService::ProcessManagerService(DesktopCommandRunner& runner) : runner_(runner) {
  autoResume_.setSingleShot(true);
  // A timer slot cannot await, so the coroutine is started detached.
  QObject::connect(&autoResume_, &QTimer::timeout, [this] { startDetached(resumeAll()); });
}

// A command that cannot be run counts as exit code 1, so callers see one kind of failure. The
// output is then left untouched. The pointer must stay valid until the call has been awaited.
QCoro::Task<int> ProcessManagerService::exitCodeOf(std::string executable,
                                                   std::vector<std::string> arguments,
                                                   std::string* out) {
  try {
    const auto result =
        co_await runner_.run(std::move(executable), std::move(arguments), kCommandTimeout);
    if (out != nullptr) *out = result.stdoutText;
    co_return result.exitCode;
  } catch (const DesktopCommandUnavailable&) {
    co_return 1;
  }
}

// One running name is enough for the whole target.
QCoro::Task<bool> ProcessManagerService::isTargetRunning(SuspendableTarget target) {
  for (const auto& name : target.names) {
    std::string out;
    if (target.type == SuspendTargetType::process) {
      std::vector<std::string> arguments{"/FI", "IMAGENAME eq " + name + ".exe"};
      const int code = co_await exitCodeOf("tasklist.exe", std::move(arguments), &out);
      // tasklist also exits with 0 when no process matches the filter, so the output must contain
      // the image name as well.
      if (code == 0 &&
          text::asciiLower(out).find(text::asciiLower(name + ".exe")) != std::string::npos)
        co_return true;
    } else {
      std::vector<std::string> arguments{"query", name};
      const int code = co_await exitCodeOf("sc.exe", std::move(arguments), &out);
      // sc query succeeds for a stopped service too; the state word in its output makes the
      // difference.
      if (code == 0 && text::asciiLower(out).find("running") != std::string::npos) co_return true;
    }
  }
  co_return false;
}

QCoro::Task<SuspensionState> ProcessManagerService::suspendAll(bool forceCloseConfirmed) {
  SuspensionState next;
  for (const auto& target : suspendableTargets()) {
    // One protected name takes the whole target out before a command is run for it.
    if (std::any_of(target.names.begin(), target.names.end(), isProtectedProcessName)) continue;
    const bool running = co_await isTargetRunning(target);
    // A target that is not running is neither a record nor a failure, so resumeAll will not start
    // a service that was already stopped.
    if (!running) continue;
    bool stopped = true;
    for (const auto& name : target.names) {
      std::vector<std::string> arguments;
      std::string executable;
      if (target.type == SuspendTargetType::process) {
        executable = "taskkill.exe";
        arguments = {"/IM", name + ".exe"};
        if (forceCloseConfirmed) arguments.push_back("/F");
      } else {
        executable = "sc.exe";
        arguments = {"stop", name};
      }
      const int code = co_await exitCodeOf(std::move(executable), std::move(arguments));
      // A failed name does not end the loop: the others are still tried, and the target counts as
      // stopped when each command returned 0.
      stopped = stopped && code == 0;
    }
    if (stopped) {
      next.records.push_back({target});
    } else {
      next.failures.push_back("Failed to suspend " + target.name);
    }
  }
  next.active = !next.records.empty();
  // Published after the last command, so state() shows the earlier result while this is still
  // working.
  state_ = next;
  // Starting a running timer again counts the four hours from now. With nothing stopped it fires
  // without effect, since resumeAll returns on an inactive state.
  autoResume_.start(std::chrono::duration_cast<std::chrono::milliseconds>(kAutoResumeDelay));
  co_return next;
}

QCoro::Task<void> ProcessManagerService::resumeAll() {
  // Stopped first, so the timer cannot start a second resume while this one waits for its
  // commands.
  autoResume_.stop();
  if (!state_.active) co_return;
  // A copy, because state_ can be replaced while the loop is suspended in a command.
  const SuspensionState stopped = state_;
  for (const auto& record : stopped.records) {
    // Programs also have records, but just the services are started again.
    if (record.target.type != SuspendTargetType::service) continue;
    for (const auto& name : record.target.names) {
      std::vector<std::string> arguments{"start", name};
      co_await exitCodeOf("sc.exe", std::move(arguments));
    }
  }
  state_ = SuspensionState{};
}

}  // namespace lanternwick
