/*
 * Checks how memory replies become samples and how the monitor keeps, judges and schedules them.
 * The parse tests feed JSON straight to parseDesktopMemory. The monitor tests mostly go through
 * MemoryBed, which advances a manual clock, installs one reply and runs refresh to its end, so
 * spans and rates come from chosen times. The holder test instead lets acquire start the sampling
 * and waits for the first sample to arrive.
 */
#include "app/features/device_care/memory_monitor.h"
#include "tests/support/run_task.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// Replays its replies in order and then repeats the last one; with none it answers with an empty
// object. It also remembers whether the latest read asked for processes.
class ScriptedCounters final : public DesktopSystemCounters {
 public:
  std::vector<Json> replies;
  int reads = 0;
  QCoro::Task<Json> read(bool processes) override {
    lastProcesses = processes;
    // With two replies, reads 0, 1, 2 pick index 0, 1, 1. The empty case must be tested first,
    // because size() - 1 on an empty vector wraps to a huge unsigned number.
    const Json reply = replies.empty() ? Json::object()
                                       : replies[std::min<std::size_t>(reads, replies.size() - 1)];
    ++reads;
    co_return reply;
  }
  bool lastProcesses = false;
};

const std::chrono::system_clock::time_point kMemoryStart =
    std::chrono::sys_days(std::chrono::year{2026} / 3 / 14) + 9h;

// The "memory" reply as the Windows main program sends it (recorded, process list shortened).
Json recordedWindowsMemoryReply() {
  // If the file cannot be opened the text stays empty, and Json::parse throws on it, so a missing
  // fixture fails the test instead of passing as an empty reply.
  std::ifstream in(std::string(WINDOWS_FIXTURES) + "/performance_memory_reply.json");
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

TEST(MemoryMonitorParse, ReadsTheRecordedWindowsReply) {
  const auto sample =
      parseDesktopMemory(recordedWindowsMemoryReply(), DateTime::local(kMemoryStart));
  EXPECT_EQ(sample.pressure, MemoryPressure::elevated);
  EXPECT_EQ(sample.physicalBytes, 17014202368);
  EXPECT_EQ(sample.swapBytes, 2147483648);
  EXPECT_FALSE(sample.compressedBytes);  // the main program does not send these two
  EXPECT_FALSE(sample.swapOutBytes);
  ASSERT_TRUE(sample.processesKnown);
  ASSERT_GE(sample.apps.size(), 2u);
  EXPECT_EQ(sample.apps[0].name, "chrome.exe");
  EXPECT_EQ(sample.apps[0].processCount, 3);
  EXPECT_LE(sample.apps.size(), 12u);
  // Neighbours may be equal; only a rise from one entry to the next breaks the largest-first
  // order.
  for (std::size_t i = 1; i < sample.apps.size(); ++i) {
    EXPECT_GE(sample.apps[i - 1].residentBytes, sample.apps[i].residentBytes);
  }
}

TEST(MemoryMonitorParse, PressureCodesAndProgramEntries) {
  // Each code is raw JSON text pasted into the reply, which lets the table tell the number 1.0,
  // which is accepted, from the quoted string "1", which is not. Code 3 is unknown even though it
  // lies between two valid codes.
  const std::vector<std::pair<std::string, MemoryPressure>> codes = {
      {"3", MemoryPressure::unknown},  {"\"1\"", MemoryPressure::unknown},
      {"4", MemoryPressure::critical}, {"1.0", MemoryPressure::normal},
      {"2", MemoryPressure::elevated}, {"null", MemoryPressure::unknown}};
  for (const auto& [code, pressure] : codes) {
    const auto s = parseDesktopMemory(Json::parse(R"({"pressure":)" + code + "}"), {});
    EXPECT_EQ(s.pressure, pressure) << code;
  }
  // The two entries with id "a" merge into 100 + 50 = 150 bytes and a count of 2, under the later
  // name. The negative size, the entry without a name and the bare 7 are dropped. The huge size is
  // kept and sorts first.
  const auto s = parseDesktopMemory(Json::parse(R"({"apps": [
      {"id": "a", "name": "first", "bytes": 100}, {"id": "a", "name": "second", "bytes": 50},
      {"id": "b", "name": "neg", "bytes": -1}, {"id": "c", "bytes": 5}, 7,
      {"id": "d", "name": "big", "bytes": 1e300}]})"),
                                    {});
  ASSERT_EQ(s.apps.size(), 2u);
  EXPECT_EQ(s.apps[1], (MemoryApp{"a", "second", 150, 2}));
  EXPECT_EQ(s.apps[0].id, "d");

  // Sizes run from 0 to 140 in steps of 10. The twelve largest are 140 down to 30, so the last one
  // kept shows that the cut happens after sorting, not in reply order.
  Json fifteen = Json::object();
  fifteen["apps"] = Json::array();
  for (int i = 0; i < 15; ++i) {
    fifteen["apps"].push_back({{"id", std::to_string(i)}, {"name", "p"}, {"bytes", i * 10}});
  }
  const auto cut = parseDesktopMemory(fifteen, {});
  EXPECT_EQ(cut.apps.size(), 12u);
  EXPECT_EQ(cut.apps.back().residentBytes, 30);
  EXPECT_TRUE(cut.processesKnown);
  EXPECT_FALSE(parseDesktopMemory(Json::object(), {}).processesKnown);
}

// Fills the history through the public refresh, one scripted reply per sample.
struct MemoryBed {
  // The monitor is declared last on purpose: members are built in declaration order, so the
  // counters and clock it receives already exist, and it is destroyed before them. Its launcher
  // captures this, so a bed must stay where it was built.
  MemoryBed()
      : clock(kMemoryStart),
        monitor(
            counters,
            [this] {
              ++launches;
              return launchResult;
            },
            true, clock) {}
  std::shared_ptr<ScriptedCounters> counters = std::make_shared<ScriptedCounters>();
  ManualClock clock;
  int launches = 0;
  bool launchResult = true;
  MemoryMonitor monitor;

  // The delay counts from the previous sample, not from the start. Resetting reads keeps the
  // replacement reply at index 0.
  void sampleWith(std::chrono::milliseconds after, Json reply) {
    clock.advance(after);
    counters->replies = {std::move(reply)};
    counters->reads = 0;
    test::runTask(monitor.refresh());
  }
};

TEST(MemoryMonitor, SustainedPressureNeedsThreeHighReadingsAcrossEightToTwentySeconds) {
  struct Case {
    std::vector<int> offsetsMs;
    std::vector<int> codes;
    bool sustained;
  };
  // Offsets are measured from the first sample. Spans of 10 s and 20.9 s pass while 7.9 s and 21 s
  // fail, which fits a span counted in whole seconds. Elevated and critical both count as high,
  // and a single critical reading followed by normal ones is not enough.
  const std::vector<Case> cases = {
      {{0, 5000, 10000}, {2, 2, 2}, true},  {{0, 4000, 7900}, {2, 2, 2}, false},
      {{0, 10000, 20900}, {2, 4, 2}, true}, {{0, 10000, 21000}, {2, 2, 2}, false},
      {{0, 5000, 10000}, {4, 1, 1}, false},
  };
  for (const auto& c : cases) {
    MemoryBed bed;
    int previous = 0;
    for (std::size_t i = 0; i < c.offsetsMs.size(); ++i) {
      // Offsets are turned into steps for the clock: 0, 5000, 10000 advances it by 0, 5000 and
      // 5000 ms.
      bed.sampleWith(std::chrono::milliseconds(c.offsetsMs[i] - previous),
                     Json{{"pressure", c.codes[i]}});
      previous = c.offsetsMs[i];
    }
    EXPECT_EQ(bed.monitor.sustainedPressure(), c.sustained) << c.offsetsMs.back();
  }
}

TEST(MemoryMonitor, SwapRateHistoryCapAndBaseline) {
  MemoryBed bed;
  // With no sample yet there is nothing to mark, so the baseline stays empty.
  bed.monitor.markBaseline();
  EXPECT_FALSE(bed.monitor.baseline());
  bed.sampleWith(0ms, Json{{"swapOutBytes", 1000000}});
  bed.sampleWith(5000ms, Json{{"swapOutBytes", 6000000}});
  // (6000000 - 1000000) bytes over 5 s gives 1000000 per second. When the counter then falls to 10
  // no rate is given, rather than a negative one.
  EXPECT_DOUBLE_EQ(bed.monitor.swapOutBytesPerSecond().value(), 1000000.0);
  bed.sampleWith(5000ms, Json{{"swapOutBytes", 10}});
  EXPECT_FALSE(bed.monitor.swapOutBytesPerSecond());
  bed.monitor.markBaseline();
  ASSERT_TRUE(bed.monitor.baseline());
  // Three samples exist already, so 63 are taken and the oldest three fall out. Those carried no
  // pressure, which is why a normal reading at the front proves that the old end was trimmed.
  for (int i = 0; i < 60; ++i) bed.sampleWith(5000ms, Json{{"pressure", 1}});
  EXPECT_EQ(bed.monitor.history().size(), 60u);
  EXPECT_EQ(bed.monitor.history().front().pressure, MemoryPressure::normal);
  EXPECT_TRUE(bed.counters->lastProcesses);  // the memory call asks for the process list
}

TEST(MemoryMonitor, SamplesOnlyWhileHeldAndCountsHolders) {
  MemoryBed bed;
  int notifications = 0;
  bed.monitor.addListener([&] { ++notifications; });
  bed.monitor.acquire();
  // A second holder must not start a second round of sampling: one sample and one notification are
  // expected in total. Sampling ends with the last release, and a surplus release leaves the count
  // at zero.
  bed.monitor.acquire();
  test::waitUntil([&] { return bed.monitor.history().size() == 1; });
  EXPECT_TRUE(bed.monitor.sampling());
  bed.monitor.release();
  EXPECT_TRUE(bed.monitor.sampling());
  bed.monitor.release();
  EXPECT_FALSE(bed.monitor.sampling());
  bed.monitor.release();
  EXPECT_EQ(bed.monitor.viewers(), 0);
  EXPECT_EQ(bed.monitor.history().size(), 1u);  // history stays
  EXPECT_EQ(notifications, 1);

  EXPECT_TRUE(test::runTask(bed.monitor.openActivityMonitor()));
  bed.launchResult = false;
  EXPECT_FALSE(test::runTask(bed.monitor.openActivityMonitor()));
  EXPECT_EQ(bed.launches, 2);

  // The launcher here would succeed, so the false result below comes from the unsupported flag
  // alone. Neither acquire nor an explicit refresh adds a sample.
  MemoryMonitor unsupported(
      bed.counters, [] { return true; }, false);
  unsupported.acquire();
  test::runTask(unsupported.refresh());
  EXPECT_FALSE(unsupported.sampling());
  EXPECT_TRUE(unsupported.history().empty());
  EXPECT_FALSE(test::runTask(unsupported.openActivityMonitor()));
}

}  // namespace
}  // namespace lanternwick
