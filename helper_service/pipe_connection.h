#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace lanternwick {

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

using LineHandler = std::function<std::string(std::string_view line)>;

struct ConnectionLimits {
  // Between requests: how long a client may send nothing.
  std::chrono::milliseconds idle{10000};
  // How long a request may take to arrive whole, counted from the connect for the first one and
  // from its first byte for later ones, so a client trickling a byte at a time cannot hold an
  // instance.
  std::chrono::milliseconds request{5000};
};

// The connection loop: read in blocks of 4,096 bytes, answer every request line with one reply
// line. Ends when the client closes, stalls past the idle time-out, takes longer than the
// request deadline, overflows the line cap, a read or write fails, or the server stops.
void serveConnection(PipeConnection& connection, const LineHandler& handler, ConnectionLimits limits = {});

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
  std::chrono::milliseconds retryFirstInstance{2000};
  std::chrono::milliseconds retryBusy{500};
};

// The reply line a refused client gets before it is disconnected at once.
std::string notAllowedReplyLine();

}  // namespace lanternwick
