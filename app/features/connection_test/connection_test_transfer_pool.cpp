#include "app/features/connection_test/connection_test_transfer_pool.h"

#include "app/features/connection_test/connection_test_upload_chunks.h"
#include "app/features/connection_test/phase_end_cancellation.h"
#include "app/features/connection_test/upload_chunk_cut.h"

#include "app/net/cancellation_token.h"
#include "app/net/http_client.h"
#include "app/net/http_failure.h"
#include "app/net/upload_meter.h"

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>

namespace lanternwick {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr int kWorkerConnectionsPerHost = 64;
constexpr std::chrono::seconds kWorkerIdleTimeout{30};
constexpr milliseconds kByteReportInterval{50};
constexpr std::int64_t kGraceMicros = 3'000'000;
// A stopped phase is remembered this long past its end, so a late "stream" still finds it.
constexpr std::int64_t kStoppedPhaseMemoryMicros = 60'000'000;

std::int64_t remainingMicros(std::int64_t phaseEndMicros) {
  return std::max<std::int64_t>(0, phaseEndMicros - monotonicMicrosNow());
}

}  // namespace

std::int64_t monotonicMicrosNow() {
  return std::chrono::duration_cast<microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::optional<std::int64_t> nextUploadChunkBytes(std::int64_t payloadLength, bool first,
                                                 std::int64_t minChunkBytes,
                                                 std::int64_t warmupChunkBytes,
                                                 double lastRateBytesPerSecond,
                                                 double remainingSeconds,
                                                 double targetChunkSeconds) {
  if (!(remainingSeconds > 0)) return std::nullopt;
  const std::int64_t n = std::max<std::int64_t>(payloadLength, 1);
  if (first) return std::clamp<std::int64_t>(warmupChunkBytes, 1, n);
  if (remainingSeconds < 0.15) return std::nullopt;
  const double rate = lastRateBytesPerSecond > 0
                          ? lastRateBytesPerSecond
                          : static_cast<double>(n) / std::max(targetChunkSeconds, 0.001);
  const std::int64_t floor = std::clamp<std::int64_t>(minChunkBytes, 1, n);
  const double wanted = std::floor(rate * std::min(targetChunkSeconds, remainingSeconds));
  // Clamped as a double first: a huge rate must not overflow the integer.
  const double clamped = std::clamp(wanted, static_cast<double>(floor), static_cast<double>(n));
  return static_cast<std::int64_t>(clamped);
}

bool abandonedAfterPhase(const std::exception_ptr& error, std::int64_t phaseEndMicros) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpFailure& failure) {
    return failure.kind() == HttpFailureKind::timeout && monotonicMicrosNow() >= phaseEndMicros;
  } catch (...) {
    return false;
  }
}

bool refusedByServer(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpFailure& failure) {
    return failure.kind() == HttpFailureKind::status ||
           (failure.kind() == HttpFailureKind::tooLarge && failure.statusCode() >= 400);
  } catch (...) {
    return false;
  }
}

std::string streamDeathReason(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpFailure& failure) {
    switch (failure.kind()) {
      case HttpFailureKind::status:
        return "HTTP " + std::to_string(failure.statusCode());
      case HttpFailureKind::timeout:
        return "TimeoutError";
      case HttpFailureKind::connection:
        return "SocketError";
      case HttpFailureKind::tls:
        return "TlsError";
      case HttpFailureKind::cancelled:
      case HttpFailureKind::client:
        return "ClientError";
      case HttpFailureKind::tooLarge:
        if (failure.statusCode() >= 400) return "HTTP " + std::to_string(failure.statusCode());
        return "ResponseTooLargeError";
      case HttpFailureKind::framing:
        return "FramingError";
    }
    return "ClientError";
  } catch (...) {
    return "Error";
  }
}

QUrl workerEndpoint(const QUrl& baseUrl, const QString& path, const QString& query) {
  QUrl url = baseUrl;
  QString basePath = url.path();
  while (basePath.endsWith(QLatin1Char('/'))) basePath.chop(1);
  url.setPath(basePath + path);
  url.setQuery(query.isEmpty() ? QString() : query);
  url.setFragment(QString());
  return url;
}

QString randomCacheBuster() {
  return QString::number(QRandomGenerator::global()->generate(), 16);
}

// ---------------------------------------------------------------------------------------------
// Worker side: lives on its own thread and touches nothing of the UI thread except by posting
// plain values to the pool's inbox.

// The pool's receiving end on the UI thread. Workers post to it; it is destroyed only after
// every worker thread has finished, so no post can reach a destroyed inbox.
class TransferPoolInbox : public QObject {
 public:
  explicit TransferPoolInbox(TransferPool* pool) : pool_(pool) {}
  void ready(int index, QObject* port) { pool_->onReady(index, port); }
  void bytes(std::int64_t count) { pool_->byteDeltas.notify(count); }
  void uploadBytes(std::int64_t count) { pool_->uploadByteDeltas.notify(count); }
  void upload(std::int64_t bytes, std::int64_t micros, std::int64_t uncounted) {
    pool_->uploadChunks.notify(UploadChunk{bytes, microseconds(micros), uncounted});
  }
  void death(const std::string& reason) { pool_->streamDeaths.notify(reason); }
  void done(int index, quint64 id) { pool_->onDone(index, id); }

 private:
  TransferPool* pool_;
};

class TransferWorkerCore;

// A worker's command port: the object on the worker thread that queued commands run against.
class TransferWorkerPort : public QObject {
 public:
  explicit TransferWorkerPort(TransferWorkerCore* core) : core(core) {}
  TransferWorkerCore* const core;
};

// Runs a command on the worker thread that owns the port.
template <typename F>
void sendToWorker(QObject* port, F&& command) {
  auto* typed = static_cast<TransferWorkerPort*>(port);
  QMetaObject::invokeMethod(
      typed, [core = typed->core, command = std::forward<F>(command)] { command(*core); },
      Qt::QueuedConnection);
}

class TransferWorkerCore {
 public:
  TransferWorkerCore(int index, QUrl baseUrl, milliseconds requestCap, TransferPoolInbox* inbox)
      : index_(index),
        baseUrl_(std::move(baseUrl)),
        requestCap_(requestCap),
        inbox_(inbox),
        client_(HttpClientOptions{kWorkerConnectionsPerHost, kWorkerIdleTimeout}) {
    flushTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&flushTimer_, &QTimer::timeout, &port_, [this] { flushBytes(); });
    flushTimer_.start(kByteReportInterval);
  }

  QObject* port() { return &port_; }

  void onStream(quint64 id, TransferStreamRequest request) {
    if (stopping_) {
      reply([inbox = inbox_, index = index_, id] { inbox->done(index, id); });
      return;
    }
    runStream(id, request);
  }

  void onStop(std::int64_t phaseEndMicros) {
    const std::int64_t now = monotonicMicrosNow();
    for (auto it = stoppedPhases_.begin(); it != stoppedPhases_.end();) {
      it = (*it < now - kStoppedPhaseMemoryMicros) ? stoppedPhases_.erase(it) : std::next(it);
    }
    stoppedPhases_.insert(phaseEndMicros);
  }

  // The age is the phase's evidence of a slow link, so the oldest chunk of the phase here
  // answers for all of them: streams the ramp added late have young chunks on the same link. It
  // is each chunk's age at the phase end: this command may reach a busy worker seconds later.
  void onCutUploads(std::int64_t phaseEndMicros, std::int64_t minimumAgeMicros) {
    const std::chrono::steady_clock::time_point phaseEnd{microseconds(phaseEndMicros)};
    bool oldEnough = false;
    for (const auto& upload : uploads_) {
      if (upload->end == phaseEndMicros &&
          upload->cut->ageAt(phaseEnd) >= microseconds(minimumAgeMicros)) {
        oldEnough = true;
      }
    }
    if (!oldEnough) return;
    for (const auto& upload : uploads_) {
      if (upload->end == phaseEndMicros) upload->cut->cutIfStillCrossing();
    }
  }

  // Ends every stream at once; the thread's loop ends when the last one has reported.
  void onShutdown() {
    stopping_ = true;
    flushTimer_.stop();
    shutdown_.cancel();
    if (live_ == 0) QThread::currentThread()->quit();
  }

 private:
  template <typename F>
  void reply(F&& message) {
    QMetaObject::invokeMethod(inbox_, std::forward<F>(message), Qt::QueuedConnection);
  }

  // An upload request in flight and the bytes of it already reported.
  struct MeteredUpload {
    std::shared_ptr<UploadMeter> meter;
    std::int64_t reported = 0;
    std::int64_t end = 0;  // the phase's
    std::shared_ptr<UploadChunkCut> cut;
  };

  // Moves what crossed the link since the last look into the pending upload count.
  void collectUpload(MeteredUpload& upload) {
    if (!upload.meter->fromSocket()) return;
    const std::int64_t across = upload.meter->bodyBytesAcross();
    pendingUploadBytes_ += across - upload.reported;
    upload.reported = across;
  }

  void flushBytes() {
    if (stopping_) return;
    for (const auto& upload : uploads_) collectUpload(*upload);
    if (pendingBytes_ != 0) {
      reply([inbox = inbox_, count = std::exchange(pendingBytes_, 0)] { inbox->bytes(count); });
    }
    if (pendingUploadBytes_ != 0) {
      reply([inbox = inbox_, count = std::exchange(pendingUploadBytes_, 0)] {
        inbox->uploadBytes(count);
      });
    }
  }

  bool stopped(std::int64_t phaseEndMicros) const {
    return stoppedPhases_.count(phaseEndMicros) != 0;
  }

  QCoro::Task<void> runStream(quint64 id, TransferStreamRequest request) {
    ++live_;
    try {
      if (request.upload) {
        co_await uploadLoop(request);
      } else {
        co_await downloadLoop(request);
      }
    } catch (...) {
      // The loops report their own deaths; nothing else is left to tell.
    }
    flushBytes();
    reply([inbox = inbox_, index = index_, id] { inbox->done(index, id); });
    if (--live_ == 0 && stopping_) QThread::currentThread()->quit();
  }

  // Reports the failure of a request unless the stream was simply over.
  void reportFailure(const std::exception_ptr& error, std::int64_t phaseEndMicros) {
    if (stopping_ || abandonedAfterPhase(error, phaseEndMicros)) return;
    reply([inbox = inbox_, reason = streamDeathReason(error)] { inbox->death(reason); });
  }

  // Sends one request of a stream; false, once the stream's death is reported, when it failed.
  // A request ended by its phase's end ends the stream without a death.
  QCoro::Task<bool> sendOrReport(HttpRequest http, std::int64_t end,
                                 std::shared_ptr<const PhaseEndCancellation> phaseEnd) {
    std::exception_ptr error;
    try {
      co_await client_.send(std::move(http));
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      if (!phaseEnd->endedAtPhaseEnd()) reportFailure(error, end);
      co_return false;
    }
    co_return true;
  }

  QCoro::Task<void> downloadLoop(TransferStreamRequest request) {
    const std::int64_t end = request.phaseEndMicros;
    while (monotonicMicrosNow() < end && !stopped(end) && !stopping_) {
      HttpRequest http;
      http.url = workerEndpoint(
          baseUrl_, QStringLiteral("/__down"),
          QStringLiteral("bytes=%1&t=%2").arg(request.bytes).arg(randomCacheBuster()));
      http.timeout = std::chrono::duration_cast<milliseconds>(
          microseconds(remainingMicros(end) + kGraceMicros));
      auto phaseEnd = std::make_shared<const PhaseEndCancellation>(
          microseconds(remainingMicros(end)), shutdown_);
      http.cancellation = phaseEnd->token();
      http.expectedBodyBytes = request.bytes;
      // Only an error's body is kept; the worker's are a line of text.
      http.maxBodyBytes = kAcknowledgementMaxBodyBytes;
      http.downloadSink = [this, end](int, QByteArrayView chunk) {
        pendingBytes_ += chunk.size();
        return monotonicMicrosNow() <= end && !stopped(end);
      };
      auto send = sendOrReport(std::move(http), end, phaseEnd);
      if (!co_await std::move(send)) co_return;
    }
  }

  QCoro::Task<void> uploadLoop(TransferStreamRequest request) {
    const std::int64_t end = request.phaseEndMicros;
    // Random bytes, so nothing on the way can compress them away (zeros where the request asks
    // for them): one upload buffer of them,
    // repeated to the payload's length, which libcurl sends without refilling its buffer.
    const std::int64_t payloadLength = std::max<std::int64_t>(request.bytes, 1);
    const auto blockBytes = static_cast<qsizetype>(std::min(payloadLength, kUploadBlockBytes));
    QByteArray block(blockBytes, '\0');
    if (!request.zeroPayload) {
      QRandomGenerator generator(QRandomGenerator::global()->generate());
      for (char& byte : block) byte = static_cast<char>(generator.bounded(256));
    }
    UploadChunkPlan plan;
    plan.payloadLength = payloadLength;
    plan.warmupChunkBytes = request.warmupChunkBytes;
    plan.minChunkBytes = request.minChunkBytes;
    plan.targetChunkSeconds = request.targetChunkSeconds;
    plan.remainingSeconds = [end] { return static_cast<double>(end - monotonicMicrosNow()) / 1e6; };
    plan.keepGoing = [this, end] { return !stopped(end) && !stopping_; };
    UploadChunkSender send = [this, block, end](std::int64_t bytes,
                                                std::shared_ptr<UploadMeter> meter) {
      return uploadChunk(block, bytes, end, std::move(meter));
    };
    std::function<void(std::exception_ptr)> onFailure = [this, end](std::exception_ptr error) {
      reportFailure(error, end);
    };
    auto chunks = runUploadChunks(std::move(plan), std::move(send), std::move(onFailure));
    co_await std::move(chunks);
  }

  // Sends one chunk of a stream; a refused one takes back what was counted of it.
  QCoro::Task<UploadChunkOutcome> uploadChunk(QByteArray block, std::int64_t bytes,
                                              std::int64_t end,
                                              std::shared_ptr<UploadMeter> meter) {
    const auto started = std::chrono::steady_clock::now();
    HttpRequest http;
    http.method = HttpMethod::post;
    http.url = workerEndpoint(baseUrl_, QStringLiteral("/__up"),
                              QStringLiteral("t=%1").arg(randomCacheBuster()));
    http.headers.emplace_back("content-type", "application/octet-stream");
    http.repeatedBody = RepeatedBody{block, bytes};
    http.maxBodyBytes = kAcknowledgementMaxBodyBytes;
    http.timeout = std::min(
        std::chrono::duration_cast<milliseconds>(microseconds(remainingMicros(end) + kGraceMicros)),
        requestCap_);
    // What crosses the link is counted while the chunk is in flight, so the chunks still
    // under way when the phase ends count for what they moved.
    auto metered = std::make_shared<MeteredUpload>();
    metered->meter = std::move(meter);
    http.uploadMeter = metered->meter;
    metered->end = end;
    metered->cut = std::make_shared<UploadChunkCut>(metered->meter, bytes, shutdown_);
    http.cancellation = metered->cut->token();
    uploads_.insert(metered);
    std::exception_ptr error;
    try {
      co_await client_.send(std::move(http));
    } catch (...) {
      error = std::current_exception();
    }
    uploads_.erase(metered);
    collectUpload(*metered);
    if (error && metered->cut->cutAtPhaseEnd() && !refusedByServer(error)) {
      flushBytes();
      co_return UploadChunkOutcome{nullptr, true};
    }
    if (error) {
      // Bytes the server refused were not accepted; the phase learns so before it learns of
      // the death, since a phase whose streams all died falls back when nothing was counted.
      if (refusedByServer(error)) pendingUploadBytes_ -= metered->reported;
      flushBytes();
      co_return UploadChunkOutcome{error};
    }
    const auto elapsed =
        std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - started);
    reply([inbox = inbox_, bytes, micros = elapsed.count(), uncounted = bytes - metered->reported] {
      inbox->upload(bytes, micros, uncounted);
    });
    co_return UploadChunkOutcome{};
  }

  int index_;
  QUrl baseUrl_;
  milliseconds requestCap_;
  TransferPoolInbox* inbox_;
  TransferWorkerPort port_{this};
  HttpClient client_;
  QTimer flushTimer_;
  CancellationToken shutdown_;
  std::set<std::int64_t> stoppedPhases_;
  std::int64_t pendingBytes_ = 0;
  std::int64_t pendingUploadBytes_ = 0;
  std::set<std::shared_ptr<MeteredUpload>> uploads_;
  int live_ = 0;
  bool stopping_ = false;
};

// A worker thread: builds its core on itself, reports the core's port, runs its event loop until
// shut down and tears the core down on itself again.
class TransferWorkerThread : public QThread {
 public:
  TransferWorkerThread(int index, QUrl baseUrl, milliseconds requestCap, TransferPoolInbox* inbox)
      : index_(index), baseUrl_(std::move(baseUrl)), requestCap_(requestCap), inbox_(inbox) {
    setObjectName(QStringLiteral("lanternwick-transfer-%1").arg(index));
  }

 protected:
  void run() override {
    TransferWorkerCore core(index_, baseUrl_, requestCap_, inbox_);
    QMetaObject::invokeMethod(
        inbox_, [inbox = inbox_, index = index_, port = core.port()] { inbox->ready(index, port); },
        Qt::QueuedConnection);
    exec();
  }

 private:
  int index_;
  QUrl baseUrl_;
  milliseconds requestCap_;
  TransferPoolInbox* inbox_;
};

// ---------------------------------------------------------------------------------------------
// UI side.

TransferPool::TransferPool() : inbox_(std::make_unique<TransferPoolInbox>(this)) {}

QCoro::Task<std::unique_ptr<TransferPool>> TransferPool::spawn(int workers,
                                                               TransferPoolOptions options) {
  std::unique_ptr<TransferPool> pool(new TransferPool());
  for (int index = 0; index < workers; ++index) {
    pool->workers_.push_back(Worker{});
    pool->ready_.push_back(AsyncSignal<>());
    auto* thread = new TransferWorkerThread(index, options.workerBaseUrl, options.requestCap,
                                            pool->inbox_.get());
    pool->workers_.back().thread = thread;
    thread->start();
    const AsyncSignal<> ready = pool->ready_.back();
    const auto reported = co_await ready.waitFor(options.readyTimeout);
    if (!reported) {
      throw std::runtime_error("transfer worker " + std::to_string(index) + " did not start");
    }
  }
  co_return pool;
}

TransferPool::~TransferPool() {
  shutdown();
}

void TransferPool::shutdown() {
  // Every worker ends its streams at once and then its loop; nothing is posted to a port after
  // this, since the port dies with its thread.
  for (Worker& worker : workers_) {
    if (worker.port != nullptr) {
      sendToWorker(worker.port, [](TransferWorkerCore& core) { core.onShutdown(); });
    }
  }
  for (Worker& worker : workers_) {
    if (worker.thread == nullptr) continue;
    if (worker.port == nullptr) worker.thread->quit();
    worker.thread->wait();
    delete std::exchange(worker.thread, nullptr);
    worker.port = nullptr;
  }
  // Whoever still waits for a stream learns that it is over.
  for (Worker& worker : workers_) {
    for (auto& [id, done] : std::exchange(worker.pending, {})) done.fire();
  }
  workers_.clear();
}

std::vector<QString> TransferPool::threadNames() const {
  std::vector<QString> names;
  for (const Worker& worker : workers_) {
    names.push_back(worker.thread != nullptr ? worker.thread->objectName() : QString());
  }
  return names;
}

int TransferPool::pendingStreams() const {
  int count = 0;
  for (const Worker& worker : workers_) count += static_cast<int>(worker.pending.size());
  return count;
}

void TransferPool::onReady(int index, QObject* port) {
  if (index < 0 || index >= static_cast<int>(workers_.size())) return;
  workers_[static_cast<std::size_t>(index)].port = port;
  ready_[static_cast<std::size_t>(index)].fire();
}

void TransferPool::onDone(int index, quint64 streamId) {
  if (index < 0 || index >= static_cast<int>(workers_.size())) return;
  auto& pending = workers_[static_cast<std::size_t>(index)].pending;
  const auto found = pending.find(streamId);
  if (found == pending.end()) return;
  const AsyncSignal<> done = found->second;
  pending.erase(found);
  done.fire();
}

AsyncSignal<> TransferPool::startStream(const TransferStreamRequest& request) {
  AsyncSignal<> done;
  if (workers_.empty()) {
    done.fire();
    return done;
  }
  Worker& worker = workers_[nextWorker_ % workers_.size()];
  ++nextWorker_;
  const quint64 id = nextStreamId_++;
  worker.pending.emplace(id, done);
  sendToWorker(worker.port,
               [id, request](TransferWorkerCore& core) { core.onStream(id, request); });
  return done;
}

void TransferPool::cutUploads(std::int64_t phaseEndMicros, std::int64_t minimumAgeMicros) {
  for (Worker& worker : workers_) {
    sendToWorker(worker.port, [phaseEndMicros, minimumAgeMicros](TransferWorkerCore& core) {
      core.onCutUploads(phaseEndMicros, minimumAgeMicros);
    });
  }
}

void TransferPool::stopStreams(std::int64_t phaseEndMicros) {
  for (Worker& worker : workers_) {
    sendToWorker(worker.port,
                 [phaseEndMicros](TransferWorkerCore& core) { core.onStop(phaseEndMicros); });
  }
}

}  // namespace lanternwick
