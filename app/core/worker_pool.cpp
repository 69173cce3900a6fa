#include "app/core/worker_pool.h"

#include <QCoreApplication>

#include <condition_variable>
#include <memory>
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

// Makes the pool start all its threads: each holds its start until every one has been asked for,
// so none is free to take the next and the pool starts a new thread for each.
void startEveryThread(QThreadPool& threads) {
  struct Gate {
    std::mutex guard;
    std::condition_variable opened;
    bool open = false;
  };
  const auto gate = std::make_shared<Gate>();
  threads.setExpiryTimeout(-1);
  for (int i = 0; i < threads.maxThreadCount(); ++i) {
    threads.start([gate] {
      std::unique_lock lock(gate->guard);
      gate->opened.wait(lock, [&] { return gate->open; });
    });
  }
  {
    const std::lock_guard lock(gate->guard);
    gate->open = true;
  }
  gate->opened.notify_all();
}

}  // namespace

void startWorkerThreads() {
  startEveryThread(*workerPool());
  startEveryThread(*QThreadPool::globalInstance());
}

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
