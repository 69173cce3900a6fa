#include "app/core/event_loop_stall_meter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>

namespace lanternwick {
namespace {

void spinEventLoop(int ms) {
  QElapsedTimer t;
  t.start();
  while (!t.hasExpired(ms)) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A blocked UI thread shows as a late firing at least as long as the block, whatever the load of
// the machine (a busy machine only makes it later).
TEST(EventLoopStallMeterTest, ABlockedLoopIsRecordedAsItsLongestStall) {
  EventLoopStallMeter meter(std::chrono::milliseconds(5));
  meter.start();
  spinEventLoop(60);
  QThread::msleep(150);
  spinEventLoop(60);
  const auto summary = meter.summary();
  EXPECT_GE(summary.firings, 2);
  EXPECT_GE(summary.longestMs, 145.0);
  EXPECT_LE(summary.p99Ms, summary.longestMs);

  meter.reset();
  EXPECT_EQ(meter.summary().firings, 0);
  EXPECT_EQ(meter.summary().longestMs, 0.0);
}

// Work that blocks right after a reset, before the loop turns again, is a stall of the new count.
TEST(EventLoopStallMeterTest, AStallRightAfterAResetCounts) {
  EventLoopStallMeter meter(std::chrono::milliseconds(5));
  meter.start();
  spinEventLoop(30);
  meter.reset();
  QThread::msleep(120);
  spinEventLoop(30);
  EXPECT_GE(meter.summary().longestMs, 110.0);
}

TEST(EventLoopStallMeterTest, AStoppedMeterRecordsNothing) {
  EventLoopStallMeter meter(std::chrono::milliseconds(5));
  spinEventLoop(30);
  EXPECT_EQ(meter.summary().firings, 0);
  EXPECT_EQ(meter.summary().p99Ms, 0.0);
  EXPECT_NE(EventLoopStallMeter::describe("x", meter.summary()).find("longest 0.0 ms"),
            std::string::npos);
}

TEST(EventLoopStallMeterTest, OnOnlyWhenAskedFor) {
  struct Case {
    const char* variable;  // nullptr: unset
    std::vector<std::string> arguments;
    bool on;
  };
  const Case cases[] = {
      {nullptr, {}, false},
      {nullptr, {"--stall-meter"}, true},
      {nullptr, {"--stall-meterx", "stall-meter"}, false},
      {"1", {}, true},
      {"0", {}, false},
      {"", {}, false},
      {"yes", {}, true},
  };
  for (const auto& c : cases) {
    if (c.variable) {
      qputenv(EventLoopStallMeter::kEnvironmentVariable, c.variable);
    } else {
      qunsetenv(EventLoopStallMeter::kEnvironmentVariable);
    }
    EXPECT_EQ(EventLoopStallMeter::requested(c.arguments), c.on)
        << (c.variable ? c.variable : "(unset)");
  }
  qunsetenv(EventLoopStallMeter::kEnvironmentVariable);
}

}  // namespace
}  // namespace lanternwick
