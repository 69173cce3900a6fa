#include "app/features/telemetry/native_crash_watchdog.h"

#include "app/core/kept_aside_file.h"
#include "app/core/tolerant_json_reader.h"
#include "app/platform/build_info.h"

#include "support/recording_file_ops.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using test::ScriptedStep;

constexpr const char* kFaultMessage =
    "Faulting application name: Lanternwick.exe, version: 0.2.15.0\r\n"
    "Faulting module name: app.dll, version: 0.2.15.0, time stamp: 0x66aa1b2c\r\n"
    "Exception code: 0xc0000005\r\n"
    "Fault offset: 0x00000000000a1b2c\r\n";

std::string markerText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct WatchdogFixture {
  WatchdogFixture() : watchdog(dir.path(), runner, namer(), clock) {}

  NativeCrashWatchdog::MarkerNamer namer() {
    return [this](std::string path) -> QCoro::Task<void> {
      namedPaths.push_back(path);
      co_return;
    };
  }

  void writeMarker(const std::string& content) {
    std::ofstream(dir.file("session-liveness.json"), std::ios::binary) << content;
  }

  test::TempDir dir;
  test::ScriptedCommandRunner runner;
  ManualClock clock{std::chrono::sys_days{std::chrono::year{2026} / 5 / 4} + 18h};
  std::vector<std::string> namedPaths;
  NativeCrashWatchdog watchdog;
};

TEST(NativeCrashWatchdog, NoMarkerMeansNoCrashAndNoLookup) {
  WatchdogFixture f;
  EXPECT_FALSE(test::runTask(f.watchdog.takePreviousCrash()));
  EXPECT_TRUE(f.runner.calls.empty());
}

TEST(NativeCrashWatchdog, AMarkerLeftByAPreviousRunIsReportedOnce) {
  WatchdogFixture previous;
  test::runTask(previous.watchdog.begin());
  previous.clock.advance(299900ms);
  test::runTask(previous.watchdog.heartbeat());
  // The process dies here: no end().

  test::ScriptedCommandRunner runner;
  runner.then(ScriptedStep::answer(0, kFaultMessage));
  NativeCrashWatchdog next(previous.dir.path(), runner, {}, previous.clock);
  const auto shutdown = test::runTask(next.takePreviousCrash());
  ASSERT_TRUE(shutdown);
  EXPECT_EQ(shutdown->lastActivity, "running");
  EXPECT_EQ(shutdown->previousVersion, BuildInfo::version());
  EXPECT_EQ(shutdown->previousBuild, BuildInfo::buildNumber());
  EXPECT_EQ(shutdown->survivedFor(), 299900ms);
  EXPECT_TRUE(shutdown->worthReporting());
  EXPECT_EQ(shutdown->windowsFault, (WindowsFaultDetail{"matched", "app.dll", "0xc0000005"}));

  const auto context = shutdown->toContext(BuildInfo::buildNumber());
  EXPECT_EQ(context, Json::parse(R"({"reason": "unclean_shutdown", "previousVersion": ")" +
                                 BuildInfo::version() + R"(", "previousBuild": ")" +
                                 BuildInfo::buildNumber() +
                                 R"(", "acrossUpgrade": false, "survivedSeconds": 299,
      "lastActivity": "running", "faultLookup": "matched", "faultingModule": "app.dll",
      "exceptionCode": "0xc0000005"})"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : context.items()) keys.push_back(key);
  EXPECT_EQ(keys.front(), "reason");
  EXPECT_EQ(keys[4], "survivedSeconds");

  // The lookup asked for Application Error events from 120 s before the last heartbeat.
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0].executable, "powershell");
  EXPECT_EQ(runner.calls[0].timeout, 10000ms);
  ASSERT_EQ(runner.calls[0].arguments.size(), 3u);
  const std::string start = formatLocalIso8601(previous.clock.now() - std::chrono::seconds(120));
  EXPECT_NE(runner.calls[0].arguments[2].find("StartTime='" + start + "'"), std::string::npos);

  EXPECT_FALSE(std::filesystem::exists(next.markerPath()));
  EXPECT_FALSE(test::runTask(next.takePreviousCrash()));
}

TEST(NativeCrashWatchdog, ACleanEndLeavesNothingToReport) {
  WatchdogFixture f;
  test::runTask(f.watchdog.begin());
  test::runTask(f.watchdog.heartbeat());
  test::runTask(f.watchdog.end());
  EXPECT_FALSE(std::filesystem::exists(f.watchdog.markerPath()));

  NativeCrashWatchdog next(f.dir.path(), f.runner, {}, f.clock);
  EXPECT_FALSE(test::runTask(next.takePreviousCrash()));
  EXPECT_TRUE(f.runner.calls.empty());
}

TEST(NativeCrashWatchdog, UnreadableMarkersGiveNoCrashAndAreKeptAside) {
  const std::vector<std::string> cases = {
      "not json", "[]", "{}", R"({"startedAt": 5})", R"({"startedAt": "yesterday"})", "",
  };
  for (const auto& content : cases) {
    WatchdogFixture f;
    f.writeMarker(content);
    EXPECT_FALSE(test::runTask(f.watchdog.takePreviousCrash())) << content;
    EXPECT_FALSE(std::filesystem::exists(f.watchdog.markerPath())) << content;
    EXPECT_EQ(markerText(f.dir.file(keptAsidePrefix(f.watchdog.markerPath()) + "1")), content);
    EXPECT_TRUE(f.runner.calls.empty()) << content;
  }
}

// Earlier versions wrote the marker in place, so the crash it records can cut it: what can still
// be read of it is reported, and the cut file is kept aside, not deleted.
TEST(NativeCrashWatchdog, ACutMarkerIsReportedFromWhatCanBeReadAndKeptAside) {
  WatchdogFixture f;
  const std::string cut =
      R"({"pid":4242,"startedAt":"2026-05-04T17:00:00.000","heartbeatAt":"2026-05-04T17:05:00.000","appVersion":"0.2.1)";
  f.writeMarker(cut);
  f.runner.then(ScriptedStep::answer(0, kFaultMessage));
  const auto shutdown = test::runTask(f.watchdog.takePreviousCrash());
  ASSERT_TRUE(shutdown);
  EXPECT_EQ(shutdown->survivedFor(), 300s);
  EXPECT_EQ(shutdown->previousVersion, "unknown");
  EXPECT_EQ(shutdown->lastActivity, "unknown");
  EXPECT_EQ(f.runner.calls.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(f.watchdog.markerPath()));
  EXPECT_EQ(markerText(f.dir.file(keptAsidePrefix(f.watchdog.markerPath()) + "1")), cut);
}

// A link at the marker's name is never read through, written through or moved.
TEST(NativeCrashWatchdog, ALinkAtTheMarkersNameIsNeverFollowed) {
  WatchdogFixture f;
  const auto elsewhere = f.dir.file("elsewhere.json");
  const std::string other = R"({"startedAt": "2026-05-04T17:00:00.000"})";
  std::ofstream(elsewhere, std::ios::binary) << other;
  std::filesystem::create_symlink(elsewhere, f.watchdog.markerPath());
  EXPECT_FALSE(test::runTask(f.watchdog.takePreviousCrash()));
  test::runTask(f.watchdog.begin());
  test::runTask(f.watchdog.heartbeat());
  EXPECT_TRUE(std::filesystem::is_symlink(f.watchdog.markerPath()));
  EXPECT_EQ(markerText(elsewhere), other);
  EXPECT_TRUE(f.runner.calls.empty());
}

TEST(NativeCrashWatchdog, AMarkerWithOnlyAStartTimeSurvivedNoTime) {
  WatchdogFixture f;
  f.writeMarker(R"({"startedAt": "2026-05-04T17:00:00.000"})");
  f.runner.then(ScriptedStep::answer(0, ""));
  const auto shutdown = test::runTask(f.watchdog.takePreviousCrash());
  ASSERT_TRUE(shutdown);
  EXPECT_EQ(shutdown->heartbeatAt, shutdown->startedAt);
  EXPECT_EQ(shutdown->survivedFor(), 0us);
  EXPECT_EQ(shutdown->previousVersion, "unknown");
  EXPECT_EQ(shutdown->previousBuild, "unknown");
  EXPECT_EQ(shutdown->lastActivity, "unknown");
  EXPECT_FALSE(shutdown->acrossUpgrade("34"));
}

TEST(NativeCrashWatchdog, AcrossUpgradeComparesKnownBuildNumbers) {
  UncleanShutdown shutdown;
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"unknown", "34", false}, {"0", "34", false}, {"", "34", false},
      {"34", "34", false},      {"33", "34", true}, {"33", "0", false},
  };
  for (const auto& [previous, current, expected] : cases) {
    shutdown.previousBuild = previous;
    EXPECT_EQ(shutdown.acrossUpgrade(current), expected) << previous << " -> " << current;
  }
}

TEST(NativeCrashWatchdog, ReadsTheFaultLookupAnswer) {
  struct Case {
    const char* name;
    ScriptedStep step;
    WindowsFaultDetail expected;
    bool worthReporting;
  };
  const std::vector<Case> cases = {
      {"no event", ScriptedStep::answer(0, "  \r\n"), {"no_event", {}, {}}, false},
      {"module and code",
       ScriptedStep::answer(0, kFaultMessage),
       {"matched", "app.dll", "0xc0000005"},
       true},
      {"code only",
       ScriptedStep::answer(1, "Exception code: 0xC0000409"),
       {"matched", {}, "0xC0000409"},
       true},
      {"neither", ScriptedStep::answer(0, "Something else happened"), {"unparsed", {}, {}}, true},
      {"labels in lower case",
       ScriptedStep::answer(0, "exception code: 0x1"),
       {"unparsed", {}, {}},
       true},
      {"no powershell", ScriptedStep::missingTool(), {"failed", {}, {}}, true},
      {"time-out", ScriptedStep::timedOut(), {"failed", {}, {}}, true},
  };
  for (const auto& c : cases) {
    WatchdogFixture f;
    f.writeMarker(R"({"startedAt": "2026-05-04T17:00:00", "heartbeatAt": "2026-05-04T17:05:00"})");
    f.runner.then(c.step);
    const auto shutdown = test::runTask(f.watchdog.takePreviousCrash());
    ASSERT_TRUE(shutdown) << c.name;
    EXPECT_EQ(shutdown->windowsFault, c.expected) << c.name;
    EXPECT_EQ(shutdown->worthReporting(), c.worthReporting) << c.name;
  }
}

TEST(NativeCrashWatchdog, EndStopsTheMarkerUntilTheNextBeginWhichKeepsTheFirstStartTime) {
  WatchdogFixture f;
  test::runTask(f.watchdog.begin());
  const std::string firstStart = formatLocalIso8601(f.clock.now());
  ASSERT_EQ(f.namedPaths, std::vector<std::string>{f.watchdog.markerPath().string()});

  test::runTask(f.watchdog.end());
  test::runTask(f.watchdog.heartbeat());
  EXPECT_FALSE(std::filesystem::exists(f.watchdog.markerPath()));

  f.clock.advance(60s);
  test::runTask(f.watchdog.begin());
  const auto marker = readJsonFileTolerant(f.watchdog.markerPath());
  ASSERT_TRUE(marker);
  EXPECT_EQ((*marker)["startedAt"], firstStart);
  EXPECT_EQ((*marker)["heartbeatAt"], formatLocalIso8601(f.clock.now()));
  EXPECT_EQ((*marker)["activity"], "starting");
  std::vector<std::string> keys;
  for (const auto& [key, value] : marker->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"pid", "startedAt", "heartbeatAt", "appVersion",
                                            "buildNumber", "activity"}));
}

TEST(NativeCrashWatchdog, EachMarkerIsInPlaceAtOnceAndFlushedToTheDeviceOffTheCallersThread) {
  test::TempDir dir;
  test::ScriptedCommandRunner runner;
  test::RecordingFileOps ops;
  ManualClock clock{std::chrono::sys_days{std::chrono::year{2026} / 5 / 4} + 18h};
  NativeCrashWatchdog watchdog(dir.path(), runner, {}, clock, {}, ops);
  auto beginning = watchdog.begin();
  // Before anything else runs: a crash of the process from here on is seen at the next start.
  ASSERT_TRUE(std::filesystem::exists(watchdog.markerPath()));
  EXPECT_EQ((*readJsonFileTolerant(watchdog.markerPath()))["activity"], "starting");
  EXPECT_TRUE(ops.syncedOn(QThread::currentThread()).empty());
  test::runTask(std::move(beginning));
  ASSERT_TRUE(test::waitUntil([&] { return !ops.syncedOn(nullptr).empty(); }));
  EXPECT_EQ(ops.syncedOn(nullptr)[0].name, "flush");
  EXPECT_EQ(ops.syncedOn(nullptr)[0].path, watchdog.markerPath());

  clock.advance(300s);
  auto beat = watchdog.heartbeat();
  EXPECT_EQ((*readJsonFileTolerant(watchdog.markerPath()))["activity"], "running");
  test::runTask(std::move(beat));
  ASSERT_TRUE(test::waitUntil([&] { return ops.syncedOn(nullptr).size() == 2; }));
  EXPECT_TRUE(ops.syncedOn(QThread::currentThread()).empty());

  // An orderly end leaves no marker, whatever flush was still to come.
  auto beatAgain = watchdog.heartbeat();
  test::runTask(watchdog.end());
  test::runTask(std::move(beatAgain));
  EXPECT_TRUE(test::waitUntil([&] { return ops.syncedOn(nullptr).size() == 3; }));
  EXPECT_FALSE(std::filesystem::exists(watchdog.markerPath()));
  NativeCrashWatchdog next(dir.path(), runner, {}, clock);
  EXPECT_FALSE(test::runTask(next.takePreviousCrash()));
}

TEST(NativeCrashWatchdog, AFailingNamingCallIsIgnored) {
  test::TempDir dir;
  test::ScriptedCommandRunner runner;
  NativeCrashWatchdog watchdog(dir.path(), runner, [](std::string) -> QCoro::Task<void> {
    throw std::runtime_error("no lifecycle handler");
    co_return;
  });
  EXPECT_NO_THROW(test::runTask(watchdog.begin()));
  EXPECT_TRUE(std::filesystem::exists(watchdog.markerPath()));
}

TEST(NativeCrashWatchdog, TheHeartbeatBeatsAtOnceAndThenEvery300Seconds) {
  WatchdogFixture f;
  test::runTask(f.watchdog.begin());
  f.watchdog.startHeartbeat();
  EXPECT_TRUE(f.watchdog.heartbeatRunning());
  EXPECT_EQ((*readJsonFileTolerant(f.watchdog.markerPath()))["activity"], "running");
  EXPECT_EQ(NativeCrashWatchdog::kHeartbeatInterval, 300s);
  f.watchdog.stopHeartbeat();
  EXPECT_FALSE(f.watchdog.heartbeatRunning());
}

}  // namespace
}  // namespace lanternwick
