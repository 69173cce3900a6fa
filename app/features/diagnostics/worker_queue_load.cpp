/*
 * Keeps a line busy by running several request loops side by side until a stop signal fires. The
 * loops share one HTTP client, one cancellation token and one byte counter, and their responses
 * are counted but not kept. A small linking coroutine turns the stop signal into a cancellation,
 * which ends requests in progress.
 */
#include "app/features/diagnostics/worker_queue_load.h"

#include "app/net/http_client.h"
#include "app/net/upload_meter.h"

#include <chrono>
#include <vector>

namespace lanternwick {
namespace {

// The path is appended to the base's own path, so a base ending in "/api" gives "/api/__down"; the
// base's query is replaced.
QUrl workerLoadUrl(const QUrl& base, const QString& path, const QString& query) {
  QUrl url = base;
  url.setPath(url.path() + path);
  url.setQuery(query);
  return url;
}

// Changes from request to request, so a cache keyed by URL has no earlier answer to serve.
QString workerLoadStamp() {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return QString::number(micros);
}

}  // namespace

WorkerQueueLoad::WorkerQueueLoad(QUrl baseUrl, int streams)
    : baseUrl_(std::move(baseUrl)), streams_(streams) {
  HttpClientOptions options;
  // Leaves room for the default four streams to hold a connection each; more than eight streams
  // would have to share.
  options.maxConnectionsPerHost = 8;
  client_ = std::make_unique<HttpClient>(options);
}

WorkerQueueLoad::~WorkerQueueLoad() = default;

const QByteArray& WorkerQueueLoad::uploadBody() {
  static const QByteArray body(static_cast<qsizetype>(kUploadBytes), '\0');
  return body;
}

QCoro::Task<bool> WorkerQueueLoad::run(QueueLoadDirection direction, AsyncSignal<> stop) {
  // One token for the run: the stop signal cancels every transfer under way, upload or
  // download.
  CancellationToken cancel;
  const auto cancelOnStop = [](AsyncSignal<> signal, CancellationToken token) -> QCoro::Task<void> {
    co_await signal.wait();
    token.cancel();
  };
  // QCoro tasks start at once, so this one is already waiting for the signal before the streams
  // begin. The lambda captures nothing and takes copies, which live in the coroutine's own frame.
  auto linker = cancelOnStop(stop, cancel);
  // Body bytes that crossed either way, over every stream.
  auto moved = std::make_shared<qint64>(0);
  std::vector<QCoro::Task<void>> streams;
  // Creating the tasks starts them, so the streams run in parallel although they are awaited one
  // by one.
  for (int i = 0; i < streams_; ++i) streams.push_back(stream(direction, stop, cancel, moved));
  for (auto& task : streams) co_await std::move(task);
  co_await std::move(linker);
  co_return *moved > 0;
}

QCoro::Task<void> WorkerQueueLoad::stream(QueueLoadDirection direction, AsyncSignal<> stop,
                                          CancellationToken cancel, std::shared_ptr<qint64> moved) {
  while (!stop.fired()) {
    HttpRequest request;
    request.throwOnHttpError = false;
    request.decompress = false;
    request.cancellation = cancel;
    request.downloadSink = [moved](int, QByteArrayView chunk) {
      *moved += chunk.size();
      return true;
    };
    std::shared_ptr<UploadMeter> meter;
    if (direction == QueueLoadDirection::download) {
      request.url =
          workerLoadUrl(baseUrl_, QStringLiteral("/__down"),
                        QStringLiteral("bytes=%1&t=%2").arg(kDownloadBytes).arg(workerLoadStamp()));
      request.responseTimeout = std::chrono::seconds(10);
    } else {
      request.method = HttpMethod::post;
      request.url = workerLoadUrl(baseUrl_, QStringLiteral("/__up"),
                                  QStringLiteral("t=%1").arg(workerLoadStamp()));
      request.headers.emplace_back("content-type", "application/octet-stream");
      request.body = uploadBody();
      request.timeout = std::chrono::seconds(20);
      meter = std::make_shared<UploadMeter>();
      request.uploadMeter = meter;
    }
    // A coroutine cannot co_await inside a catch block, so the failure is noted here and the pause
    // follows after it.
    bool failed = false;
    try {
      auto send = client_->send(std::move(request));
      co_await std::move(send);
    } catch (const std::exception&) {
      failed = true;  // the status and every failure are ignored: load is all that counts
    }
    // Runs after failures too, so the part of a cancelled upload that got across still counts.
    if (meter) *moved += meter->bodyBytesAcross();
    // Keeps an unreachable host from causing a tight loop: at most about ten tries a second per
    // stream. After a stop the pause is skipped.
    if (failed && !stop.fired()) co_await sleepPrecisely(std::chrono::milliseconds(100));
  }
}

}  // namespace lanternwick
