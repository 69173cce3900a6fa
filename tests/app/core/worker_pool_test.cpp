#include "app/core/worker_pool.h"

#include <QImage>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace lanternwick {
namespace {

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
