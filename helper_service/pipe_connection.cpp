/*
 * Splits a client's bytes into request lines, answers them in order under time and rate limits,
 * and decides which connection gives way when slots run short. A connection's thread runs
 * `serveConnection`, which feeds blocks to a `LineFramer` and calls the handler from inside its
 * callback. It reports through the atomics of `ConnectionProgress`, which `ConnectionSlots` reads
 * without stopping that thread. A slot is taken with `join` before serving and counts until
 * `leave`, even once it was told to end.
 */
#include "helper_service/pipe_connection.h"

#include <algorithm>
#include <optional>

namespace lanternwick {

bool LineFramer::feed(std::string_view bytes, const std::function<bool(std::string_view)>& onLine) {
  buffer_.append(bytes);
  // Checked before any line is cut out, so complete lines in the new bytes count towards the cap
  // too.
  if (buffer_.size() > cap_) {
    buffer_.clear();
    return false;
  }
  std::size_t start = 0;
  for (std::size_t lf = buffer_.find('\n'); lf != std::string::npos;
       lf = buffer_.find('\n', start)) {
    // The view points into `buffer_`, so it holds only during the callback, which must not feed
    // this framer. A line ended by CR LF keeps its CR.
    const std::string_view line(buffer_.data() + start, lf - start);
    start = lf + 1;
    if (line.empty() || line == "\r") continue;
    if (!onLine(line)) {
      buffer_.clear();
      return false;
    }
  }
  // Erased once, after the loop, because `start` counts from the old front: "ab\ncd" hands out
  // "ab" and leaves "cd" pending.
  buffer_.erase(0, start);
  return true;
}

namespace {

std::int64_t ticksOf(std::chrono::steady_clock::time_point t) {
  // Never 0, which stands for "not waiting".
  return std::max<std::int64_t>(1, t.time_since_epoch().count());
}

}  // namespace

void serveConnection(PipeConnection& connection, const LineHandler& handler,
                     ConnectionLimits limits, ConnectionProgress* progress) {
  using Clock = std::chrono::steady_clock;
  const PipeClock now = limits.now ? limits.now : PipeClock([] { return Clock::now(); });
  LineFramer framer;
  char block[4096];
  // When the request now awaited began, while one is awaited (not between requests). A flag
  // beside a plain time rather than an optional: g++ -O2 reads the optional's value as maybe
  // uninitialised through the inlined loop.
  bool awaiting = true;
  Clock::time_point requestBegan = now();
  const auto waiting = [&] {
    if (progress) progress->waitingSince = awaiting ? ticksOf(requestBegan) : 0;
  };
  waiting();
  // Requests that may still be sent now; refilled at the steady rate up to the burst.
  double allowance = limits.requestBurst;
  Clock::time_point refilled = now();
  for (;;) {
    // The shorter limit wins: with 10,000 ms idle, 5,000 ms per request and 3,000 ms gone, the
    // read waits 2,000 ms. Bytes that complete no request don't move `requestBegan`, so trickling
    // gains no time.
    std::chrono::milliseconds wait = limits.idle;
    if (awaiting) {
      const auto left = limits.request -
                        std::chrono::duration_cast<std::chrono::milliseconds>(now() - requestBegan);
      if (left.count() <= 0) return;
      wait = std::min(wait, left);
    }
    const PipeConnection::ReadResult r = connection.read(block, sizeof block, wait);
    if (r.status != PipeConnection::ReadStatus::data || r.bytes == 0) return;
    if (!awaiting) {
      awaiting = true;
      requestBegan = now();
      waiting();
    }
    bool answered = false;
    bool overRate = false;
    bool refused = false;
    const bool keep = framer.feed(std::string_view(block, r.bytes), [&](std::string_view line) {
      const Clock::time_point t = now();
      const double seconds = std::chrono::duration<double>(t - refilled).count();
      // Refilled per line from the time since the last one: at 8 a second, 0.25 s adds 2. After a
      // burst of 32 sent at once, the next request needs 0.125 s to pass.
      refilled = t;
      allowance =
          std::min<double>(limits.requestBurst, allowance + seconds * limits.requestsPerSecond);
      if (allowance < 1) {
        overRate = true;
        return false;
      }
      allowance -= 1;
      answered = true;
      const PeerStanding standing = connection.standing();
      if (standing == PeerStanding::refused) {
        refused = true;
        connection.refuse(notAllowedReplyLine());
        return false;
      }
      // Stays set through the write, so `mayEnd` spares a connection whose reply is still under
      // way.
      if (progress) progress->dispatching = true;
      std::string reply = handler(line, standing);
      reply += '\n';
      const bool written = connection.write(reply);
      if (progress) {
        progress->dispatching = false;
        ++progress->answered;
      }
      return written;
    });
    if (!keep || overRate || refused) return;
    // Blank lines answer nothing and leave the deadline running. After a reply, leftover bytes are
    // the start of the next request, whose time counts from here.
    if (answered) {
      if (framer.pending() == 0) {
        awaiting = false;
      } else {
        requestBegan = now();
      }
      waiting();
    }
  }
}

ConnectionSlots::ConnectionSlots(int capacity, int perPeer, std::chrono::milliseconds grace,
                                 PipeClock now)
    : capacity_(std::max(1, capacity)),
      perPeer_(std::max(1, perPeer)),
      grace_(grace),
      now_(now ? std::move(now) : PipeClock([] { return std::chrono::steady_clock::now(); })) {}

std::shared_ptr<ConnectionSlots::Slot> ConnectionSlots::join(std::uint64_t peer,
                                                             std::function<void()> end) {
  std::lock_guard lock(mutex_);
  if (static_cast<int>(slots_.size()) >= capacity_) return nullptr;
  const auto held =
      std::count_if(slots_.begin(), slots_.end(), [&](const auto& s) { return s->peer == peer; });
  if (held >= perPeer_) return nullptr;
  auto slot = std::make_shared<Slot>();
  slot->peer = peer;
  slot->end = std::move(end);
  // Set before the slot is listed, since `mayEnd` takes 0 as between requests and would let a new
  // connection go at once.
  slot->progress.waitingSince = ticksOf(now_());
  slots_.push_back(slot);
  return slot;
}

void ConnectionSlots::leave(const std::shared_ptr<Slot>& slot) {
  std::lock_guard lock(mutex_);
  slots_.erase(std::remove(slots_.begin(), slots_.end(), slot), slots_.end());
  changed_.notify_all();
}

bool ConnectionSlots::mayEnd(const Slot& slot, std::chrono::steady_clock::time_point now) const {
  if (slot.ending || slot.progress.dispatching) return false;
  if (slot.progress.answered > 0) return true;
  const std::int64_t since = slot.progress.waitingSince;
  if (since == 0) return true;
  const auto began =
      std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(since));
  return now - began >= grace_;
}

// With 8 slots, the seventh taken triggers an ending, yet the result is still true; at 8 it is
// false until a `leave`. `end` runs under `mutex_`, so it must not call back into this class.
bool ConnectionSlots::roomForNext() {
  std::lock_guard lock(mutex_);
  const bool oneEnding =
      std::any_of(slots_.begin(), slots_.end(), [](const auto& s) { return s->ending; });
  if (!oneEnding && static_cast<int>(slots_.size()) >= capacity_ - 1) {
    // Only the reserve is left: end the connection that has waited longest among those that
    // may go, one at a time.
    const auto now = now_();
    Slot* chosen = nullptr;
    std::int64_t chosenSince = 0;
    for (const auto& s : slots_) {
      if (!mayEnd(*s, now)) continue;
      // Answered connections sort as 0, ahead of those still awaiting a first reply; on a tie the
      // earliest joined goes.
      const std::int64_t since = s->progress.answered > 0 ? 0 : s->progress.waitingSince.load();
      if (!chosen || since < chosenSince) {
        chosen = s.get();
        chosenSince = since;
      }
    }
    if (chosen) {
      chosen->ending = true;
      if (chosen->end) chosen->end();
    }
  }
  return static_cast<int>(slots_.size()) < capacity_;
}

void ConnectionSlots::waitForRoom(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // May wake early or with nothing free, so the caller must ask `roomForNext` again.
  changed_.wait_for(lock, wait);
}

int ConnectionSlots::taken() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(slots_.size());
}

ConnectionLimits connectionLimitsOf(const PipeServerConfig& config) {
  ConnectionLimits limits;
  limits.idle = config.idleTimeout;
  limits.request = config.requestDeadline;
  limits.requestBurst = config.requestBurst;
  limits.requestsPerSecond = config.requestsPerSecond;
  limits.now = config.now;
  return limits;
}

std::string notAllowedReplyLine() {
  // Carries its own line feed because `refuse` gets it as it stands, while handler replies have
  // theirs added in the loop.
  return "{\"ok\":false,\"error\":\"This client is not allowed.\"}\n";
}

std::string tooManyConnectionsReplyLine() {
  return "{\"ok\":false,\"error\":\"This client has too many connections open.\"}\n";
}

}  // namespace lanternwick
