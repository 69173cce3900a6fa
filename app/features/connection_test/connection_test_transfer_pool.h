#pragma once

#include "app/core/async_signal.h"

#include <QCoroTask>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

class TransferWorkerThread;
class TransferPoolInbox;

// Phase ends travel between threads as microseconds on the process's monotonic clock, so a
// change of the wall clock during a test neither cuts a phase short nor stretches it.
std::int64_t monotonicMicrosNow();

// One uploaded chunk as a worker reports it: its size, the time from just before the request
// was built until its reply had been read, and how many of its bytes were not reported as they
// crossed the link (`TransferStreams::uploadByteDeltas`): all of them where the system does not
// tell how much of a body has crossed, else none.
struct UploadChunk {
  std::int64_t bytes = 0;
  std::chrono::microseconds duration{0};
  std::int64_t uncounted = 0;
};

// What one transfer stream is asked to do; plain values only, as it crosses threads.
struct TransferStreamRequest {
  bool upload = false;
  std::int64_t bytes = 0;  // download request size, or the upload payload's size
  std::int64_t phaseEndMicros = 0;
  std::int64_t warmupChunkBytes = 0;
  std::int64_t minChunkBytes = 0;
  double targetChunkSeconds = 1.0;
  // An upload of zero bytes instead of random ones (the combined phase only loads the line).
  bool zeroPayload = false;
};

// An upload payload is a random block of this size repeated to the payload's length: the block
// fills libcurl's upload buffer once and every later read finds it in place, which saves a copy
// of every byte sent (about a fifth of the client's CPU per uploaded byte on loopback).
inline constexpr std::int64_t kUploadBlockBytes = 512 * 1024;

// The size of the next upload chunk, or none when the stream should end: the first chunk is the
// warm-up size, later ones aim at `targetChunkSeconds` at the last rate, between the floor and
// the payload.
std::optional<std::int64_t> nextUploadChunkBytes(std::int64_t payloadLength, bool first,
                                                 std::int64_t minChunkBytes,
                                                 std::int64_t warmupChunkBytes,
                                                 double lastRateBytesPerSecond,
                                                 double remainingSeconds,
                                                 double targetChunkSeconds);

// A time-out that struck once the phase was over ends its stream quietly.
bool abandonedAfterPhase(const std::exception_ptr& error, std::int64_t phaseEndMicros);

// The server answered the request with an error status: it refused what was sent.
bool refusedByServer(const std::exception_ptr& error);

// Why a stream died: "HTTP " and the status for a refused request, else the error's class:
// "SocketError", "TimeoutError", "TlsError", "ClientError" or "Error".
std::string streamDeathReason(const std::exception_ptr& error);

// The speed-test worker address of a path and query, below the base address.
QUrl workerEndpoint(const QUrl& baseUrl, const QString& path, const QString& query = {});

// A random number from 0 to 4294967295 in lower-case hexadecimal: defeats caches.
QString randomCacheBuster();

// The transfer streams a throughput phase can run outside the UI thread.
class TransferStreams {
 public:
  virtual ~TransferStreams() = default;

  // Bytes downloaded since the last report (batched at most every 50 ms per worker).
  ListenerList<std::int64_t> byteDeltas;
  // Upload body bytes that crossed the link since the last report (batched likewise), as the
  // peer acknowledged them, for chunks still in flight as well as finished ones; less the bytes
  // of chunks the server then refused (so a report may be negative).
  ListenerList<std::int64_t> uploadByteDeltas;
  ListenerList<UploadChunk> uploadChunks;
  // The death reason of a stream that was refused or failed.
  ListenerList<std::string> streamDeaths;

  // Starts one stream; the signal fires when the stream has ended, however it ended.
  virtual AsyncSignal<> startStream(const TransferStreamRequest& request) = 0;
  // Ends every stream of the phase with this end time, in every worker, at its next check.
  virtual void stopStreams(std::int64_t phaseEndMicros) = 0;
  // Ends the phase's upload chunks whose bodies are still crossing the link, counting what
  // crossed (`UploadChunkCut`), in each worker where one of them has run at least
  // `minimumAgeMicros`; for the phase end.
  virtual void cutUploads(std::int64_t phaseEndMicros, std::int64_t minimumAgeMicros) = 0;
};

struct TransferPoolOptions {
  QUrl workerBaseUrl;
  // Longest time one upload request may take.
  std::chrono::milliseconds requestCap{30'000};
  // How long the spawn waits for each worker thread to report ready.
  std::chrono::milliseconds readyTimeout{10'000};
};

// Worker threads named "lanternwick-transfer-N", each with its own event loop and HTTP client
// (64 connections per host, 30 s idle time-out). They share nothing with the UI thread: commands
// go to them and reports come back as queued invocations carrying plain values. Streams are
// dealt to the workers in turn. Create, use and destroy the pool on the UI thread; destroying it
// ends every stream, stops the threads and fires every pending stream's signal.
class TransferPool final : public TransferStreams {
 public:
  // Starts `workers` threads one after another. Throws std::runtime_error when one cannot be
  // started; the threads already started are stopped again.
  static QCoro::Task<std::unique_ptr<TransferPool>> spawn(int workers, TransferPoolOptions options);
  ~TransferPool() override;
  TransferPool(const TransferPool&) = delete;
  TransferPool& operator=(const TransferPool&) = delete;

  int workerCount() const { return static_cast<int>(workers_.size()); }
  // Thread names, in spawn order.
  std::vector<QString> threadNames() const;
  // Streams started and not yet reported done.
  int pendingStreams() const;

  AsyncSignal<> startStream(const TransferStreamRequest& request) override;
  void stopStreams(std::int64_t phaseEndMicros) override;
  void cutUploads(std::int64_t phaseEndMicros, std::int64_t minimumAgeMicros) override;

 private:
  friend class TransferPoolInbox;
  struct Worker {
    TransferWorkerThread* thread = nullptr;
    QObject* port = nullptr;  // the worker's command port, set once it reported ready
    std::map<quint64, AsyncSignal<>> pending;
  };

  TransferPool();
  void onReady(int index, QObject* port);
  void onDone(int index, quint64 streamId);
  void shutdown();

  std::unique_ptr<TransferPoolInbox> inbox_;
  std::vector<Worker> workers_;
  std::vector<AsyncSignal<>> ready_;
  std::size_t nextWorker_ = 0;
  quint64 nextStreamId_ = 0;
};

}  // namespace lanternwick
