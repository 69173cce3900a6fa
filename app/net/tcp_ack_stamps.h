#pragma once

// Round trips of what this end writes on a TCP socket, timed by the system where it stamps the
// packets. No Qt here: the Windows build of this file is compiled on its own.

#include <cstdint>
#include <memory>
#include <optional>

namespace lanternwick {

// Timed in the program, a round trip holds every wait of the program's own thread: on a busy
// machine a reply that came in on time was read 5–20 ms later, and the probe read that as the
// line's latency (ICMP beside it, answered and stamped by the kernels, did not). These stamps are
// taken by the system: when the last segment of a write entered the send path and when the peer
// acknowledged it. The peer's acknowledgement of a request leaves with its reply, or sooner, so
// the span is the line's round trip with none of this machine's scheduling in it.
class TcpAckStamps {
 public:
  // Starts stamping on the connected TCP socket `socket`, which must have nothing unacknowledged
  // in flight. None where the system does not stamp TCP (Windows) or refuses. A thread of its own
  // takes the stamps as they come (each wakes the socket's pollers until it is taken); the
  // object must be destroyed before the socket is closed.
  static std::unique_ptr<TcpAckStamps> start(std::intptr_t socket);

  virtual ~TcpAckStamps() = default;
  // Call right after a write has been handed to the system: a mark for what was written so far;
  // none when the system does not say or nothing was handed to it since the last mark. Marks
  // are taken on one thread.
  virtual std::optional<std::uint32_t> markWritten() = 0;
  // Milliseconds from when the system sent the bytes up to `mark` to when the peer acknowledged
  // them; none until both stamps have come in.
  virtual std::optional<double> roundTripMs(std::uint32_t mark) = 0;
};

}  // namespace lanternwick
