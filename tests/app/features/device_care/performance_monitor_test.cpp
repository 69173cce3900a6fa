/*
 * Checks the performance monitor from processor arithmetic up to recordings and telemetry, and the
 * Qt source that reports frame times. PerfBed wires a monitor to in-memory collaborators and a
 * manual clock; its sample() advances the time, sets the counter reply and runs one refresh.
 * Starting a recording, switching diagnostics on or acquiring the monitor also takes a sample of
 * its own, so those tests wait for it before counting. The last test uses the real event loop
 * instead of the bed.
 */
#include "app/features/device_care/performance_monitor.h"
#include "app/features/telemetry/app_telemetry_service.h"
#include "app/features/telemetry/telemetry_preference_store.h"
#include "tests/support/run_task.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <fstream>
#include <sstream>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// The reply stays in place until replaced, so a sample the monitor takes by itself sees the same
// counters as the latest sample() call.
class PerfCounters final : public DesktopSystemCounters {
 public:
  Json next = Json::object();
  QCoro::Task<Json> read(bool) override { co_return next; }
};

class PerfTelemetry final : public AppTelemetryService {
 public:
  bool enabled = true;
  std::vector<std::pair<std::string, Json>> events;
  QCoro::Task<bool> isEnabled() override { co_return enabled; }
  QCoro::Task<void> setEnabled(bool value) override {
    enabled = value;
    co_return;
  }

 protected:
  // Stores the event whatever enabled says. An empty list therefore means that the event was held
  // back before it got here.
  QCoro::Task<void> recordEvent(std::string name, nlohmann::ordered_json properties,
                                std::string) override {
    events.emplace_back(std::move(name), std::move(properties));
    co_return;
  }
  QCoro::Task<void> recordError(TelemetryError, std::optional<std::string>, bool,
                                nlohmann::ordered_json) override {
    co_return;
  }
};

class PerfSharingStore final : public TelemetryPreferenceStore {
 public:
  bool value = false;
  QCoro::Task<bool> isEnabled() override { co_return value; }
  QCoro::Task<void> setEnabled(bool enabled) override {
    value = enabled;
    co_return;
  }
};

// The listener is dropped, so no frame arrives from this source; tests feed frames through
// addFrameWork and use the counts to check when timing is switched on and off.
class CountingFrames final : public FrameTimingSource {
 public:
  int starts = 0;
  int stops = 0;
  bool running = false;
  void start(FrameListener) override {
    ++starts;
    running = true;
  }
  void stop() override {
    ++stops;
    running = false;
  }
};

Json perfFixture(const char* name) {
  std::ifstream in(std::string(WINDOWS_FIXTURES) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

const std::chrono::system_clock::time_point kPerfStart =
    std::chrono::sys_days(std::chrono::year{2026} / 3 / 14) + 9h;

struct PerfBed {
  PerfBed() : clock(kPerfStart) {
    auto f = std::make_unique<CountingFrames>();
    // The raw pointer has to be taken before the move, which leaves f null. The monitor owns the
    // object from then on, so frames is valid only as long as monitor is.
    frames = f.get();
    // Built in the constructor body, after the other members exist, and declared last so that it
    // is destroyed before them. The callback reports 150 << 20 = 157286400 bytes.
    monitor = std::make_unique<PerformanceMonitor>(
        telemetry, sharing, counters, std::move(f),
        [] { return std::optional<std::int64_t>(150 << 20); }, clock);
  }
  std::shared_ptr<PerfTelemetry> telemetry = std::make_shared<PerfTelemetry>();
  std::shared_ptr<PerfSharingStore> sharing = std::make_shared<PerfSharingStore>();
  std::shared_ptr<PerfCounters> counters = std::make_shared<PerfCounters>();
  CountingFrames* frames = nullptr;
  ManualClock clock;
  std::unique_ptr<PerformanceMonitor> monitor;

  // The clock moves before the refresh, so the new sample carries the later time. Waiting for the
  // task to end lets the caller check the result on the next line.
  void sample(std::chrono::seconds after, Json counterReply) {
    clock.advance(after);
    counters->next = std::move(counterReply);
    test::runTask(monitor->refresh());
  }
};

TEST(PerformanceMonitorCpu, ComputesProcessorShareFromTheRecordedWindowsCounters) {
  const auto before = perfFixture("performance_memory_reply.json");
  const auto after = perfFixture("performance_sample_reply.json");
  const Json cpu = cpuDelta(before, after);
  EXPECT_DOUBLE_EQ(cpu["systemCpuPercent"].get<double>(), 8.75);
  EXPECT_DOUBLE_EQ(cpu["selfCpuPercent"].get<double>(), 0.3125);

  // Without an earlier reading there is no difference to compute, so the result is empty rather
  // than zero percent.
  EXPECT_TRUE(cpuDelta(std::nullopt, after).empty());
  Json late = after;
  // One microsecond more than 20 s between the readings is already too long, and the result is
  // empty. A malformed tick value is treated differently: it throws.
  late["uptimeMicros"] = before["uptimeMicros"].get<std::int64_t>() + 20'000'001;
  EXPECT_TRUE(cpuDelta(before, late).empty());
  Json broken = after;
  broken["cpuTicks"] = Json::array({1, "x", 3, 4});
  EXPECT_THROW(cpuDelta(before, broken), PerformanceCounterError);
}

TEST(PerformanceMonitorFrames, NinetyFifthPercentile) {
  std::vector<double> twenty;
  for (int i = 1; i <= 20; ++i) twenty.push_back(i);
  // Of 20 sorted values, 95 percent is the 19th, here 19. A single value is its own percentile.
  EXPECT_EQ(frameWorkP95(twenty), 19);
  EXPECT_EQ(frameWorkP95({7}), 7);
}

TEST(PerformanceMonitor, BuildsSamplesInTheirOrderAndDropsOnesWithBadCounters) {
  PerfBed bed;
  for (int i = 1; i <= 20; ++i) bed.monitor->addFrameWork(i);
  bed.sample(0s, perfFixture("performance_memory_reply.json"));
  auto first = bed.monitor->latest().value();
  // The loop records the order in which the keys come out, since that order is part of what is
  // checked. The first sample has no processor figures because they need two readings.
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.metrics.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"schemaVersion", "buildMode", "frameCount", "frameWorkP95Ms",
                                      "selfRssBytes", "physicalBytes", "cores", "memoryPressure"}));
  EXPECT_EQ(first.metrics["frameCount"], 20);
  EXPECT_EQ(first.metrics["memoryPressure"], "elevated");

  bed.sample(5s, perfFixture("performance_sample_reply.json"));
  const auto second = bed.monitor->latest().value();
  // Taking a sample uses up the collected frames, so the next one starts from zero. With no frames
  // the percentile key is left out instead of being sent as 0.
  EXPECT_EQ(second.metrics["frameCount"], 0);
  EXPECT_FALSE(second.metrics.contains("frameWorkP95Ms"));
  EXPECT_DOUBLE_EQ(second.metrics["systemCpuPercent"].get<double>(), 8.75);

  Json bad = perfFixture("performance_sample_reply.json");
  // A value of the wrong type discards the sample as a whole, so the history stays at two. An
  // unknown pressure code is milder and only leaves out its own key.
  bad["cores"] = "eight";
  bed.sample(5s, bad);
  EXPECT_EQ(bed.monitor->history().size(), 2u);
  Json pressureThree = Json{{"pressure", 3}};
  bed.sample(5s, pressureThree);
  EXPECT_FALSE(bed.monitor->latest()->metrics.contains("memoryPressure"));
}

TEST(PerformanceMonitor, RecordingsKeepTheirLimitAndStopByThemselves) {
  PerfBed bed;
  bed.monitor->startRecording();
  EXPECT_TRUE(bed.monitor->isRecording());
  EXPECT_TRUE(bed.monitor->sampling());
  // A recording in progress blocks the extended one; the call reports this by returning false.
  EXPECT_FALSE(bed.monitor->startExtendedRecording());
  test::waitUntil([&] { return !bed.monitor->history().empty(); });
  // Thirty samples exceed the limit of 25, which at 5 s apart spans 24 gaps, or 120 s. The history
  // also holds the sample taken at the start, hence 31. Stopping keeps the recorded samples for
  // reading.
  for (int i = 0; i < 30; ++i) bed.sample(5s, Json::object());
  EXPECT_EQ(bed.monitor->recording().size(), 25u);
  bed.monitor->stopRecording();
  EXPECT_FALSE(bed.monitor->isRecording());
  EXPECT_FALSE(bed.monitor->sampling());
  EXPECT_EQ(bed.monitor->recording().size(), 25u);
  EXPECT_EQ(bed.monitor->history().size(), 31u);
  ASSERT_TRUE(bed.monitor->startExtendedRecording());
  // Either count is valid, because the sample taken at the start may not have finished yet.
  EXPECT_LE(bed.monitor->recording().size(), 1u);  // emptied; the new period samples at once
  // 130 samples pass the limit of 121 whether or not the first one has arrived. 121 samples span
  // 120 gaps of 5 s, or 600 s. The history has its own cap of 60.
  for (int i = 0; i < 130; ++i) bed.sample(5s, Json::object());
  EXPECT_EQ(bed.monitor->recording().size(), 121u);
  EXPECT_EQ(bed.monitor->history().size(), 60u);
}

TEST(PerformanceMonitor, SharingSamplesAndSendsOnlyWithTelemetryAndAtMostOnceAMinute) {
  PerfBed bed;
  bed.sharing->value = true;
  bed.telemetry->enabled = false;
  test::runTask(bed.monitor->initialize());
  EXPECT_FALSE(bed.monitor->sampling());  // sharing alone does not sample

  bed.monitor->setDiagnostics(true);
  EXPECT_TRUE(bed.monitor->sampling());
  EXPECT_EQ(bed.frames->starts, 1);
  // Telemetry was off during initialize, so the event sent later shows that the monitor asks again
  // instead of keeping the first answer.
  bed.telemetry->enabled = true;
  test::waitUntil([&] { return !bed.monitor->history().empty(); });
  bed.sample(30s, Json::object());
  EXPECT_TRUE(bed.telemetry->events.empty());
  bed.sample(30s, Json::object());  // 60 s after sampling began
  ASSERT_EQ(bed.telemetry->events.size(), 1u);
  EXPECT_EQ(bed.telemetry->events[0].first, "performance.sample");
  // Only 30 s have passed since the event was sent, so this sample is stored but not sent.
  bed.sample(30s, Json::object());
  EXPECT_EQ(bed.telemetry->events.size(), 1u);

  // This frame belongs to the period that ends on the next line and must not leak into the one
  // that acquire starts. Four samples exist by now, so the wait for five means one new sample.
  bed.monitor->addFrameWork(3);
  bed.monitor->setDiagnostics(false);
  EXPECT_FALSE(bed.monitor->sampling());
  EXPECT_EQ(bed.frames->stops, 1);
  bed.monitor->acquire();
  test::waitUntil([&] { return bed.monitor->history().size() == 5; });
  // A new sampling period: the frames of the last one were discarded, no processor figures.
  EXPECT_EQ(bed.monitor->latest()->metrics["frameCount"], 0);
  EXPECT_FALSE(bed.monitor->latest()->metrics.contains("systemCpuPercent"));
  bed.monitor->release();
  // One release more than there were holders; the count must stop at zero.
  bed.monitor->release();
  EXPECT_EQ(bed.monitor->viewers(), 0);
}

TEST(QtFrameTimingSource, ReportsOneFramePerEventLoopPassThatRepaints) {
  QtFrameTimingSource source;
  std::vector<double> frames;
  // The listener writes to frames, which is destroyed before source because it was declared later.
  // Keep the stop() call below, so that no report can reach a vector that is gone.
  source.start([&](double ms) { frames.push_back(ms); });
  QObject window;
  // Qt takes ownership of posted events, so they must come from new. Both are queued before the
  // loop runs and fall into the same pass, which must yield one frame.
  QCoreApplication::postEvent(&window, new QEvent(QEvent::UpdateRequest));
  QCoreApplication::postEvent(&window, new QEvent(QEvent::UpdateRequest));
  test::waitUntil([&] { return !frames.empty(); });
  // One more pass gives a wrongly produced second report the chance to show up before the count is
  // checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(frames.size(), 1u);
  EXPECT_GE(frames[0], 0.0);
  source.stop();
  QCoreApplication::postEvent(&window, new QEvent(QEvent::UpdateRequest));
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(frames.size(), 1u);
}

}  // namespace
}  // namespace lanternwick
