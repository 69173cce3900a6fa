#pragma once

#include "app/features/gaming/game_endpoint_enumerator.h"
#include "app/platform/desktop_command_runner.h"

#include <chrono>
#include <string_view>
#include <vector>

namespace lanternwick {

// Reads the connection table ("netstat -ano") for one process: the public peers it talks to and
// the ports it listens or receives on.
class WindowsEndpointEnumerator : public GameEndpointEnumerator {
 public:
  explicit WindowsEndpointEnumerator(DesktopCommandRunner& runner,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

  QCoro::Task<GameSocketSnapshot> snapshotFor(std::int64_t processId) override;

  // Public foreign endpoints of the process's rows, each once, in first-seen order.
  static std::vector<GameEndpoint> parseNetstat(std::string_view output, std::int64_t processId);
  // Ports the process listens on (TCP) or receives on (UDP), loopback excluded, sorted.
  static std::vector<ObservedLocalPort> parseLocalPorts(std::string_view output,
                                                        std::int64_t processId);

 private:
  DesktopCommandRunner& runner_;
  std::chrono::milliseconds timeout_;
};

}  // namespace lanternwick
