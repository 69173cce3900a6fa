#pragma once

#include <QCoroTask>
#include <QTimer>

#include <coroutine>
#include <deque>
#include <memory>

namespace lanternwick {

// Runs asynchronous operations one after another, in the order they were asked for: the chain
// that keeps read-modify-write sequences on one file from overlapping (an append from a scheduled
// test and one from a user test must never both start from the same old list).
// Lives on one thread. Its turn-keeping outlives it: an operation still running when the queue
// goes (its owner was destroyed while a write was in flight) ends without touching the queue, and
// the operations still waiting for their turn are never started.
class SerialTaskQueue {
 public:
  SerialTaskQueue() = default;
  SerialTaskQueue(const SerialTaskQueue&) = delete;
  SerialTaskQueue& operator=(const SerialTaskQueue&) = delete;
  ~SerialTaskQueue() { state_->closed = true; }

  // `op` is called once every earlier operation has finished and returns a QCoro::Task.
  template <typename Op>
  auto run(Op op) -> decltype(op()) {
    // Held by the operation itself: the queue may be gone when its turn comes or when it ends.
    const std::shared_ptr<State> state = state_;
    co_await Turn{state.get()};
    Release release{state};
    co_return co_await op();
  }

  bool busy() const { return state_->busy; }

 private:
  struct State {
    bool busy = false;
    bool closed = false;
    std::deque<std::coroutine_handle<>> waiters;

    void handOver() {
      if (closed || waiters.empty()) {
        busy = false;
        waiters.clear();
        return;
      }
      // The next operation resumes from the event loop, not inside the finishing one's frame.
      const auto next = waiters.front();
      waiters.pop_front();
      QTimer::singleShot(0, [next] { next.resume(); });
    }
  };
  // Plain pointers inside the awaiter: the operation's own reference keeps the state alive.
  struct Turn {
    State* state;
    bool await_ready() const noexcept {
      if (state->busy) return false;
      state->busy = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
    void await_resume() const noexcept {}
  };
  struct Release {
    std::shared_ptr<State> state;
    ~Release() { state->handOver(); }
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace lanternwick
