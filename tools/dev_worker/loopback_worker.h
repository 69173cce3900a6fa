#pragma once

#include "tools/dev_worker/worker_faults.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

namespace lanternwick {

class ConnectionLoop;
class LoopThread;
class ProbeResponder;
class WorkerShared;

struct LoopbackWorkerOptions {
  QHostAddress host = QHostAddress(QHostAddress::LocalHost);
  quint16 port = 0;  // 0: any free port, read back with port()
  // Threads that serve connections; accepted connections are dealt to them in turn.
  int threads = 2;
};

// The development speed-test worker on a loopback address: "/__geo", "/__down", HEAD "/__down",
// "/__up" and the WebSocket "/__ws", with faults that tests switch on at run time.
//
// It serves on threads of its own, never on the thread that owns it, so a test may block its
// own thread (or run a busy event loop) while clients talk to the worker. start(), stop() and
// the destructor must be called on the owning thread; the setters and stats() on any thread.
class LoopbackWorker {
 public:
  LoopbackWorker();
  ~LoopbackWorker();
  LoopbackWorker(const LoopbackWorker&) = delete;
  LoopbackWorker& operator=(const LoopbackWorker&) = delete;

  // Listens and returns true once connections are accepted; false with errorString() when the
  // address cannot be bound. A running worker is stopped first.
  bool start(const LoopbackWorkerOptions& options = {});
  // Closes the listener and every open connection; safe to call when not running.
  void stop();
  bool isRunning() const { return !threads_.empty(); }
  QString errorString() const { return error_; }

  quint16 port() const { return port_; }
  // "http://127.0.0.1:PORT", without a trailing slash.
  QUrl baseUrl() const;

  void setFaults(WorkerFaults faults);
  WorkerFaults faults() const;
  void clearFaults() { setFaults({}); }

  // The JSON object "/__geo" answers with (defaultGeo() until changed).
  void setGeo(const QJsonObject& geo);
  // Raw "/__geo" reply, for clients that must cope with odd bodies or encodings: `body` is sent
  // as it is, with a Content-Encoding header when `contentEncoding` is not empty.
  void setGeoReply(QByteArray body, QByteArray contentEncoding = {});
  static QJsonObject defaultGeo();

  WorkerStats stats() const;
  void resetStats();

  // Keeps every loop that serves transfers (not the WebSocket probes' thread) busy until the
  // returned hold is destroyed, as bulk transfers would: for tests of what must not wait behind
  // them. Call on the owning thread while running; the hold must go before stop().
  class Hold {
   public:
    virtual ~Hold() = default;
  };
  std::unique_ptr<Hold> holdServingLoops();

 private:
  std::shared_ptr<WorkerShared> shared_;
  std::unique_ptr<ProbeResponder> probes_;
  std::vector<std::unique_ptr<LoopThread>> threads_;
  std::vector<ConnectionLoop*> loops_;
  QHostAddress host_;
  quint16 port_ = 0;
  QString error_;
};

}  // namespace lanternwick
