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

// Starts every thread of the program's pool and of Qt's global pool now, and keeps them from then
// on. A thread started later would wait for any library a worker is loading: glibc holds its
// thread-local storage lock for the whole of a dlopen, so a large fill on the UI thread that
// needed one more of Qt's threads stalled the window for as long as libcurl's twenty libraries
// took to load (up to half a second on a loaded machine). Called as the loading of libcurl is
// started, once the window is up. Returns at once: the threads are started, not waited for.
void startWorkerThreads();

// QtConcurrent::run on the program's pool.
template <typename Function, typename... Args>
auto runOnWorker(Function&& function, Args&&... args) {
  return QtConcurrent::run(workerPool(), std::forward<Function>(function),
                           std::forward<Args>(args)...);
}

}  // namespace lanternwick
