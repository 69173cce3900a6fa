#pragma once

#include <QByteArray>

#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace lanternwick {

class WorkerShared;
struct ProbeConnection;

// Answers the latency probes' WebSockets on one thread of its own that does nothing else, with
// plain non-blocking sockets. A probe's round trip should hold the line's queues and as little of
// the worker as can be: on an event loop with Qt's WebSocket server a pong left 0.2–0.4 ms after
// its request arrived, here about 0.13 ms (median, at 1 Gbit/s), and every microsecond counts
// against an ICMP echo, which the kernel answers at once, when download data queues up behind
// the request's arrival.
class ProbeResponder {
 public:
  explicit ProbeResponder(std::shared_ptr<WorkerShared> shared);
  ~ProbeResponder();
  ProbeResponder(const ProbeResponder&) = delete;
  ProbeResponder& operator=(const ProbeResponder&) = delete;

  // Starts the thread; false when the system refuses its poller.
  bool start();
  // Closes every WebSocket and ends the thread; later adoptions close their socket at once.
  void stop();

  // Completes the WebSocket handshake on `descriptor` (owned from now on) with the request's
  // `key`, then serves its frames; `pending` holds what the client sent after the request head.
  // Any thread.
  void adopt(int descriptor, QByteArray key, QByteArray pending);

 private:
  struct Adoption {
    int descriptor;
    QByteArray key;
    QByteArray pending;
  };

  void run();
  void open(Adoption adoption);
  void serve(ProbeConnection& connection, QByteArray received);
  void send(ProbeConnection& connection, const QByteArray& bytes);
  void flush(ProbeConnection& connection);
  void close(int descriptor);

  std::shared_ptr<WorkerShared> shared_;
  int poller_ = -1;
  int wake_ = -1;
  std::thread thread_;

  std::mutex mutex_;  // guards the two below
  std::vector<Adoption> adoptions_;
  bool running_ = false;

  // The responder thread's own.
  std::unordered_map<int, std::unique_ptr<ProbeConnection>> connections_;
};

}  // namespace lanternwick
