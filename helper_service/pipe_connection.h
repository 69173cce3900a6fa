#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// What a peer may have done for it, judged when it connects and again for every request:
// `program` is the allowed program run by an allowed user, unchanged since it connected;
// `user` is an allowed user whose request cannot be shown to come from that program (another
// process of the user sent it, or the connected process runs something else now), which may
// only read the helper's own state; `refused` is anyone else.
enum class PeerStanding { refused, user, program };

// One connected client, as the connection loop sees it. Reads wait at most the time given and
// end early when the server stops; writes wait at most the idle time-out.
class PipeConnection {
 public:
  enum class ReadStatus { data, closed, idle, stopped, failed };
  struct ReadResult {
    ReadStatus status = ReadStatus::failed;
    std::size_t bytes = 0;
  };

  virtual ~PipeConnection() = default;
  virtual ReadResult read(char* buffer, std::size_t size, std::chrono::milliseconds wait) = 0;
  virtual bool write(std::string_view bytes) = 0;
  // The peer's standing for the request about to be dispatched: what was received since the
  // connect and the connected process as it is now.
  virtual PeerStanding standing() { return PeerStanding::program; }
  // Leaves one last line for a client that is not served further; it stays readable after the
  // connection ends.
  virtual void refuse(const std::string& line) { write(line); }
};

// Turns the received bytes into request lines: lines end at a line feed; empty lines and lines
// of a lone carriage return are dropped; more than `cap` bytes waiting without a line end
// overflows.
class LineFramer {
 public:
  explicit LineFramer(std::size_t cap = 65536) : cap_(cap) {}
  // Appends bytes and hands out every complete line. False on overflow, or when `onLine`
  // returned false (the reply could not be written); the buffer is then emptied.
  bool feed(std::string_view bytes, const std::function<bool(std::string_view)>& onLine);
  std::size_t pending() const { return buffer_.size(); }

 private:
  std::size_t cap_;
  std::string buffer_;
};

// Answers one request line for a peer of the given standing (never `refused`).
using LineHandler = std::function<std::string(std::string_view line, PeerStanding standing)>;

// The time the connection limits are measured in (steady time; tests drive their own).
using PipeClock = std::function<std::chrono::steady_clock::time_point()>;

// How a connection is doing, for the server's choice of which connection may be ended when
// every slot is taken. Written by the connection's thread, read by the server's.
struct ConnectionProgress {
  std::atomic<int> answered{0};          // replies written
  std::atomic<bool> dispatching{false};  // a request is being carried out
  // Since when the request now awaited has been waiting (from the connect for the first one,
  // from its first byte for later ones), in steady-clock ticks; 0 between requests.
  std::atomic<std::int64_t> waitingSince{0};
};

struct ConnectionLimits {
  // Between requests: how long a client may send nothing.
  std::chrono::milliseconds idle{10000};
  // How long a request may take to arrive whole, counted from the connect for the first one and
  // from its first byte for later ones, so a client trickling a byte at a time cannot hold an
  // instance.
  std::chrono::milliseconds request{5000};
  // Complete requests one connection may send: a burst, then this many a second. A client
  // over the rate is disconnected, so complete requests sent back to back cannot keep the
  // dispatcher to themselves either. The program's own client sends one per connection.
  int requestBurst = 32;
  double requestsPerSecond = 8;
  PipeClock now;  // steady_clock::now when empty
};

// The connection loop: read in blocks of 4,096 bytes, answer every request line with one reply
// line, each judged by the peer's standing at that moment (a refused peer gets the not-allowed
// line and the connection ends). Ends when the client closes, stalls past the idle time-out, takes
// longer than the request deadline, sends requests faster than the rate allows, overflows the line
// cap, a read or write fails, or the server stops. `progress`, when given, is kept up to date.
void serveConnection(PipeConnection& connection, const LineHandler& handler,
                     ConnectionLimits limits = {}, ConnectionProgress* progress = nullptr);

// The connections a server serves, kept so that no client can keep the others out. Each peer
// process may hold a few slots at once. The last free slot is held in reserve: when a
// connection takes it, a connection that already had an answer, or whose request has been
// waiting past the grace time, is ended to free one again. The program's own client writes its
// one request as soon as it is connected and closes after the reply, so it is never the one
// ended, and clients that hold slots with requests sent back to back or a byte at a time give
// way to it within the grace time.
class ConnectionSlots {
 public:
  struct Slot {
    std::uint64_t peer = 0;
    ConnectionProgress progress;
    std::function<void()> end;  // makes the connection's thread end; called at most once
    bool ending = false;
  };

  ConnectionSlots(int capacity, int perPeer, std::chrono::milliseconds grace, PipeClock now);

  // A slot for a connection of `peer` (a process id), whose thread `end` wakes to end it; none
  // when the peer holds its share already or no slot is free.
  std::shared_ptr<Slot> join(std::uint64_t peer, std::function<void()> end);
  void leave(const std::shared_ptr<Slot>& slot);
  // Whether a slot is free for the next connection; when only the reserve is left, first ends a
  // connection that may go (if any does).
  bool roomForNext();
  // Waits until a slot may have come free (one left, or the grace time of one ran out), at most
  // `wait`.
  void waitForRoom(std::chrono::milliseconds wait);
  int taken() const;

 private:
  bool mayEnd(const Slot& slot, std::chrono::steady_clock::time_point now) const;

  const int capacity_;
  const int perPeer_;
  const std::chrono::milliseconds grace_;
  PipeClock now_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Slot>> slots_;
};

// The settings shared by the Windows pipe server and the Linux socket server.
struct PipeServerConfig {
  // "\\.\pipe\LanternwickHelper" on Windows; a socket path on Linux.
  std::string name;
  // The one client program served (compared whole; case-insensitively on Windows).
  std::filesystem::path allowedClient;
  // A client that sends nothing for this long is disconnected, so stuck clients cannot hold
  // every instance.
  std::chrono::milliseconds idleTimeout{10000};
  // A request must arrive whole within this time (see ConnectionLimits).
  std::chrono::milliseconds requestDeadline{5000};
  int maxInstances = 8;
  // Connections one client process may hold at once.
  int maxPerClient = 4;
  // How long a connection may keep its request waiting before it gives way to another client
  // when every instance is taken.
  std::chrono::milliseconds giveWayAfter{500};
  // Complete requests per connection: a burst, then a steady rate (see ConnectionLimits).
  int requestBurst = 32;
  double requestsPerSecond = 8;
  // The uids served besides root and the user the helper runs as (Linux).
  std::vector<unsigned> allowedUids;
  PipeClock now;  // steady_clock::now when empty
  std::chrono::milliseconds retryFirstInstance{2000};
  std::chrono::milliseconds retryBusy{500};
};

// The reply line a refused client gets before it is disconnected at once.
std::string notAllowedReplyLine();
// The reply line of a client that holds its share of connections already.
std::string tooManyConnectionsReplyLine();

// The limits of one connection as the server's settings give them.
ConnectionLimits connectionLimitsOf(const PipeServerConfig& config);

}  // namespace lanternwick
