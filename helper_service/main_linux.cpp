// LanternwickHelper on Linux: the development build, always in console mode, on a local socket.
#include "helper_service/helper_host.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace lanternwick;

namespace {

StopSignal* g_stop = nullptr;

}  // namespace

int main(int argc, char** argv) {
  bool console = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", CommandDispatcher::kProtocolVersion);
      return 0;
    }
    if (std::strcmp(argv[i], "--console") == 0) console = true;
  }
  if (!console) {
    std::fputs(
        "LanternwickHelper runs as a Windows service. For development, run it with --console "
        "from an elevated prompt.\n",
        stderr);
    return 1;
  }
  // The signals are taken by a waiting thread, so the handler needs nothing async-unsafe.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  StopSignal stop;
  g_stop = &stop;
  std::thread([signals] {
    int got = 0;
    sigwait(&signals, &got);
    g_stop->signal();
  }).detach();

  PowerShellProcessRunner powerShell;
  SystemInterfaceTable interfaces;
  const char* socket = std::getenv("LANTERNWICK_HELPER_SOCKET");
  PipeServerConfig pipe;
  pipe.name = socket && *socket ? socket : "/tmp/LanternwickHelper.sock";
  pipe.allowedClient = ownProgramFolder() / "Lanternwick";
  // Started as root through sudo, the helper also serves the user who started it.
  if (const char* sudoUid = std::getenv("SUDO_UID"); sudoUid && *sudoUid) {
    char* end = nullptr;
    const unsigned long uid = std::strtoul(sudoUid, &end, 10);
    if (end && *end == '\0' && uid <= 0xFFFFFFFFUL)
      pipe.allowedUids.push_back(static_cast<unsigned>(uid));
  }
  StateDirectory state = StateDirectory::forThisMachine();
  HelperServices services({state, powerShell, interfaces, makeSystemTraceSession,
                           imagePathForProcess, windowsEpochSeconds, monotonicTicks, pipe, true});
  services.log.write("Console mode.");
  HelperHost::run(services, stop);
  return 0;
}
