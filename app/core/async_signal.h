#pragma once

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lanternwick {

// A value that arrives once, on the thread whose event loop runs the waiters. Any number of
// coroutines may wait for it, with or without a time limit. Waiters are resumed from the event
// loop, never from inside `fire`: whoever fires (a socket's signal, a transfer callback) is not
// re-entered by the continuation of the code that waited. Copies share one state.
// The value of a signal that only says "it happened".
struct SignalFired {};

template <typename T = SignalFired>
class AsyncSignal {
 public:
  AsyncSignal() : state_(std::make_shared<State>()) {}

  // The first call sets the value and wakes the waiters; later calls do nothing and return false.
  bool fire(T value = T{}) const {
    if (state_->value) return false;
    state_->value.emplace(std::move(value));
    auto waiters = std::exchange(state_->waiters, {});
    for (auto& [id, wake] : waiters) wake();
    return true;
  }

  bool fired() const { return state_->value.has_value(); }
  const std::optional<T>& value() const { return state_->value; }

  // Completes with the value once it has been fired.
  QCoro::Task<T> wait() const {
    auto state = state_;
    // Named: g++ 12 destroys a temporary awaiter of a co_await expression twice.
    Awaiter awaiter{state};
    co_await awaiter;
    // A copy for each waiter: QCoro's promise moves from an lvalue given to co_return, and the
    // value is shared by every waiter.
    co_return T(*state->value);
  }

  // Completes with the value, or with none when `limit` passes first.
  QCoro::Task<std::optional<T>> waitFor(std::chrono::milliseconds limit) const {
    auto state = state_;
    if (state->value) co_return std::optional<T>(state->value);
    auto timed = std::make_shared<Timed>();
    timed->timer.setSingleShot(true);
    timed->timer.setTimerType(Qt::PreciseTimer);
    TimedAwaiter awaiter{state, timed, limit};
    co_await awaiter;
    if (timed->registration != 0) state->waiters.erase(timed->registration);
    co_return std::optional<T>(state->value);
  }

 private:
  static void resumeLater(std::coroutine_handle<> handle) {
    QTimer::singleShot(0, [handle] { handle.resume(); });
  }

  struct State {
    std::optional<T> value;
    quint64 nextId = 1;
    std::map<quint64, std::function<void()>> waiters;
  };

  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->value.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) const {
      state->waiters.emplace(state->nextId++, [handle] { resumeLater(handle); });
    }
    void await_resume() const noexcept {}
  };

  // Resumed by whichever comes first, the value or the timer, and only once.
  struct Timed {
    QTimer timer;
    bool resumed = false;
    quint64 registration = 0;
  };

  struct TimedAwaiter {
    std::shared_ptr<State> state;
    std::shared_ptr<Timed> timed;
    std::chrono::milliseconds limit;
    bool await_ready() const noexcept { return state->value.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) const {
      std::weak_ptr<Timed> weak = timed;
      auto wake = [weak, handle] {
        const auto t = weak.lock();
        if (!t || t->resumed) return;
        t->resumed = true;
        t->timer.stop();
        // Never from inside the timer's own signal: the frame that owns the timer may end.
        resumeLater(handle);
      };
      timed->registration = state->nextId++;
      state->waiters.emplace(timed->registration, wake);
      QObject::connect(&timed->timer, &QTimer::timeout, &timed->timer, wake);
      timed->timer.start(std::max(limit, std::chrono::milliseconds(0)));
    }
    void await_resume() const noexcept {}
  };

  std::shared_ptr<State> state_;
};

// Sleeps on a precise timer: the probe grid and the ramp steps want their ticks on time.
inline QCoro::Task<void> sleepPrecisely(std::chrono::milliseconds duration) {
  AsyncSignal<> never;
  co_await never.waitFor(duration);
}

// Listeners of one kind of event, each called in the order it was added. A listener may remove
// itself or others while being called.
template <typename... Args>
class ListenerList {
 public:
  using Listener = std::function<void(Args...)>;

  quint64 add(Listener listener) {
    const quint64 id = nextId_++;
    listeners_.emplace(id, std::make_shared<Listener>(std::move(listener)));
    return id;
  }
  void remove(quint64 id) { listeners_.erase(id); }
  bool empty() const { return listeners_.empty(); }

  void notify(Args... args) const {
    // A copy, so listeners may change the list while it is walked.
    const auto snapshot = listeners_;
    for (const auto& [id, listener] : snapshot) {
      if (listeners_.count(id) != 0) (*listener)(args...);
    }
  }

 private:
  quint64 nextId_ = 1;
  std::map<quint64, std::shared_ptr<Listener>> listeners_;
};

}  // namespace lanternwick
