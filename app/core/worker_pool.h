#pragma once

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace lanternwick {

// The program's own threads for work off the UI thread: store reads and writes, blocking probes,
// scans, encodings. Not Qt's global pool: Qt's raster engine splits large fills and image
// conversions across that pool and waits for the pieces on the UI thread, so a long task of ours
// there kept the window from painting until it ended. As many threads as Qt's pool; the running
// work is waited for as the application object ends, as Qt waits for its own pool.
QThreadPool* workerPool();

// QtConcurrent::run on the program's pool.
template <typename Function, typename... Args>
auto runOnWorker(Function&& function, Args&&... args) {
  return QtConcurrent::run(workerPool(), std::forward<Function>(function),
                           std::forward<Args>(args)...);
}

}  // namespace lanternwick
