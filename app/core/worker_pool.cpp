#include "app/core/worker_pool.h"

#include <QCoreApplication>

#include <mutex>

namespace lanternwick {
namespace {

std::mutex poolGuard;
QThreadPool* pool = nullptr;
bool waitRegistered = false;

// Runs as the application object ends, before Qt waits for its own pool: work still running
// reports to objects that are about to go.
void waitForWorkers() {
  QThreadPool* running = nullptr;
  {
    const std::lock_guard lock(poolGuard);
    running = pool;
    waitRegistered = false;  // a later application object registers again
  }
  if (running) running->waitForDone();
}

}  // namespace

QThreadPool* workerPool() {
  const std::lock_guard lock(poolGuard);
  if (!pool) {
    // Never deleted: work may be started until the process ends, and the wait above ends it.
    pool = new QThreadPool();
    pool->setObjectName(QStringLiteral("lanternwick workers"));
  }
  if (!waitRegistered && QCoreApplication::instance()) {
    qAddPostRoutine(&waitForWorkers);
    waitRegistered = true;
  }
  return pool;
}

}  // namespace lanternwick
