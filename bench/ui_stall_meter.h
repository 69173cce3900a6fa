#pragma once

// Running the UI thread's event loop and measuring it for the UI stall bench: the program's stall
// meter beside the thread's own processor time, and one line of figures per flow.

#include "app/core/event_loop_stall_meter.h"

#include <QCoro/QCoroTask>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <future>

namespace lanternwick::bench {

// Runs the event loop for `ms` milliseconds.
void settle(int ms);

// Runs `task` to its end on the event loop (a minute at most).
void runToEnd(QCoro::Task<void> task);

// The calling thread's processor time so far, in milliseconds.
inline double uiThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The same-run reference for the stall meter: an idle event loop on a thread of its own, metered
// alike. On a loaded machine its longest firing is how late the system wakes a thread that has
// nothing to do, which the UI thread's firings pay too.
class IdleLoopReference final : public QThread {
 public:
  ~IdleLoopReference() override {
    quit();
    wait();
  }
  void startMetering() {
    auto ready = ready_.get_future();
    start();
    ready.wait();
  }
  void reset() {
    QMetaObject::invokeMethod(
        meter_, [m = meter_] { m->reset(); }, Qt::BlockingQueuedConnection);
  }
  EventLoopStallMeter::Summary summary() const {
    EventLoopStallMeter::Summary result;
    QMetaObject::invokeMethod(
        meter_, [m = meter_, &result] { result = m->summary(); }, Qt::BlockingQueuedConnection);
    return result;
  }

 protected:
  void run() override {
    EventLoopStallMeter meter;
    meter.start();
    meter_ = &meter;
    ready_.set_value();
    exec();
    meter.stop();
  }

 private:
  EventLoopStallMeter* meter_ = nullptr;
  std::promise<void> ready_;
};

// The program's stall meter, and beside it the UI thread's processor time between two firings of
// a timer of the same period: on a loaded machine a late firing is often the thread waiting for
// a core, and the processor time tells the work the thread itself did in one stretch.
class BenchMeter {
 public:
  BenchMeter() {
    cpuTimer_.setInterval(EventLoopStallMeter::kPeriod);
    cpuTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&cpuTimer_, &QTimer::timeout, [this] { fired(); });
  }
  void start() {
    idle_.startMetering();
    stalls_.start();
    cpuTimer_.start();
    forgetCpu();
    since_ = monotonicSeconds();
  }
  void reset() {
    idle_.reset();
    stalls_.reset();
    forgetCpu();
    since_ = monotonicSeconds();
  }
  void stop() {
    stalls_.stop();
    cpuTimer_.stop();
  }
  EventLoopStallMeter::Summary summary() const { return stalls_.summary(); }
  EventLoopStallMeter::Summary idleSummary() const { return idle_.summary(); }
  double busiestCpuMs() const { return busiestCpuMs_; }
  // The monotonic clock (perf's) at the last start or reset: `perf report --time` cuts a
  // profile to one flow.
  double since() const { return since_; }
  static double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  }

 private:
  void forgetCpu() {
    busiestCpuMs_ = 0;
    lastCpuMs_ = uiThreadCpuMs();
  }
  void fired() {
    const double now = uiThreadCpuMs();
    busiestCpuMs_ = std::max(busiestCpuMs_, now - lastCpuMs_);
    lastCpuMs_ = now;
  }
  EventLoopStallMeter stalls_;
  IdleLoopReference idle_;
  QTimer cpuTimer_;
  double lastCpuMs_ = 0;
  double busiestCpuMs_ = 0;
  double since_ = 0;
};

// Prints the flow's longest stall, 99th percentile and the UI thread's longest stretch beside the
// idle loop's figures, and on
// standard error the monotonic span it covered.
void report(const char* flow, const BenchMeter& meter);

}  // namespace lanternwick::bench
