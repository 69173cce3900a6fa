#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace lanternwick {

// A handle that asks running work to stop. Copies share one state: cancelling any copy cancels
// them all. `cancel` may be called from any thread; listeners run on the cancelling thread, once,
// and must only hand the request over (post it to the thread that owns the work).
class CancellationToken {
 public:
  CancellationToken();

  void cancel() const;
  bool isCancelled() const;

  // Registers a listener for the cancellation. Returns 0 without registering when the token is
  // already cancelled; otherwise an id for `unsubscribe`.
  quint64 subscribe(std::function<void()> listener) const;
  // After this returns, the listener is not running and never runs again.
  void unsubscribe(quint64 id) const;

 private:
  struct State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    quint64 nextId = 1;
    std::map<quint64, std::function<void()>> listeners;
  };
  std::shared_ptr<State> state_;
};

}  // namespace lanternwick
