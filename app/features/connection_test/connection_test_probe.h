#pragma once

#include "app/core/async_signal.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace lanternwick {

class HttpClient;
class WebSocketClient;

// A probe got no reply within its time.
class ProbeTimeout : public std::runtime_error {
 public:
  ProbeTimeout() : std::runtime_error("the probe got no reply in time") {}
};

// Which connection carried a ping, and whether this end resent something on it while the ping
// waited. Only a resend on a probe's own connection can hold its reply.
struct PingTrace {
  // Tells a socket's connections apart; a socket with one connection gives 0.
  int connection = 0;
  // False where the system does not say.
  bool resentWhileWaiting = false;
};

// A socket that measures round trips to the speed-test worker.
class ProbeSocket {
 public:
  virtual ~ProbeSocket() = default;
  // One round trip in milliseconds, or none when the socket cannot ping (closed, used up, the
  // send failed, or it closed while waiting). Throws ProbeTimeout when no reply arrives in time.
  virtual QCoro::Task<std::optional<double>> ping() = 0;
  // As ping, and fills `trace` (also when it throws); `trace` must outlive the wait. This
  // default serves a socket of one connection.
  virtual QCoro::Task<std::optional<double>> tracedPing(PingTrace& trace);
  // Ends the probe; returns once the socket is closed and never fails.
  virtual QCoro::Task<void> close() = 0;
  // Closed, or it has sent all the pings it may: probes go over HTTP instead.
  virtual bool exhausted() const = 0;
  // It opened but answered none of its pings within the time-out: it is exhausted, and another
  // socket to the same worker would most likely be as silent.
  virtual bool unanswered() const { return false; }
  // How much this end has resent on the probe's connection so far (see tcpResentSoFar); none
  // where the system does not say or the probe has no connection of its own.
  virtual std::optional<std::int64_t> resentSoFar() const { return std::nullopt; }
  // A ping timed out after earlier ones were answered, and no reply at all came on the
  // connection while it waited: the connection has stalled (until its next reply).
  virtual bool stalled() const { return false; }
};

// Round trips as a text "ping" over a WebSocket that the worker answers with one message.
// Replies are matched to pings first in, first out. Lives on the UI thread, for one use.
class WebSocketProbe final : public ProbeSocket {
 public:
  static constexpr int kMostPings = 95;
  static constexpr std::chrono::milliseconds kPingTimeout{2'000};
  // The worker answers a ping with a short word; a longer reply ends the socket.
  static constexpr std::int64_t kMostReplyBytes = 64 * 1024;

  // Takes an open socket.
  explicit WebSocketProbe(std::unique_ptr<WebSocketClient> socket);
  ~WebSocketProbe() override;
  WebSocketProbe(const WebSocketProbe&) = delete;
  WebSocketProbe& operator=(const WebSocketProbe&) = delete;

  QCoro::Task<std::optional<double>> ping() override;
  QCoro::Task<void> close() override;
  bool exhausted() const override { return closed_ || unanswered_ || sent_ >= kMostPings; }
  bool unanswered() const override { return unanswered_; }
  std::optional<std::int64_t> resentSoFar() const override;
  bool stalled() const override {
    return silentSinceAnswered_ && *silentSinceAnswered_ == answered_;
  }

  int sent() const { return sent_; }
  bool isClosed() const { return closed_; }

 private:
  struct Ping {
    QElapsedTimer stopwatch;
    AsyncSignal<std::optional<double>> done;
  };

  void onMessage();
  void markClosed();
  void unsubscribe();

  std::unique_ptr<WebSocketClient> socket_;
  std::deque<std::shared_ptr<Ping>> pending_;
  int sent_ = 0;
  int answered_ = 0;
  // The answered count when a ping timed out with no reply during its wait.
  std::optional<int> silentSinceAnswered_;
  bool unanswered_ = false;
  bool closed_ = false;
  bool closeStarted_ = false;
};

// Round trips as WebSocketProbe measures them, with the connection served on a thread of its
// own: each ping leaves, and each reply is timed, there. On the thread that runs the test a probe
// left right behind the combined phase's own upload writes (the timer fired once the loop had
// written them, so the probe's request met a queue that our writes had just filled) and its reply
// waited for the transfers to be read; ICMP beside the test waits for neither. Where the system
// stamps TCP (TcpAckStamps), a round trip runs from the system's send of the ping to its receipt
// of the worker's acknowledgement, so not even this thread's own lateness counts. Used by the
// thread that made it, for one use.
class OwnThreadWebSocketProbe final : public ProbeSocket {
 public:
  // Takes an open socket that lives on the calling thread.
  explicit OwnThreadWebSocketProbe(std::unique_ptr<WebSocketClient> socket);
  ~OwnThreadWebSocketProbe() override;
  OwnThreadWebSocketProbe(const OwnThreadWebSocketProbe&) = delete;
  OwnThreadWebSocketProbe& operator=(const OwnThreadWebSocketProbe&) = delete;

  QCoro::Task<std::optional<double>> ping() override;
  QCoro::Task<void> close() override;
  bool exhausted() const override {
    return closed_ || unanswered_ || sent_ >= WebSocketProbe::kMostPings;
  }
  bool unanswered() const override { return unanswered_; }
  std::optional<std::int64_t> resentSoFar() const override;
  bool stalled() const override;

 private:
  struct Shared;
  void markClosed();
  // Runs `work` on the probe's thread and returns when it has run.
  void runThereAndWait(const std::function<void()>& work);

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<QThread> thread_;
  std::unique_ptr<QObject> there_;  // lives on thread_
  std::unique_ptr<QObject> home_;   // lives on the owning thread; results are delivered to it
  std::unique_ptr<WebSocketClient> socket_;
  qintptr descriptor_ = -1;
  bool socketAway_ = false;  // the socket lives on thread_
  int sent_ = 0;
  // The answered count when a ping timed out with no reply during its wait.
  std::optional<int> silentSinceAnswered_;
  bool unanswered_ = false;
  bool closed_ = false;
  bool closeStarted_ = false;
};

// The probe of one load phase over several connections to the worker, with at most one ping
// waiting on each. On one shared connection a lost request or reply held every later probe
// behind its resend (a resend lost again backs the retransmission time-out off to seconds); and
// once the connection's retransmission timer, set from the idle line's round trips, fired as the
// queue filled, its loss recovery held the next requests in our own send queue until an
// acknowledgement came back (570 ms on a 0.5 Mbit/s uplink with a 1 s queue). ICMP beside the
// test has neither. Each ping goes on a connection with no ping waiting, so a resend holds only
// its own probe. A connection on which a ping timed out with no reply at all while it waited
// (ProbeSocket::stalled) takes no more pings, and a new one is opened in its place. It sends at
// most WebSocketProbe::kMostPings pings in all, as one socket would.
class SpreadProbeSocket final : public ProbeSocket {
 public:
  // Opens a connection; none when it cannot.
  using Opener = std::function<QCoro::Task<std::unique_ptr<ProbeSocket>>()>;

  // `first` is open and may have sent pings already (they count towards the limit); with
  // `connections` connections in all once openOthers has run.
  SpreadProbeSocket(std::unique_ptr<ProbeSocket> first, int alreadySent, int connections,
                    Opener opener);
  ~SpreadProbeSocket() override;
  SpreadProbeSocket(const SpreadProbeSocket&) = delete;
  SpreadProbeSocket& operator=(const SpreadProbeSocket&) = delete;

  // Opens the other connections; returns once each, and any opening under way, is open or could
  // not be opened.
  QCoro::Task<void> openOthers();
  QCoro::Task<std::optional<double>> ping() override;
  // The trace names the connection the ping went on, and counts only resends on it.
  QCoro::Task<std::optional<double>> tracedPing(PingTrace& trace) override;
  QCoro::Task<void> close() override;
  bool exhausted() const override;
  bool unanswered() const override;
  // On all of its connections.
  std::optional<std::int64_t> resentSoFar() const override;

  // Connections that take pings now.
  int connectionsInUse() const;
  // Connections that stalled and were replaced.
  int replaced() const;

 private:
  struct Connection;
  struct State;
  static void openOne(const std::shared_ptr<State>& state);
  static QCoro::Task<void> openInto(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
  int othersToOpen_ = 0;
};

// Opens a WebSocket to the address and serves it on a thread of its own; none when it fails or
// does not open within the time-out.
QCoro::Task<std::unique_ptr<OwnThreadWebSocketProbe>> openOwnThreadWebSocketProbe(
    QUrl address, std::chrono::milliseconds timeout = WebSocketProbe::kPingTimeout);

// The same as a ProbeSocket (an opener for SpreadProbeSocket).
QCoro::Task<std::unique_ptr<ProbeSocket>> openOwnThreadProbeSocket(QUrl address);

// The probe address of a worker base address: "ws" for "http", else "wss"; same host and port;
// path "/__ws".
QUrl probeAddressFor(const QUrl& workerBaseUrl);

// Opens a WebSocket to the address; none when it fails or does not open within the time-out.
QCoro::Task<std::unique_ptr<WebSocketProbe>> openWebSocketProbe(
    QUrl address, std::chrono::milliseconds timeout = WebSocketProbe::kPingTimeout);

// One HTTP round trip: HEAD for an empty download through the probe client. The elapsed
// milliseconds for a status below 400, none for another status or an error; throws ProbeTimeout
// when no response arrives within 5 s.
QCoro::Task<std::optional<double>> probeOverHttp(HttpClient& client, QUrl url);

}  // namespace lanternwick
