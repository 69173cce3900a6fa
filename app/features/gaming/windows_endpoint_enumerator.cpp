/*
 * Runs netstat once per snapshot and turns its text into the peers and local ports of one process.
 * The same output goes to both parsers, which walk the rows that netstatRowsOf picks out: one
 * reads the foreign column, the other mainly the local one. A command that throws a standard
 * exception or exits with a non-zero code gives an empty snapshot instead of an error. The parsers
 * keep nothing between calls, so they can be run on any captured text.
 */
#include "app/features/gaming/windows_endpoint_enumerator.h"

#include "app/core/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <set>
#include <sstream>
#include <unordered_set>

namespace lanternwick {
namespace {

struct NetstatRow {
  EndpointProtocol protocol;
  std::string local;
  std::string foreign;
};

// Accepts the text only when the whole of it is a number: "12x" and "" give nothing. A minus sign
// still parses, so callers have to check the range themselves.
std::optional<std::int64_t> netstatInteger(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The rows of the process, in the order netstat printed them. Headers, blank lines, other
// protocols and other processes are skipped, in any display language: only the protocol column
// and the process id decide.
std::vector<NetstatRow> netstatRowsOf(std::string_view output, std::int64_t processId) {
  std::vector<NetstatRow> rows;
  std::size_t start = 0;
  // Running up to and including size() lets a last line without a newline be read; start then
  // moves to size() + 1, which ends the loop.
  while (start <= output.size()) {
    const auto newline = output.find('\n', start);
    const std::string line(output.substr(
        start, newline == std::string_view::npos ? std::string_view::npos : newline - start));
    start = newline == std::string_view::npos ? output.size() + 1 : newline + 1;
    // Splitting on whitespace also drops the '\r' that ends a Windows line.
    std::istringstream columns(line);
    std::vector<std::string> cols;
    for (std::string col; columns >> col;) cols.push_back(col);
    // A UDP row has no state column and so only four: protocol, local, foreign, process id. A TCP
    // row has five, which is why the id is taken from the last column.
    if (cols.size() < 4) continue;
    std::string proto = cols[0];
    proto = text::asciiUpper(proto);
    EndpointProtocol protocol;
    if (proto == "TCP" || proto == "TCPV6") {
      protocol = EndpointProtocol::tcp;
    } else if (proto == "UDP" || proto == "UDPV6") {
      protocol = EndpointProtocol::udp;
    } else {
      continue;
    }
    const auto pid = netstatInteger(cols.back());
    if (!pid || *pid != processId) continue;
    rows.push_back({protocol, cols[1], cols[2]});
  }
  return rows;
}

}  // namespace

WindowsEndpointEnumerator::WindowsEndpointEnumerator(DesktopCommandRunner& runner,
                                                     std::chrono::milliseconds timeout)
    : runner_(runner), timeout_(timeout) {}

QCoro::Task<GameSocketSnapshot> WindowsEndpointEnumerator::snapshotFor(std::int64_t processId) {
  DesktopCommandResult result;
  try {
    std::vector<std::string> arguments{"-ano"};
    auto run = runner_.run("netstat", std::move(arguments), timeout_);
    result = co_await std::move(run);
  } catch (const std::exception&) {
    co_return GameSocketSnapshot{};
  }
  if (result.exitCode != 0) co_return GameSocketSnapshot{};
  co_return GameSocketSnapshot{parseNetstat(result.stdoutText, processId),
                               parseLocalPorts(result.stdoutText, processId)};
}

std::vector<GameEndpoint> WindowsEndpointEnumerator::parseNetstat(std::string_view output,
                                                                  std::int64_t processId) {
  std::vector<GameEndpoint> endpoints;
  // The set only answers whether an endpoint was met before; the vector keeps the order.
  std::unordered_set<GameEndpoint> seen;
  for (const auto& row : netstatRowsOf(output, processId)) {
    const auto split = splitHostPort(row.foreign);
    if (!split) continue;
    const auto endpoint = buildEndpoint(split->first, split->second, row.protocol);
    if (endpoint && seen.insert(*endpoint).second) endpoints.push_back(*endpoint);
  }
  return endpoints;
}

std::vector<ObservedLocalPort> WindowsEndpointEnumerator::parseLocalPorts(std::string_view output,
                                                                          std::int64_t processId) {
  std::set<ObservedLocalPort> ports;
  for (const auto& row : netstatRowsOf(output, processId)) {
    if (row.protocol == EndpointProtocol::tcp) {
      // A TCP row counts only as a listening socket: no peer, or the peer port 0.
      const auto peer = splitHostPort(row.foreign);
      if (peer && peer->second != "0") continue;
    }
    const auto local = splitHostPort(row.local);
    if (!local) continue;
    std::string host = local->first;
    host = text::asciiLower(host);
    // The prefix covers the whole 127.x.x.x range, not just 127.0.0.1.
    if (host.rfind("127.", 0) == 0 || host == "[::1]") continue;
    const auto port = netstatInteger(local->second);
    if (!port || *port < 1 || *port > 65535) continue;
    ports.insert(ObservedLocalPort{row.protocol, static_cast<int>(*port)});
  }
  return {ports.begin(), ports.end()};
}

}  // namespace lanternwick
