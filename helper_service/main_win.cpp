// LanternwickHelper on Windows: a service of its own process, or a console program for
// development ("--console").
#include "helper_service/credential_cleaner_win.h"
#include "helper_service/helper_host.h"
#include "helper_service/state_file.h"
#include "helper_service/uninstall_cleanup.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <cstdio>
#include <cwchar>
#include <memory>

using namespace lanternwick;

namespace {

const wchar_t kServiceName[] = L"LanternwickHelper";

// Shared by the service control handler, the console handler and the host loop. It is global
// because the handlers run on other threads and are registered without a context of their own.
StopSignal g_stop;
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
SERVICE_STATUS g_status{};
DWORD g_checkPoint = 1;
// Empty until services() is first called, so --version and --ledger-active answer without setting
// up the helper.
std::unique_ptr<HelperServices> g_services;

// Fills the whole status each time, so nothing from an earlier state lingers. The check point
// rises with each pending report, which the service manager takes as progress, and is 0 in a
// settled state.
void report(DWORD state, DWORD accepted, DWORD waitHint, bool pending) {
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = state;
  g_status.dwControlsAccepted = accepted;
  g_status.dwWin32ExitCode = 0;
  g_status.dwServiceSpecificExitCode = 0;
  g_status.dwCheckPoint = pending ? g_checkPoint++ : 0;
  g_status.dwWaitHint = waitHint;
  SetServiceStatus(g_statusHandle, &g_status);
}

HelperServices& services() {
  static PowerShellProcessRunner powerShell;
  static SystemInterfaceTable interfaces;
  // This test takes no lock: the control and console handlers leave services() alone, and each run
  // mode calls it from a single thread.
  if (!g_services) {
    const StateDirectory state = StateDirectory::forThisMachine();
    PipeServerConfig pipe;
    pipe.name = "\\\\.\\pipe\\LanternwickHelper";
    pipe.allowedClient = ownProgramFolder() / L"Lanternwick.exe";
    g_services = std::make_unique<HelperServices>(
        HelperParts{state, powerShell, interfaces, makeSystemTraceSession, imagePathForProcess,
                    windowsEpochSeconds, monotonicTicks, pipe, true});
  }
  return *g_services;
}

DWORD WINAPI onServiceControl(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // Reported before the signal: once signalled, the service thread may report SERVICE_STOPPED,
      // and a later pending report would overwrite that final state.
      report(SERVICE_STOP_PENDING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 10000, true);
      g_stop.signal();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  g_statusHandle = RegisterServiceCtrlHandlerExW(kServiceName, onServiceControl, nullptr);
  // Without a handle no state can be reported, so there is nothing to run.
  if (!g_statusHandle) return;
  // Sent before services() builds the helper, so that this work falls within the announced start
  // time of 10 seconds.
  report(SERVICE_START_PENDING, 0, 10000, true);
  services().log.write("Service starting.");
  report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0, false);
  HelperHost::run(services(), g_stop);
  report(SERVICE_STOPPED, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0, false);
}

BOOL WINAPI onConsoleControl(DWORD) {
  // The handler runs on a thread of its own and only signals. TRUE marks Ctrl+C as handled, which
  // keeps the default handler from ending the process before the host loop has finished.
  g_stop.signal();
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Plain line feeds, as on every platform.
  _setmode(_fileno(stdout), _O_BINARY);
  // Log lines already end in CR LF; text mode would put a second CR before the line feed.
  _setmode(_fileno(stderr), _O_BINARY);
  bool console = false;
  // Arguments are taken in order, and the first one that gives an answer ends the program.
  // --console only sets a flag, so "--console --version" still prints the version and starts
  // nothing.
  for (int i = 1; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--version") == 0) {
      std::printf("%s\n", CommandDispatcher::kProtocolVersion);
      return 0;
    }
    if (std::wcscmp(argv[i], L"--console") == 0) console = true;
    // The uninstaller, elevated, after it stopped the service: puts back what the helper changed.
    if (std::wcscmp(argv[i], L"--uninstall") == 0) {
      WindowsCredentialCleaner credentials;
      const UninstallCleanupResult result = runUninstallCleanup(services(), credentials);
      std::printf("policies %s, metrics %s, credentials deleted %d\n",
                  result.policiesRemoved ? "removed" : "NOT removed",
                  result.metricsRestored ? "restored" : "NOT restored", result.credentialsDeleted);
      std::fputs(result.problems.c_str(), stdout);
      return result.complete() ? 0 : 2;
    }
    // The uninstaller asks whether Fix changes are still in place: 3 yes, 0 no, 1 unreadable.
    if (std::wcscmp(argv[i], L"--ledger-active") == 0 && i + 1 < argc) {
      // The path comes from the next argument, and the read is bounded at 64 MiB (64 * 1,048,576
      // bytes).
      const StateFileRead ledger =
          readStateFileBounded(std::filesystem::path(argv[i + 1]), 64u << 20);
      // Tested before ok(), so that an absent ledger counts as no changes and not as an unreadable
      // one.
      if (ledger.status == StateFileRead::Status::missing) return 0;
      if (!ledger.ok()) return 1;
      return ledgerHasActiveChanges(ledger.bytes) ? 3 : 0;
    }
  }
  if (console) {
    // Registered before the services are built, so that Ctrl+C during the setup also goes through
    // g_stop.
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    services().log.write("Console mode.");
    HelperHost::run(services(), g_stop);
    return 0;
  }
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(kServiceName), serviceMain},
                                  {nullptr, nullptr}};
  // Blocks while the service runs, with serviceMain on another thread. It fails when the program
  // was not started by the service manager, as from a prompt, and then the hint below is printed.
  if (StartServiceCtrlDispatcherW(table)) return 0;
  std::fputs(
      "LanternwickHelper runs as a Windows service. For development, run it with --console "
      "from an elevated prompt.\n",
      stderr);
  return 1;
}
