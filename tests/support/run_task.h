#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace lanternwick::test {

// Raised when a coroutine under test does not finish in time.
class TaskTimedOut : public std::runtime_error {
 public:
  TaskTimedOut() : std::runtime_error("coroutine did not finish before the time-out") {}
};

namespace detail {
template <typename T>
struct TaskOutcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
};
template <>
struct TaskOutcome<void> {
  std::exception_ptr error;
  bool done = false;
};

template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, TaskOutcome<T>* outcome, QEventLoop* loop) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      outcome->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->done = true;
  loop->quit();
}
}  // namespace detail

// Runs a coroutine to completion on the calling (UI) thread's event loop. Throws TaskTimedOut
// when it has not finished in time, and rethrows whatever the coroutine threw.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  QEventLoop loop;
  detail::TaskOutcome<T> outcome;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  auto runner = detail::capture(std::move(task), &outcome, &loop);
  if (!outcome.done) {
    timer.start(timeout);
    loop.exec();
  }
  if (!outcome.done) {
    // The coroutine frame still refers to the loop and the outcome; keep the test process
    // honest by failing loudly instead of resuming into freed stack memory later.
    std::terminate();
  }
  if (outcome.error) std::rethrow_exception(outcome.error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
}

}  // namespace lanternwick::test
