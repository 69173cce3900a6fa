/*
 * Finds the IPv4 peers and open local ports of one process from /proc. snapshotFor() gathers the
 * inode numbers of the sockets the process holds, then passes them to readTable() with the TCP
 * table and again with the UDP table. Both passes add to the same two lists, which drop
 * duplicates. A process whose descriptors can't be listed, or that holds no socket, gives an empty
 * snapshot.
 */
#include "tools/game_session_bed/proc_endpoint_enumerator.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace lanternwick {
namespace {

// "0A00A8C0:1F90" (little-endian IPv4, big-endian port) as "192.168.0.10" and "8080".
std::optional<std::pair<std::string, std::string>> procAddress(const std::string& text) {
  // Eight hex digits are an IPv4 address; the 32 digits of an IPv6 one fail this test.
  const auto colon = text.find(':');
  if (colon != 8) return std::nullopt;
  try {
    const unsigned long raw = std::stoul(text.substr(0, 8), nullptr, 16);
    const unsigned long port = std::stoul(text.substr(colon + 1), nullptr, 16);
    // The lowest byte comes first: 0A00A8C0 gives C0, A8, 00, 0A, which is 192.168.0.10.
    const std::string host = std::to_string(raw & 0xff) + "." + std::to_string((raw >> 8) & 0xff) +
                             "." + std::to_string((raw >> 16) & 0xff) + "." +
                             std::to_string((raw >> 24) & 0xff);
    return std::make_pair(host, std::to_string(port));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Reads to the end of the stream, since /proc files report a size of zero. A file that can't be
// opened gives an empty string, which readTable() takes as a table without rows.
std::string procRead(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

void ProcEndpointEnumerator::readTable(std::string_view table, EndpointProtocol protocol,
                                       const std::vector<std::string>& inodes,
                                       std::vector<GameEndpoint>& endpoints,
                                       std::vector<ObservedLocalPort>& localPorts) {
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::istringstream columns(line);
    std::vector<std::string> c;
    for (std::string column; columns >> column;) c.push_back(column);
    // Column 9 is the inode, columns 1 and 2 the local and remote address, so a row needs ten
    // columns to be usable.
    if (c.size() < 10 || std::find(inodes.begin(), inodes.end(), c[9]) == inodes.end()) continue;
    const auto local = procAddress(c[1]);
    const auto remote = procAddress(c[2]);
    if (!local || !remote) continue;
    // Remote port 0 marks a socket without a peer.
    if (remote->second != "0") {
      const auto endpoint = buildEndpoint(remote->first, remote->second, protocol);
      if (endpoint && std::find(endpoints.begin(), endpoints.end(), *endpoint) == endpoints.end()) {
        endpoints.push_back(*endpoint);
      }
    }
    // As with the connection table: UDP sockets always, TCP ones only while listening.
    const bool noPeer = protocol == EndpointProtocol::udp || remote->second == "0";
    const int port = std::stoi(local->second);
    // Ports bound to loopback are skipped, as other machines can't reach them.
    if (noPeer && local->first.rfind("127.", 0) != 0 && port >= 1 && port <= 65535) {
      const ObservedLocalPort observed{protocol, port};
      if (std::find(localPorts.begin(), localPorts.end(), observed) == localPorts.end()) {
        localPorts.push_back(observed);
      }
    }
  }
}

QCoro::Task<GameSocketSnapshot> ProcEndpointEnumerator::snapshotFor(std::int64_t processId) {
  GameSocketSnapshot snapshot;
  const auto process = proc_ / std::to_string(processId);
  std::vector<std::string> inodes;
  std::error_code error;
  // With the error code, a process that is gone or not readable gives an empty loop instead of an
  // exception.
  for (const auto& fd : std::filesystem::directory_iterator(process / "fd", error)) {
    // A descriptor may be closed between the listing and this read. Its error is kept apart from
    // `error`, so one lost link doesn't discard the whole snapshot.
    std::error_code linkError;
    const std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
    if (!linkError && target.rfind("socket:[", 0) == 0 && target.back() == ']') {
      // Cuts the number out of the link: "socket:[12345]" has 14 characters, so 14 - 9 = 5 of them
      // are taken from position 8.
      inodes.push_back(target.substr(8, target.size() - 9));
    }
  }
  if (error || inodes.empty()) co_return snapshot;
  readTable(procRead(process / "net" / "tcp"), EndpointProtocol::tcp, inodes, snapshot.endpoints,
            snapshot.localPorts);
  readTable(procRead(process / "net" / "udp"), EndpointProtocol::udp, inodes, snapshot.endpoints,
            snapshot.localPorts);
  std::sort(snapshot.localPorts.begin(), snapshot.localPorts.end());
  co_return snapshot;
}

}  // namespace lanternwick
