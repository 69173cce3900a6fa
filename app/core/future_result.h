#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <coroutine>
#include <utility>

namespace lanternwick {

// Awaits a worker's future and moves its result out: `T value = co_await takeResult(future);`.
// Awaiting a QFuture directly copies its result on the awaiting thread (QFuture::result), which for
// a store's decoded contents or an encoded file is a deep copy on the UI thread, made while the
// worker's own copy is still held. An exception the work threw is thrown here. The future must
// come from work that gives one result (runOnWorker).
template <typename T>
class TakenFutureResult {
 public:
  explicit TakenFutureResult(QFuture<T> future) : future_(std::move(future)) {}

  bool await_ready() const noexcept { return future_.isFinished(); }
  void await_suspend(std::coroutine_handle<> waiting) {
    auto* watcher = new QFutureWatcher<T>();
    QObject::connect(watcher, &QFutureWatcherBase::finished, [watcher, waiting] {
      watcher->deleteLater();
      waiting.resume();
    });
    watcher->setFuture(future_);
  }
  T await_resume() { return future_.takeResult(); }

 private:
  QFuture<T> future_;
};

template <typename T>
TakenFutureResult<T> takeResult(QFuture<T> future) {
  return TakenFutureResult<T>(std::move(future));
}

}  // namespace lanternwick
