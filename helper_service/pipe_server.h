#pragma once

#include "helper_service/helper_log.h"
#include "helper_service/pipe_connection.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

namespace lanternwick {

// The helper's pipe server: a named pipe on Windows, a local socket on Linux, with the same line
// protocol and the same check that only the application's own program is served. `serve` runs on
// the server thread until `requestStop`; each client gets a thread of its own, and `serve` waits
// for them (they end within one idle time-out, at once when stopped) before it returns.
class PipeServer {
 public:
  PipeServer(PipeServerConfig config, LineHandler handler, HelperLog& log);
  ~PipeServer();

  void serve();
  void requestStop();

  // The pipe's access rules (Windows): full access for LocalSystem and the Administrators,
  // read and write without the right to create pipe instances for interactive users.
  static const wchar_t* securityDescriptorSddl();

 private:
  struct Platform;
  void connectionStarted();
  void connectionEnded();

  PipeServerConfig config_;
  LineHandler handler_;
  HelperLog& log_;
  std::atomic<bool> stop_{false};
  std::unique_ptr<Platform> platform_;
  std::mutex connectionsMutex_;
  std::condition_variable connectionsChanged_;
  int connections_ = 0;
};

// The folder of the running program; "." when its path has no folder part.
std::filesystem::path ownProgramFolder();

}  // namespace lanternwick
