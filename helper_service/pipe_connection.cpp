#include "helper_service/pipe_connection.h"

#include <algorithm>
#include <optional>

namespace lanternwick {

bool LineFramer::feed(std::string_view bytes, const std::function<bool(std::string_view)>& onLine) {
  buffer_.append(bytes);
  if (buffer_.size() > cap_) {
    buffer_.clear();
    return false;
  }
  std::size_t start = 0;
  for (std::size_t lf = buffer_.find('\n'); lf != std::string::npos; lf = buffer_.find('\n', start)) {
    const std::string_view line(buffer_.data() + start, lf - start);
    start = lf + 1;
    if (line.empty() || line == "\r") continue;
    if (!onLine(line)) {
      buffer_.clear();
      return false;
    }
  }
  buffer_.erase(0, start);
  return true;
}

void serveConnection(PipeConnection& connection, const LineHandler& handler, ConnectionLimits limits) {
  using Clock = std::chrono::steady_clock;
  LineFramer framer;
  char block[4096];
  // When the request now awaited began; none between requests.
  std::optional<Clock::time_point> requestBegan = Clock::now();
  for (;;) {
    std::chrono::milliseconds wait = limits.idle;
    if (requestBegan) {
      const auto left =
          limits.request - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *requestBegan);
      if (left.count() <= 0) return;
      wait = std::min(wait, left);
    }
    const PipeConnection::ReadResult r = connection.read(block, sizeof block, wait);
    if (r.status != PipeConnection::ReadStatus::data || r.bytes == 0) return;
    if (!requestBegan) requestBegan = Clock::now();
    bool answered = false;
    const bool keep = framer.feed(std::string_view(block, r.bytes), [&](std::string_view line) {
      answered = true;
      std::string reply = handler(line);
      reply += '\n';
      return connection.write(reply);
    });
    if (!keep) return;
    if (answered) {
      if (framer.pending() == 0) {
        requestBegan.reset();
      } else {
        requestBegan = Clock::now();
      }
    }
  }
}

std::string notAllowedReplyLine() {
  return "{\"ok\":false,\"error\":\"This client is not allowed.\"}\n";
}

}  // namespace lanternwick
