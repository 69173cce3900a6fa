#include "app/core/worker_pool.h"

#include <QImage>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace lanternwick {
namespace {

#if defined(__linux__)
int threadsOfThisProcess() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// Once the workers' threads are started, work that keeps every thread of both pools busy at
// once starts no thread: none is started while a worker may be loading a library.
// First in the file: a test before it that used the pools would have started threads already.
TEST(WorkerPoolTest, OnceStartedThePoolsStartNoThreadForWork) {
  startWorkerThreads();
  const int before = threadsOfThisProcess();

  QSemaphore running;
  QSemaphore release;
  int tasks = 0;
  std::vector<QFuture<void>> busy;
  for (QThreadPool* threads : {workerPool(), QThreadPool::globalInstance()}) {
    for (int i = 0; i < threads->maxThreadCount(); ++i, ++tasks) {
      busy.push_back(QtConcurrent::run(threads, [&] {
        running.release();
        release.acquire();
      }));
    }
  }
  // A guard against a hang, not a measure.
  ASSERT_TRUE(running.tryAcquire(tasks, 120'000));
  EXPECT_EQ(threadsOfThisProcess(), before);

  release.release(tasks);
  for (auto& future : busy) future.waitForFinished();
}
#endif

// Qt's raster code splits a large image conversion (as it does large fills) across its global
// pool and waits for every piece. With each of the program's workers held by a long task, the
// conversion must still end: the program's work is not in that pool.
TEST(WorkerPoolTest, ImageWorkEndsWhileEveryWorkerIsBusy) {
  QSemaphore release;
  std::vector<QFuture<void>> busy;
  const int workers = workerPool()->maxThreadCount();
  for (int i = 0; i < workers; ++i) busy.push_back(runOnWorker([&release] { release.acquire(); }));

  std::mutex guard;
  std::condition_variable changed;
  bool converted = false;
  std::thread painter([&] {
    QImage image(2048, 2048, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    const QImage done = image.convertToFormat(QImage::Format_RGB888);
    const std::lock_guard lock(guard);
    converted = !done.isNull();
    changed.notify_all();
  });
  {
    // A guard against a hang, not a measure: the conversion takes milliseconds.
    std::unique_lock lock(guard);
    changed.wait_for(lock, std::chrono::minutes(2), [&] { return converted; });
  }
  EXPECT_TRUE(converted) << "the conversion waited for the program's workers";

  release.release(workers);
  painter.join();
  for (auto& future : busy) future.waitForFinished();
}

}  // namespace
}  // namespace lanternwick
