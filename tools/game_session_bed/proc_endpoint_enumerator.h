#pragma once

#include "app/features/gaming/game_endpoint_enumerator.h"

#include <filesystem>
#include <string_view>

namespace lanternwick {

// The bed's stand-in for the connection table on Linux: the sockets a process holds (its
// /proc/<pid>/fd links) matched against its network namespace's /proc/<pid>/net/{tcp,udp}.
// IPv4 only; a connected UDP socket names its peer here, which the Windows table never does.
class ProcEndpointEnumerator final : public GameEndpointEnumerator {
 public:
  explicit ProcEndpointEnumerator(std::filesystem::path proc = "/proc") : proc_(std::move(proc)) {}
  QCoro::Task<GameSocketSnapshot> snapshotFor(std::int64_t processId) override;

  // The rows of one /proc/net table whose inode is in `inodes`, read as the connection table is.
  static void readTable(std::string_view table, EndpointProtocol protocol,
                        const std::vector<std::string>& inodes,
                        std::vector<GameEndpoint>& endpoints,
                        std::vector<ObservedLocalPort>& localPorts);

 private:
  std::filesystem::path proc_;
};

}  // namespace lanternwick
