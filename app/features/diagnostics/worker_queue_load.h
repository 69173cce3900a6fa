#pragma once

#include "app/core/async_signal.h"
#include "app/features/diagnostics/queue_locator_models.h"
#include "app/net/cancellation_token.h"

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>

#include <memory>

namespace lanternwick {

class HttpClient;

// Saturating traffic for one direction until a stop signal fires.
class QueueLoad {
 public:
  virtual ~QueueLoad() = default;
  // Completes when every stream has ended, with whether any traffic crossed to or from the
  // far end (false: it could not be reached and the line was not loaded); never throws.
  virtual QCoro::Task<bool> run(QueueLoadDirection direction, AsyncSignal<> stop) = 0;
};

// Parallel downloads or uploads against the speed-test worker. When the stop signal fires,
// transfers under way are cancelled, so no load runs on into whatever the caller measures next.
class WorkerQueueLoad final : public QueueLoad {
 public:
  static constexpr int kStreams = 4;
  static constexpr qint64 kDownloadBytes = 26214400;
  static constexpr qint64 kUploadBytes = 4194304;

  explicit WorkerQueueLoad(QUrl baseUrl, int streams = kStreams);
  ~WorkerQueueLoad() override;

  QCoro::Task<bool> run(QueueLoadDirection direction, AsyncSignal<> stop) override;

  // One zero-filled upload body shared by every stream of every instance.
  static const QByteArray& uploadBody();

 private:
  QCoro::Task<void> stream(QueueLoadDirection direction, AsyncSignal<> stop,
                           CancellationToken cancel, std::shared_ptr<qint64> moved);

  QUrl baseUrl_;
  int streams_;
  std::unique_ptr<HttpClient> client_;
};

}  // namespace lanternwick
