#include "app/core/future_result.h"

#include "tests/support/run_task.h"

#include <QCoroTask>
#include <QSemaphore>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace lanternwick {
namespace {

// A result that counts its copies: a store's decoded contents stand for it.
struct Counted {
  static inline std::atomic<int> copies{0};
  std::string bytes;
  explicit Counted(std::string text) : bytes(std::move(text)) {}
  Counted(const Counted& other) : bytes(other.bytes) { ++copies; }
  Counted(Counted&&) noexcept = default;
  Counted& operator=(const Counted& other) {
    bytes = other.bytes;
    ++copies;
    return *this;
  }
  Counted& operator=(Counted&&) noexcept = default;
};

QCoro::Task<std::string> awaitTaken(QFuture<Counted> future) {
  Counted taken = co_await takeResult(std::move(future));
  co_return std::move(taken.bytes);
}

TEST(FutureResultTest, TheWorkersResultIsMovedOutNeverCopied) {
  // Finished before it is awaited, and still running when it is awaited.
  for (const bool finishedFirst : {true, false}) {
    SCOPED_TRACE(finishedFirst ? "finished first" : "still running");
    Counted::copies = 0;
    QSemaphore go;
    QFuture<Counted> future = QtConcurrent::run([&go] {
      go.acquire();
      return Counted(std::string(1 << 20, 'x'));
    });
    if (finishedFirst) {
      go.release();
      future.waitForFinished();
    }
    auto task = awaitTaken(future);
    if (!finishedFirst) go.release();
    const std::string bytes = test::runTask(std::move(task));
    EXPECT_EQ(bytes.size(), std::size_t{1} << 20);
    EXPECT_EQ(Counted::copies.load(), 0);
  }
}

TEST(FutureResultTest, WhatTheWorkThrewIsThrownAtTheAwait) {
  QFuture<Counted> future = QtConcurrent::run(
      []() -> Counted { throw std::runtime_error("the file could not be read"); });
  // As awaiting the future itself would (QtConcurrent wraps it in QUnhandledException).
  EXPECT_ANY_THROW(test::runTask(awaitTaken(future)));
}

}  // namespace
}  // namespace lanternwick
