/*
 * Runs the worker's threads and lets the owning thread control them. start() brings up the probe
 * responder, then the loop threads, then has the first loop listen and hands it the list of all
 * loops; stop() undoes this in reverse. Calls into a loop are queued to its own thread. Faults,
 * the geo reply and the statistics live in shared_, which the loops and the responder hold too.
 */
#include "tools/dev_worker/loopback_worker.h"

#include "tools/dev_worker/connection_loop.h"
#include "tools/dev_worker/probe_responder.h"
#include "tools/dev_worker/worker_shared.h"

#include <QJsonDocument>
#include <QSemaphore>

#include <algorithm>
#include <utility>

namespace lanternwick {

namespace {
constexpr int kMaxThreads = 64;
}

LoopbackWorker::LoopbackWorker()
    : shared_(std::make_shared<WorkerShared>()),
      probes_(std::make_unique<ProbeResponder>(shared_)) {}

LoopbackWorker::~LoopbackWorker() {
  stop();
}

bool LoopbackWorker::start(const LoopbackWorkerOptions& options) {
  stop();
  error_.clear();
  // At least one thread is made even for 0 or a negative count, so loops.front() below exists.
  const int count = std::clamp(options.threads, 1, kMaxThreads);
  // WebSockets (the latency probes) are answered on a thread of their own, started first and
  // stopped last, so a pong never waits behind a loop's transfers.
  if (!probes_->start()) {
    error_ = QStringLiteral("cannot start the WebSocket responder");
    return false;
  }
  std::vector<ConnectionLoop*> loops;
  for (int i = 0; i < count; ++i) {
    threads_.push_back(std::make_unique<LoopThread>(shared_, probes_.get(), i));
    loops.push_back(threads_.back()->startLoop());
  }
  ConnectionLoop* first = loops.front();
  bool listening = false;
  QString error;
  quint16 bound = 0;
  // The lambda writes to this function's locals by reference, which works because the blocking
  // call returns only after it has run.
  QMetaObject::invokeMethod(
      first, [&] { listening = first->listen(options.host, options.port, loops, &error, &bound); },
      Qt::BlockingQueuedConnection);
  if (!listening) {
    error_ = QStringLiteral("cannot listen on %1 port %2: %3")
                 .arg(options.host.toString())
                 .arg(options.port)
                 .arg(error);
    // loops_ is still empty here, so stop() skips closeListener() and only ends the threads and
    // the responder.
    stop();
    return false;
  }
  loops_ = std::move(loops);
  host_ = options.host;
  port_ = bound;
  return true;
}

void LoopbackWorker::stop() {
  if (threads_.empty()) {
    probes_->stop();
    return;
  }
  if (!loops_.empty()) {
    ConnectionLoop* first = loops_.front();
    // The listener closes before any loop stops, so no new connection is dealt to a loop that has
    // ended. This waits for the first loop, so a Hold still alive here would block it forever.
    QMetaObject::invokeMethod(
        first, [first] { first->closeListener(); }, Qt::BlockingQueuedConnection);
  }
  for (auto& thread : threads_) thread->stopLoop();
  threads_.clear();
  probes_->stop();
  loops_.clear();
  port_ = 0;
}

namespace {

class LoopsHold final : public LoopbackWorker::Hold {
 public:
  LoopsHold(std::shared_ptr<QSemaphore> released, int count)
      : released_(std::move(released)), count_(count) {}
  ~LoopsHold() override { released_->release(count_); }
  LoopsHold(const LoopsHold&) = delete;
  LoopsHold& operator=(const LoopsHold&) = delete;

 private:
  std::shared_ptr<QSemaphore> released_;
  int count_;
};

}  // namespace

// Queues one blocking task per loop and returns once all have started. With 2 loops, entered is
// acquired twice here, and destroying the hold releases 2 permits, one for each waiting loop.
std::unique_ptr<LoopbackWorker::Hold> LoopbackWorker::holdServingLoops() {
  auto entered = std::make_shared<QSemaphore>();
  // Shared ownership keeps the semaphores alive for tasks still returning from acquire() after the
  // hold is gone.
  auto released = std::make_shared<QSemaphore>();
  for (ConnectionLoop* loop : loops_) {
    QMetaObject::invokeMethod(
        loop,
        [entered, released] {
          entered->release();
          released->acquire();
        },
        Qt::QueuedConnection);
  }
  entered->acquire(static_cast<int>(loops_.size()));
  return std::make_unique<LoopsHold>(released, static_cast<int>(loops_.size()));
}

QUrl LoopbackWorker::baseUrl() const {
  QUrl url;
  url.setScheme(QStringLiteral("http"));
  url.setHost(host_.toString());
  url.setPort(port_);
  return url;
}

void LoopbackWorker::setFaults(WorkerFaults faults) {
  shared_->setFaults(std::move(faults));
}

WorkerFaults LoopbackWorker::faults() const {
  return shared_->faults();
}

void LoopbackWorker::setGeo(const QJsonObject& geo) {
  shared_->setGeoReply({QJsonDocument(geo).toJson(QJsonDocument::Compact), {}});
}

void LoopbackWorker::setGeoReply(QByteArray body, QByteArray contentEncoding) {
  shared_->setGeoReply({std::move(body), std::move(contentEncoding)});
}

QJsonObject LoopbackWorker::defaultGeo() {
  return QJsonObject{
      {QStringLiteral("city"), QStringLiteral("Loopback")},
      {QStringLiteral("region"), QStringLiteral("Local")},
      {QStringLiteral("country"), QStringLiteral("ZZ")},
      {QStringLiteral("isp"), QStringLiteral("Lanternwick development worker")},
      {QStringLiteral("asn"), 64512},
      {QStringLiteral("colo"), QStringLiteral("LCL")},
  };
}

WorkerStats LoopbackWorker::stats() const {
  return shared_->stats();
}

void LoopbackWorker::resetStats() {
  shared_->resetStats();
}

}  // namespace lanternwick
