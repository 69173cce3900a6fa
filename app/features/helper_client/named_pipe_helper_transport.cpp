#include "app/features/helper_client/named_pipe_helper_transport.h"

#include <QThread>
#include <QtConcurrent>

namespace lanternwick {

QFuture<std::optional<std::string>> NamedPipeHelperTransport::send(std::string line) {
  // A thread of its own rather than the shared pool: a request stuck on the pipe must not take
  // a pool thread that other work waits for.
  QPromise<std::optional<std::string>> promise;
  QFuture<std::optional<std::string>> future = promise.future();
  promise.start();
  QThread* worker = QThread::create(
      [endpoint = endpoint_, line = std::move(line), promise = std::move(promise)]() mutable {
        std::optional<std::string> reply;
        try {
          reply = roundTripSync(endpoint, line);
        } catch (...) {
          reply.reset();
        }
        promise.addResult(std::move(reply));
        promise.finish();
      });
  QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  worker->start();
  return future;
}

}  // namespace lanternwick
