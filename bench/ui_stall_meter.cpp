// Running the UI thread's event loop and measuring it for the UI stall bench.

#include "bench/ui_stall_meter.h"

#include "app/core/background_work.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <cstdio>

namespace lanternwick::bench {

using test::waitUntil;

// Handles events in slices of about 5 ms and sleeps 1 ms between them, so an empty queue does not
// spin the processor. A long handler can carry it past `ms`.
void settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!timer.hasExpired(ms)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
}

void runToEnd(QCoro::Task<void> task) {
  bool done = false;
  // The task is a parameter, so the coroutine's own frame keeps it alive while it is suspended.
  auto wrapped = [](QCoro::Task<void> inner, bool& flag) -> QCoro::Task<void> {
    co_await std::move(inner);
    flag = true;
  };
  startDetached(wrapped(std::move(task), done));
  waitUntil([&] { return done; }, std::chrono::seconds(60));
}

// The meter must have been started: the idle figures come from a blocking call into the idle
// loop's thread, which keeps running after `stop()`.
void report(const char* flow, const BenchMeter& meter) {
  const auto s = meter.summary();
  const auto idle = meter.idleSummary();
  std::printf(
      "%-16s longest stall %8.1f ms   99th percentile %7.1f ms   (%lld firings)   "
      "UI thread's longest stretch %6.1f ms of processor time   idle loop's longest "
      "stall %6.1f ms, 99th percentile %5.1f ms\n",
      flow, s.longestMs, s.p99Ms, static_cast<long long>(s.firings), meter.busiestCpuMs(),
      idle.longestMs, idle.p99Ms);
  std::fflush(stdout);
  // The span ends at this call, so report a flow before doing other work.
  std::fprintf(stderr, "%s: monotonic %.6f,%.6f\n", flow, meter.since(),
               BenchMeter::monotonicSeconds());
}

}  // namespace lanternwick::bench
