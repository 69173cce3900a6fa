#pragma once

// The arithmetic that turns a connection's TCP statistics into bytes known to have crossed the
// link. Pure, so the cases the kernel produces (losses, selective acknowledgements, resends,
// counters read from another connection) can be tried without a network.

#include <algorithm>
#include <cstdint>
#include <limits>

namespace lanternwick {

// What the peer has received of what we sent, from Linux's tcp_info: the cumulative count
// (tcpi_bytes_acked) and the segments it acknowledged selectively past a gap (tcpi_sacked, in
// segments of tcpi_snd_mss). The cumulative count stands still behind a lost segment for a
// round trip and then jumps; the selective part keeps the sum moving with what arrives. It may
// read up to a segment high while the last, shorter segment of a send is among the selective
// ones.
constexpr std::int64_t tcpBytesArrived(std::uint64_t bytesAcked, std::uint32_t sackedSegments,
                                       std::uint32_t sendMss) {
  constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t selectively =
      static_cast<std::uint64_t>(sackedSegments) * static_cast<std::uint64_t>(sendMss);
  const std::uint64_t cumulative = std::min(bytesAcked, kMost);
  return static_cast<std::int64_t>(std::min(cumulative, kMost - selectively) + selectively);
}

// Body bytes of one request known to have crossed: what the connection's peer has received
// since the request began (`arrived` less `arrivedBefore`, the count when it began), never more
// than the body bytes handed to the connection and never less than `reported` already. A count
// that goes back (a short last segment no longer counted whole, a counter of another
// connection) leaves the figure where it was.
constexpr std::int64_t bodyBytesAcrossFrom(std::int64_t reported, std::int64_t arrived,
                                           std::int64_t arrivedBefore, std::int64_t handed) {
  const std::int64_t body = arrived - arrivedBefore;
  return std::max(reported, std::min(body, handed));
}

}  // namespace lanternwick
