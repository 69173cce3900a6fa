#pragma once

#include <QCoroTask>
#include <QTimer>

#include <coroutine>
#include <deque>

namespace lanternwick {

// Runs asynchronous operations one after another, in the order they were asked for: the chain
// that keeps read-modify-write sequences on one file from overlapping (an append from a scheduled
// test and one from a user test must never both start from the same old list).
// Lives on one thread; it must outlive every operation it runs (services own it for the process).
class SerialTaskQueue {
 public:
  SerialTaskQueue() = default;
  SerialTaskQueue(const SerialTaskQueue&) = delete;
  SerialTaskQueue& operator=(const SerialTaskQueue&) = delete;

  // `op` is called once every earlier operation has finished and returns a QCoro::Task.
  template <typename Op>
  auto run(Op op) -> decltype(op()) {
    co_await Turn{this};
    Release release{this};
    co_return co_await op();
  }

  bool busy() const { return busy_; }

 private:
  struct Turn {
    SerialTaskQueue* queue;
    bool await_ready() const noexcept {
      if (queue->busy_) return false;
      queue->busy_ = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> waiter) { queue->waiters_.push_back(waiter); }
    void await_resume() const noexcept {}
  };
  struct Release {
    SerialTaskQueue* queue;
    ~Release() { queue->handOver(); }
  };

  void handOver() {
    if (waiters_.empty()) {
      busy_ = false;
      return;
    }
    // The next operation resumes from the event loop, not inside the finishing one's frame.
    const auto next = waiters_.front();
    waiters_.pop_front();
    QTimer::singleShot(0, [next] { next.resume(); });
  }

  bool busy_ = false;
  std::deque<std::coroutine_handle<>> waiters_;
};

}  // namespace lanternwick
