/*
 * Exercises the wake handler, the event log and the light check. A wake passes through
 * watchProbeBackgroundHandler(), which builds a runner; the runner logs the wake, runs or skips
 * the check, logs the outcome and, given an identity, flushes the log to the emit function.
 * WakeBed replaces the outer parts of that path but keeps the real log, so lines left by one wake
 * are there for the next. Further tests use the log directly, with damaged files, foreign entries
 * in its place and competing threads, and the last one measures against a loopback worker.
 */
#include "app/features/watch_probe/watch_probe.h"

#include "app/core/async_signal.h"
#include "app/core/kept_aside_file.h"
#include "app/net/http_client.h"

#include "support/loopback_worker_fixture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <sys/stat.h>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// Json::parse() throws on a broken line, so this also demands that every line of the log is whole.
std::vector<Json> watchLines(const std::filesystem::path& file) {
  std::vector<Json> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) out.push_back(Json::parse(line));
  return out;
}

// Holds everything that outlives a single wake: the log, the clock and the recorded calls. The
// runners point back into it, so it must outlive them and must not be moved while one exists.
struct WakeBed {
  test::TempDir dir;
  // Starts at 01:00:00 on 15 December 2026, the moment from which the expected `at` and
  // `delaySeconds` values are worked out.
  ManualClock clock{std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + 1h};
  std::shared_ptr<WatchProbeLog> log = std::make_shared<WatchProbeLog>(dir.path(), clock);
  std::vector<std::string> names{"lo", "eth0"};
  bool identity = false;
  std::vector<std::pair<std::string, Json>> sent;
  // Has to be set before a wake that gets as far as the check, because calling an empty
  // std::function throws. The default interfaces are not Wi-Fi, so until they change it is not
  // called.
  std::function<QCoro::Task<LightCheckResult>()> check;
  int checks = 0;

  std::unique_ptr<WatchProbeRunner> runner() {
    WatchProbeRunner::Parts parts;
    parts.log = log;
    parts.lightCheck = [this]() -> QCoro::Task<LightCheckResult> {
      ++checks;
      auto running = check();
      co_return co_await std::move(running);
    };
    parts.interfaceNames = [this] { return names; };
    parts.hasIdentity = [this]() -> QCoro::Task<bool> { co_return identity; };
    parts.emit = [this](std::string name, Json properties) -> QCoro::Task<void> {
      sent.emplace_back(std::move(name), std::move(properties));
      co_return;
    };
    parts.clock = &clock;
    // Half of the 600 ms that watchHanging() waits, so that check reliably runs into the limit
    // while the test stays short.
    parts.checkTimeout = 300ms;
    return std::make_unique<WatchProbeRunner>(std::move(parts));
  }
  // Each wake gets a newly built runner, so anything carried from one wake to the next goes
  // through the log.
  void wake(Json data) {
    test::runTask(watchProbeBackgroundHandler(std::move(data), [this] { return runner(); }));
  }
};

QCoro::Task<LightCheckResult> watchCompleted() {
  co_return LightCheckResult{12.4, 80.5, 19.6, 4900000};
}
QCoro::Task<LightCheckResult> watchRefused() {
  throw LightCheckHttpError(503);
  // Never reached, but the co_return makes this function a coroutine. Without it the exception
  // would leave the call itself instead of being kept in the task until it is awaited.
  co_return LightCheckResult{};
}
QCoro::Task<LightCheckResult> watchHanging() {
  // Nothing fires this signal, so the wait ends by its own limit of 600 ms and the coroutine then
  // finishes normally.
  AsyncSignal<> never;
  auto waiting = never.waitFor(600ms);
  co_await std::move(waiting);
  co_return LightCheckResult{};
}

TEST(WatchProbe, WakesRecordTheirOutcomeAndSendOnlyWithAnIdentity) {
  WakeBed bed;
  // Neither message is a valid wake: the first has another kind, and the second has a `sentAt`
  // that is a number instead of text.
  bed.wake(Json{{"kind", "other"}});
  bed.wake(Json{{"kind", "watch_wake"}, {"sentAt", 5}});
  EXPECT_FALSE(std::filesystem::exists(bed.log->path()));  // nothing written for either

  bed.wake(Json{{"kind", "watch_wake"}, {"sentAt", "2026-12-15T00:59:50.500Z"}});
  auto lines = watchLines(bed.log->path());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["name"], "watch.wake_received");
  // Sent at 00:59:50.5 and received at 01:00:00 is 9.5 seconds, recorded as 9 whole seconds.
  EXPECT_EQ(lines[0]["properties"]["delaySeconds"], 9);
  EXPECT_EQ(lines[0]["properties"]["at"], "2026-12-15T01:00:00.000Z");
  EXPECT_EQ(
      lines[1]["properties"],
      (Json{{"source", "background"}, {"reason", "not_wifi"}, {"at", "2026-12-15T01:00:00.000Z"}}));
  EXPECT_EQ(bed.checks, 0);

  bed.names = {"lo", "wlan0"};
  bed.check = watchCompleted;
  // An unreadable time does not invalidate the wake; the event is merely recorded without
  // `delaySeconds`.
  bed.wake(Json{{"kind", "watch_wake"}, {"sentAt", "not a time"}});
  bed.check = watchRefused;
  bed.wake(Json{{"kind", "watch_wake"}});
  bed.check = watchHanging;
  // Only the last wake has an identity, and it sends what the earlier ones left behind as well.
  bed.identity = true;
  bed.wake(Json{{"kind", "watch_wake"}});
  // The check that outlasted its limit still ends on its own.
  test::waitUntil([] { return false; }, 800ms);
  EXPECT_FALSE(std::filesystem::exists(bed.log->path()));  // sent and gone
  // Four wakes with two events each, oldest first: 0 and 1 from the skipped check, 2 and 3 from
  // the completed one, 4 and 5 from the refused one, 6 and 7 from the one that timed out.
  ASSERT_EQ(bed.sent.size(), 8u);
  EXPECT_FALSE(bed.sent[2].second.contains("delaySeconds"));
  EXPECT_EQ(bed.sent[3].first, "watch.check_completed");
  // The measured values are rounded to whole numbers: 12.4 gives 12, 80.5 gives 81 and 19.6 gives
  // 20.
  EXPECT_EQ(bed.sent[3].second["idleMs"], 12);
  EXPECT_EQ(bed.sent[3].second["loadedMs"], 81);
  EXPECT_EQ(bed.sent[3].second["mbps"], 20);
  EXPECT_EQ(bed.sent[3].second["bytes"], 4900000);
  EXPECT_EQ(bed.sent[5].second["reason"], "LightCheckHttpError");
  EXPECT_EQ(bed.sent[7].second["reason"], "timeout");
}

// The entry's preparation (the build information) runs inside its guard, before the runner is
// built, and only for a wake; a failing one ends the wake before anything is written.
TEST(WatchProbe, TheEntryPreparesBeforeBuildingTheRunnerAndSwallowsItsFailure) {
  WakeBed bed;
  std::vector<std::string> steps;
  auto make = [&] {
    steps.push_back("make");
    return bed.runner();
  };
  auto prepared = [&]() -> QCoro::Task<void> {
    steps.push_back("prepare");
    co_return;
  };
  test::runTask(watchProbeBackgroundHandler(Json{{"kind", "other"}}, make, prepared));
  test::runTask(watchProbeBackgroundHandler(Json{{"kind", "watch_wake"}}, make, prepared));
  // The message of another kind added no step at all; both entries come from the second call, in
  // the required order.
  EXPECT_EQ(steps, (std::vector<std::string>{"prepare", "make"}));
  // The bed's default interfaces are not Wi-Fi, so this wake leaves a received line and a skipped
  // line.
  EXPECT_EQ(watchLines(bed.log->path()).size(), 2u);

  std::filesystem::remove(bed.log->path());
  auto failing = []() -> QCoro::Task<void> {
    throw std::runtime_error("no build information");
    co_return;
  };
  test::runTask(watchProbeBackgroundHandler(Json{{"kind", "watch_wake"}}, make, failing));
  // Still the two steps from before: `make` was not called after the preparation failed, and the
  // exception did not reach runTask().
  EXPECT_EQ(steps.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(bed.log->path()));
}

// Each case puts something unusual at the log's path and then flushes. A reader that trusted the
// path could read without end, block, or send the contents of a foreign file.
TEST(WatchProbe, TheLogReadsBoundedAndNeverThroughWhatIsNotAPlainFile) {
  ManualClock clock{std::chrono::sys_days{std::chrono::year{2026} / 12 / 15}};
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& log, const std::filesystem::path& outside)>
        plant;
    int sent;
  };
  const std::string line = R"({"name":"e","properties":{}})"
                           "\n";
  const Case cases[] = {
      {"a huge log gives its newest lines",
       [&line](const std::filesystem::path& log, const std::filesystem::path&) {
         { std::ofstream(log, std::ios::binary) << "x"; }
         // Grows the one-byte file to 200 MB of zero bytes. The line break appended next closes
         // that filler as a line of its own, so the two events after it are intact and are the
         // only ones sent.
         std::filesystem::resize_file(log, 200ull * 1024 * 1024);
         std::ofstream(log, std::ios::binary | std::ios::app) << "\n" << line << line;
       },
       2},
      {"a link to a device",
       [](const std::filesystem::path& log, const std::filesystem::path&) {
         // Reading this device never reaches an end, so following the link would hang the flush.
         std::filesystem::create_symlink("/dev/zero", log);
       },
       0},
      {"a link to a file elsewhere",
       [](const std::filesystem::path& log, const std::filesystem::path& outside) {
         std::filesystem::create_symlink(outside, log);
       },
       0},
      {"a pipe",
       [](const std::filesystem::path& log, const std::filesystem::path&) {
         // Opening a pipe for reading normally blocks until a writer appears, and here none ever
         // does.
         ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // Lies beside the log's folder, not in it, and holds one valid event. If the flush followed
    // the link, that event would be counted as sent.
    const auto outside = dir.file("outside.jsonl");
    std::ofstream(outside, std::ios::binary) << line;
    std::filesystem::create_directory(dir.file("data"));
    WatchProbeLog log(dir.file("data"), clock);
    c.plant(log.path(), outside);
    int emitted = 0;
    auto emit = [&emitted](std::string, Json) -> QCoro::Task<void> {
      ++emitted;
      co_return;
    };
    EXPECT_EQ(test::runTask(log.flush(emit)), c.sent);
    EXPECT_EQ(emitted, c.sent);
    // Nothing elsewhere was read, written or removed, and the log works again.
    EXPECT_EQ(std::filesystem::file_size(outside), line.size());
    // add() refuses a link in the log's place, as a later test shows, so for the link cases this
    // works only because the flush has cleared the path first.
    test::runTask(log.add("after", Json::object()));
    EXPECT_EQ(test::runTask(log.flush(emit)), 1);
  }
}

// A log this version did not write whole (a line cut by a crash during an earlier version's
// append, a damaged line, a log grown past the bound) is kept aside when the next event is added,
// and its readable events are sent with it; a link in the log's place is never written through.
TEST(WatchProbe, AddingToADamagedLogKeepsItAsideAndCarriesItsEventsOn) {
  ManualClock clock{std::chrono::sys_days{std::chrono::year{2026} / 12 / 15}};
  const auto event = [](const char* name) {
    return std::string(R"({"name":")") + name + R"(","properties":{}})" + "\n";
  };
  const struct {
    const char* name;
    std::string text;  // the log before the event is added
    bool grown;        // made larger than the bound in front of the text
    // The readable old events in their order, followed by the new one. In the first case e3 is
    // missing because its line breaks off before the JSON is complete.
    std::vector<std::string> sent;
  } cases[] = {
      {"a cut last line",
       event("e1") + event("e2") + R"({"name":"e3","prop)",
       false,
       {"e1", "e2", "after"}},
      {"a damaged line", event("e1") + "{not json\n" + event("e2"), false, {"e1", "e2", "after"}},
      {"grown past the bound", event("e1") + event("e2"), true, {"e1", "e2", "after"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    WatchProbeLog log(dir.path(), clock);
    if (c.grown) {
      { std::ofstream(log.path(), std::ios::binary) << "x"; }
      // Three times the bound lies in front of the events, so they can be recovered only by
      // reading from the end of the file.
      std::filesystem::resize_file(log.path(), 3 * WatchProbeLog::kMostReadBytes);
      std::ofstream(log.path(), std::ios::binary | std::ios::app) << "\n" << c.text;
    } else {
      std::ofstream(log.path(), std::ios::binary) << c.text;
    }
    // Compared with the copy's size below: the whole damaged file has to be kept, including the
    // part that is too large to be read.
    const auto before = std::filesystem::file_size(log.path());
    test::runTask(log.add("after", Json::object()));
    const auto copy = dir.file(keptAsidePrefix(log.path()) + "1");
    ASSERT_TRUE(std::filesystem::exists(copy));
    EXPECT_EQ(std::filesystem::file_size(copy), before);
    // The new log must be back within the bound; otherwise the next add would find it too large
    // again.
    EXPECT_LE(std::filesystem::file_size(log.path()), WatchProbeLog::kMostReadBytes);
    std::vector<std::string> names;
    auto emit = [&names](std::string name, Json) -> QCoro::Task<void> {
      names.push_back(std::move(name));
      co_return;
    };
    test::runTask(log.flush(emit));
    EXPECT_EQ(names, c.sent);
  }

  test::TempDir dir;
  const auto outside = dir.file("outside.jsonl");
  std::ofstream(outside, std::ios::binary) << event("mine");
  std::filesystem::create_directory(dir.file("data"));
  WatchProbeLog log(dir.file("data"), clock);
  std::filesystem::create_symlink(outside, log.path());
  // Refusing is the required outcome here. The link must stay in place and its target must keep
  // its size, so nothing was appended through it.
  EXPECT_THROW(test::runTask(log.add("after", Json::object())), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_symlink(log.path()));
  EXPECT_EQ(std::filesystem::file_size(outside), event("mine").size());
}

// Two threads append while this one flushes, so a line written between a flush reading the log and
// removing it would be lost if the two were not kept apart. Each line carries 300 filler
// characters, which lets `emit` notice one that arrived incomplete.
TEST(WatchProbe, TwoAppendersAndAFlushLoseNoLine) {
  ManualClock clock{std::chrono::sys_days{std::chrono::year{2026} / 12 / 15}};
  test::TempDir dir;
  WatchProbeLog log(dir.path(), clock);
  std::atomic<int> received{0};
  std::atomic<int> torn{0};
  auto emit = [&](std::string name, Json properties) -> QCoro::Task<void> {
    if (properties.value("pad", std::string()).size() != 300 || name.rfind("w", 0) != 0) ++torn;
    ++received;
    co_return;
  };
  // Each round stays under the 500 lines one flush sends, so every line must arrive.
  constexpr int kRounds = 15;
  // Two appenders with 200 lines each make at most 400 lines waiting in one round.
  constexpr int kPerAppender = 200;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> appendersDone{0};
    auto appender = [&](int id) {
      for (int i = 0; i < kPerAppender; ++i) {
        // The line is written before the task returns: the coroutine never suspends.
        auto task = log.add("w" + std::to_string(id), Json{{"pad", std::string(300, 'p')}});
        (void)task;
      }
      ++appendersDone;
    };
    std::thread a(appender, 1);
    std::thread b(appender, 2);
    while (appendersDone.load() < 2) test::runTask(log.flush(emit));
    a.join();
    b.join();
    // Collects what was appended after the last flush of the loop had read the log; both threads
    // have ended, so nothing can follow.
    test::runTask(log.flush(emit));
  }
  // 15 rounds of 2 times 200 lines make 6000; a higher number would mean that a line was sent
  // twice.
  EXPECT_EQ(received.load(), kRounds * 2 * kPerAppender);
  EXPECT_EQ(torn.load(), 0);
}

// The 520 events and the broken line make 521 lines. Keeping the newest 500 drops the 21 oldest,
// e0 to e20, so e21 is the first one sent. The broken line takes up one of the 500 places although
// it cannot be sent.
TEST(WatchProbe, TheLogSendsItsNewest500Lines) {
  test::TempDir dir;
  ManualClock clock{std::chrono::sys_days{std::chrono::year{2026} / 12 / 15}};
  WatchProbeLog log(dir.path(), clock);
  for (int i = 0; i < 520; ++i) test::runTask(log.add("e" + std::to_string(i), Json::object()));
  {
    std::ofstream broken(log.path(), std::ios::app);
    broken << "{not json\n";
  }
  std::vector<std::string> names;
  auto emit = [&](std::string name, Json) -> QCoro::Task<void> {
    // One failing send must not stop the events after it, which is why e519 is still expected at
    // the end.
    if (name == "e30") throw std::runtime_error("offline");
    names.push_back(name);
    co_return;
  };
  const int sent = test::runTask(log.flush(emit));
  EXPECT_EQ(sent, 498);  // 500 kept: one broken line, one failed send
  EXPECT_EQ(names.front(), "e21");
  EXPECT_EQ(names.back(), "e519");
  // The log is removed even though e30 failed, so that event is not tried again and the second
  // flush finds nothing.
  EXPECT_FALSE(std::filesystem::exists(log.path()));
  EXPECT_EQ(test::runTask(log.flush(emit)), 0);

  // An odd count gives the middle value after sorting, an even count the mean of the two middle
  // ones, here (20 + 30) / 2 = 25, and an empty list gives no value.
  EXPECT_EQ(medianOf({10, 30, 20}), 20.0);
  EXPECT_EQ(medianOf({10, 20, 30, 40}), 25.0);
  EXPECT_FALSE(medianOf({}));
  EXPECT_TRUE(isOnWifi({"lo", "en0"}));
  EXPECT_TRUE(isOnWifi({"wlan1"}));
  EXPECT_FALSE(isOnWifi({"eth0", "lo", "wlp3s0"}));
}

class LightCheck : public test::LoopbackWorkerFixture {};

// The three runs separate what is optional from what is essential: without the WebSocket only the
// two latencies are missing, while a failing download ends the whole check.
TEST_F(LightCheck, MeasuresAgainstTheWorkerWithAndWithoutItsWebSocket) {
  HttpClient client;
  const LightCheckResult full = test::runTask(runLightCheck(client, workerBaseUrl()));
  EXPECT_EQ(full.bytes, 5000000);
  EXPECT_TRUE(full.idleMs);
  EXPECT_TRUE(full.loadedMs);
  EXPECT_GT(full.mbps, 0);

  // With the WebSocket refused there are no pings to time, so both latencies stay empty, but the
  // full 5000000 bytes are still downloaded.
  WorkerFaults refused;
  refused.webSocket = WebSocketMode::Refuse;
  worker().setFaults(refused);
  const LightCheckResult noPings = test::runTask(runLightCheck(client, workerBaseUrl()));
  EXPECT_FALSE(noPings.idleMs);
  EXPECT_FALSE(noPings.loadedMs);
  EXPECT_EQ(noPings.bytes, 5000000);

  WorkerFaults failing;
  // The worker answers the download path with 503, which has to surface as LightCheckHttpError and
  // not as a result with zero bytes.
  failing.statusByPath["/__down"] = 503;
  failing.webSocket = WebSocketMode::Refuse;
  worker().setFaults(failing);
  EXPECT_THROW(test::runTask(runLightCheck(client, workerBaseUrl())), LightCheckHttpError);
}

}  // namespace
}  // namespace lanternwick
