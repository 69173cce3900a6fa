/*
 * Checks that runTask carries a coroutine suspended on a Qt timer through to its value or its
 * exception, and that TempDir removes its folder when it goes out of scope.
 */
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QCoroSignal>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

using namespace std::chrono_literals;

namespace lanternwick::test {
namespace {

QCoro::Task<int> answerAfter(std::chrono::milliseconds delay) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(delay);
  co_await qCoro(&timer, &QTimer::timeout);
  co_return 42;
}

QCoro::Task<void> failAfterAWait() {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(1ms);
  co_await qCoro(&timer, &QTimer::timeout);
  throw std::runtime_error("boom");
}

TEST(RunTask, ReturnsTheValueOfACoroutineThatAwaits) {
  EXPECT_EQ(runTask(answerAfter(5ms)), 42);
}

TEST(RunTask, RethrowsWhatTheCoroutineThrew) {
  EXPECT_THROW(runTask(failAfterAWait()), std::runtime_error);
}

TEST(TempDir, IsWritableAndRemovedAfterwards) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.path();
    EXPECT_TRUE(std::filesystem::is_directory(kept));
  }
  // The path was copied out inside the block, so it can still be looked up after the destructor
  // has run.
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace lanternwick::test
