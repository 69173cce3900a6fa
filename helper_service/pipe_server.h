#pragma once

#include "helper_service/helper_log.h"
#include "helper_service/pipe_connection.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace lanternwick {

// A client the system connected, as the shared half of the server handles it. The platform
// half wraps its socket or pipe instance in one and judges the peer: at connect
// (`standingAtConnect`) and again before every request (`standing`).
class AcceptedClient : public PipeConnection {
 public:
  // The peer process, for the share of connections one process may hold.
  virtual std::uint64_t peerId() const = 0;
  virtual PeerStanding standingAtConnect() = 0;
  // Makes the connection's thread end its waits at once (the connection gives way); may be
  // called from another thread while the connection is served.
  virtual void end() = 0;
};

// The helper's pipe server: a named pipe on Windows, a local socket on Linux, with the same line
// protocol and the same check that only the application's own program is served. `serve` runs on
// the server thread until `requestStop`; each client gets a thread of its own, and `serve` waits
// for them (they end within one idle time-out, at once when stopped) before it returns.
//
// The platform files (pipe_server_win.cpp, pipe_server_linux.cpp) hold only their system's calls:
// creating the endpoint, waiting for a client, and the peer's identity. What is done with a
// connected client — the check, the slots and their limits, its thread and the dispatch — is
// shared (pipe_server.cpp).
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
  // Serves or refuses a connected client: refused when it is not the allowed program or its
  // process holds its share already; otherwise served on a thread of its own.
  void admit(std::shared_ptr<AcceptedClient> client, ConnectionSlots& slots);
  // How long the server waits for a slot to come free before it looks again.
  std::chrono::milliseconds roomWait() const;
  // Waits until every connection thread has ended.
  void waitForConnections();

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
