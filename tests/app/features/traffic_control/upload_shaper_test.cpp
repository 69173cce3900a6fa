/*
 * Runs UploadShaper against a fake helper, a scripted probe and a clock moved by hand, and looks
 * at which policies the helper holds and which requests it got. The usual path is start, then
 * steps that each read one traffic answer and set or remove policies, then stop, which takes them
 * all back. Outcomes of start and of lost contact are read from error() and running(). Settings
 * are saved in the background, so a test that reads the file runs flush first or waits for the
 * file. Several tests let start, stop and step overlap on purpose, since each of them can be
 * suspended while the helper answers.
 */
#include "app/features/traffic_control/upload_shaper.h"
#include "app/core/clock.h"
#include "fake_traffic_helper.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <QCoroTask>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// The shaper gets pointers to the members and a callback that reads `capacity`, so `shaper` is
// declared last: members are destroyed in reverse order and it goes before everything it uses. An
// empty capacity stands for a machine without a speed test.
struct ShaperRig {
  explicit ShaperRig(std::optional<double> capacityBps = 10'000'000) : capacity(capacityBps) {
    UploadShaper::Dependencies deps;
    deps.helper = &helper;
    deps.probe = &probe;
    deps.capacity = [this] { return capacity; };
    deps.refreshHelperStatus = [this] { ++refreshes; };
    deps.settingsFile = dir.file("upload-limit.json");
    deps.clock = &clock;
    deps.ownExecutable = "lanternwick.exe";
    // No timer runs steps here; stepWith moves the clock and runs each one, so their number and
    // times are exact.
    deps.tickTimer = false;
    int n = 0;
    // The counter lives in the lambda, so names are distinct and repeatable. Thirty-two hex digits
    // and the terminator need 33 bytes.
    deps.randomHex = [n]() mutable {
      char buf[33];
      std::snprintf(buf, sizeof buf, "%032x", ++n);
      return std::string(buf);
    };
    shaper = std::make_unique<UploadShaper>(deps);
  }
  // Waits for background saves, so that none is still writing when the temporary directory is
  // removed.
  ~ShaperRig() { runTask(shaper->flush()); }
  // One step with the machine uploading `upBps` through `name` over the 3 s window.
  void stepWith(double upBps, std::vector<ProgramTraffic> extra = {}) {
    // Turns bits per second into the bytes of a 3 s window: 9'000'000 × 3 / 8 = 3'375'000.
    auto t = test::programTraffic("backup.exe", 3, static_cast<std::int64_t>(upBps * 3 / 8), 1000);
    extra.insert(extra.begin(), t);
    helper.trafficAnswers = {extra};
    // The clock moves before the step, so steps made through here are one second apart, the first
    // included.
    clock.advance(1s);
    runTask(shaper->step());
  }

  test::TempDir dir;
  ManualClock clock{std::chrono::system_clock::time_point(std::chrono::hours(500'000))};
  test::FakeTrafficHelper helper;
  test::ScriptedProbe probe;
  std::optional<double> capacity;
  int refreshes = 0;
  std::unique_ptr<UploadShaper> shaper;
};

// 30'000 bytes in 500 packets are 60 bytes each, spread evenly over the three seconds: the small,
// steady UDP traffic that the shaper exempts as real-time.
ProgramTraffic gameTraffic(std::string name) {
  auto t = test::programTraffic(std::move(name), 3, 30'000, 30'000, EndpointProtocol::udp);
  t.upPackets = 500;
  t.upPerSecond = {10'000, 10'000, 10'000};
  return t;
}

TEST(UploadShaper, StartRefusesWithTheSentencesTheControllerMaps) {
  // Each rig fails one condition while the others hold. start does not throw; the reason is left
  // in error(), compared word for word because other code recognises the sentence. Only a helper
  // that gives no status is also checked for a status refresh.
  ShaperRig noHelper;
  noHelper.helper.statusAnswer.reset();
  runTask(noHelper.shaper->start());
  EXPECT_EQ(noHelper.shaper->error(), "Could not connect to Lanternwick Helper.");
  EXPECT_EQ(noHelper.refreshes, 1);

  ShaperRig off;
  off.helper.statusAnswer = HelperStatus{false};
  runTask(off.shaper->start());
  EXPECT_EQ(off.shaper->error(), "Lanternwick Helper is turned off in Settings.");

  ShaperRig noTest(std::nullopt);
  runTask(noTest.shaper->start());
  EXPECT_EQ(noTest.shaper->error(),
            "Run a speed test first, so Lanternwick knows your upload speed.");
  EXPECT_FALSE(noTest.shaper->running());
}

TEST(UploadShaper, ARememberedStartSavesEnabledAndLostContactKeepsIt) {
  ShaperRig rig;
  runTask(rig.shaper->start(true));
  runTask(rig.shaper->flush());
  // The default of false makes a missing key fail the check. After contact is lost the same value
  // must still be there: the loss ends the run, not the user's choice.
  EXPECT_EQ(readJsonObjectFileTolerant(rig.dir.file("upload-limit.json"))->value("enabled", false),
            true);
  rig.helper.answering = false;
  rig.stepWith(1'000'000);
  EXPECT_FALSE(rig.shaper->running());
  EXPECT_EQ(rig.shaper->error(),
            "Lost contact with Lanternwick Helper; the upload limit was removed.");
  EXPECT_EQ(rig.refreshes, 1);
  runTask(rig.shaper->flush());
  EXPECT_EQ(readJsonObjectFileTolerant(rig.dir.file("upload-limit.json"))->value("enabled", false),
            true);

  // A start that is not to be remembered writes nothing, so not even a file with defaults appears.
  ShaperRig quiet;
  runTask(quiet.shaper->start(false));
  runTask(quiet.shaper->flush());
  EXPECT_FALSE(std::filesystem::exists(quiet.dir.file("upload-limit.json")));
}

TEST(UploadShaper, LimitsWithExemptionsUnderALeaseAndReleasesAll) {
  ShaperRig rig;
  UploadLimitSettings::Values v;
  v.neverLimit = {"obs64.exe"};
  rig.shaper->updateSettings(UploadLimitSettings(v));
  runTask(rig.shaper->start(false));
  // backup.exe sends 90 % of capacity, which brings the limit on at 85 %, and the game's traffic
  // earns it an exemption. Names come out in lower case and sorted, hence game.exe from Game.exe.
  rig.stepWith(9'000'000, {gameTraffic("Game.exe")});
  EXPECT_EQ(rig.shaper->limitBps(), 8'500'000);
  EXPECT_EQ(rig.shaper->exempted(),
            (std::vector<std::string>{"game.exe", "lanternwick.exe", "obs64.exe"}));
  // The lease comes before the first policy of the step.
  const auto lease = std::find(rig.helper.requests.begin(), rig.helper.requests.end(), "lease");
  const auto firstSet = std::find_if(rig.helper.requests.begin(), rig.helper.requests.end(),
                                     [](const std::string& r) { return r.rfind("set:", 0) == 0; });
  ASSERT_NE(lease, rig.helper.requests.end());
  EXPECT_LT(lease, firstSet);
  // The program's own exemption covers only UDP to port 53, the DNS port, so its other uploads
  // stay limited. The other exempted programs are covered for both protocols and without a port
  // range. A policy without an executable is the limit itself.
  for (const auto& p : rig.helper.sent) {
    if (p.executable == "lanternwick.exe") {
      EXPECT_EQ(p.protocol, "UDP");
      EXPECT_EQ(p.dstPortStart, 53);
      EXPECT_EQ(p.dstPortEnd, 53);
    } else if (p.executable) {
      EXPECT_EQ(p.protocol, "Both");
      EXPECT_FALSE(p.dstPortStart.has_value());
    }
    EXPECT_EQ(p.name.rfind("lanternwick-shaper-", 0), 0u);
  }
  // Three exemptions and the limit.
  EXPECT_EQ(rig.helper.policies().size(), 4u);
  runTask(rig.shaper->stop(false, false));
  EXPECT_TRUE(rig.helper.policies().empty());
}

TEST(UploadShaper, ThrottleUpdatesOnlyForMoreThanThreePercentAndEveryFiveSeconds) {
  ShaperRig rig;
  runTask(rig.shaper->start(false));
  rig.stepWith(9'000'000);  // 8.5 M
  const int sets = rig.helper.count("set:");
  rig.probe.next = 20;
  // The rise from 8.5 M to 8.8 M is 3.5 % and so large enough; only the waiting time holds it
  // back.
  rig.stepWith(8'400'000);  // pressing at low delay: 8.8 M, but only 1 s after the last update
  EXPECT_EQ(rig.helper.count("set:"), sets);
  // Four more steps bring the time since the last update to five seconds.
  for (int i = 0; i < 4; ++i) rig.stepWith(8'400'000);
  EXPECT_GT(rig.helper.count("set:"), sets);
}

TEST(UploadShaper, CapsAlwaysLimitedProgramsAndDropsThemWhenSwitchedOff) {
  // 25 % of 200'000 is 50'000, below the smallest rate a policy may carry, so the cap is raised to
  // 64'000. An upload of 10'000 is only 5 % of capacity and brings on no general limit, which
  // leaves the cap as the only policy.
  ShaperRig rig(200'000);
  UploadLimitSettings::Values v;
  v.alwaysLimit = {"onedrive.exe"};
  rig.shaper->updateSettings(UploadLimitSettings(v));
  runTask(rig.shaper->start(false));
  rig.stepWith(10'000);
  ASSERT_EQ(rig.shaper->capped(), std::vector<std::string>{"onedrive.exe"});
  EXPECT_EQ(rig.helper.sent.back().uploadBitsPerSecond, 64'000);
  const int leases = rig.helper.leases;
  rig.stepWith(10'000);  // nothing changes: one lease keeps the cap alive
  EXPECT_EQ(rig.helper.leases, leases + 1);
  // Only the switch changes; the list keeps its name. The next step has to notice this and remove
  // the policy.
  UploadLimitSettings::Changes off;
  off.alwaysLimitEnabled = false;
  rig.shaper->updateSettings(rig.shaper->settings().copyWith(off));
  rig.stepWith(10'000);
  EXPECT_TRUE(rig.shaper->capped().empty());
  EXPECT_TRUE(rig.helper.policies().empty());
}

TEST(UploadShaper, APausedStepHoldsNoPolicies) {
  ShaperRig rig;
  runTask(rig.shaper->start(false));
  rig.stepWith(9'000'000);
  ASSERT_FALSE(rig.helper.policies().empty());
  // The pause itself is not checked for an effect on policies; the step after it must remove them.
  // A second paused step then shows that they are not set up again.
  rig.shaper->pause(1h);
  rig.stepWith(9'000'000);
  EXPECT_TRUE(rig.helper.policies().empty());
  EXPECT_FALSE(rig.shaper->limitBps().has_value());
  const int sets = rig.helper.count("set:");
  rig.stepWith(9'000'000);
  EXPECT_EQ(rig.helper.count("set:"), sets);
}

// A helper whose policy answers wait until the test lets them go, so a stop can fall into a step.
class HeldHelper : public test::FakeTrafficHelper {
 public:
  QCoro::Task<std::optional<HelperFailure>> setPolicy(HelperPolicyRequest p) override {
    // The wait comes before the base call, so the fake neither records nor stores the policy until
    // the signal fires.
    if (hold) co_await released.wait();
    auto result = co_await test::FakeTrafficHelper::setPolicy(std::move(p));
    co_return result;
  }
  bool hold = false;
  AsyncSignal<> released;
};

TEST(UploadShaper, AStopDuringAStepCannotRecreatePolicies) {
  test::TempDir dir;
  ManualClock clock(std::chrono::system_clock::time_point(std::chrono::hours(500'000)));
  HeldHelper helper;
  test::ScriptedProbe probe;
  UploadShaper::Dependencies deps;
  deps.helper = &helper;
  deps.probe = &probe;
  deps.capacity = [] { return std::optional<double>(10'000'000); };
  deps.settingsFile = dir.file("upload-limit.json");
  deps.clock = &clock;
  deps.ownExecutable = "lanternwick.exe";
  deps.tickTimer = false;
  UploadShaper shaper(deps);
  // The start runs with `hold` still false. It is switched on just before the step, so that the
  // step is what gets stuck.
  runTask(shaper.start(false));
  helper.trafficAnswers = {{test::programTraffic("backup.exe", 3, 9'000'000 * 3 / 8, 1000)}};
  helper.hold = true;
  clock.advance(1s);
  // A QCoro task runs as soon as it is called, up to its first real wait. The stop below therefore
  // finishes while this step is still suspended, and firing the signal lets the step go on in a
  // shaper that has already stopped.
  auto step = shaper.step();  // waits inside its first policy request
  runTask(shaper.stop(false, false));
  helper.released.fire();
  runTask(std::move(step));
  // Whatever landed after the stop was taken back at once, and nothing more was sent.
  EXPECT_TRUE(helper.policies().empty());
  EXPECT_EQ(helper.count("set:"), 1);
  EXPECT_FALSE(shaper.limitBps().has_value());
  runTask(shaper.flush());
}

TEST(UploadShaper, AStartDuringAStopsCleanUpRunsAfterIt) {
  // Auto-Boost at a game's end and the next game's start: the stop waits for its policy
  // removals while the start asks for the helper's status.
  ShaperRig rig;
  runTask(rig.shaper->start(false));
  rig.stepWith(9'000'000);
  ASSERT_TRUE(rig.shaper->limitBps().has_value());
  // A delayed answer makes the helper calls really suspend; with immediate answers the stop could
  // finish before the start began.
  rig.helper.replyDelay = 20ms;
  runTask([](UploadShaper& shaper) -> QCoro::Task<void> {
    // Both calls come before the first co_await, so the start begins while the stop is still
    // removing policies. Awaiting the stop first would put them in sequence and test nothing.
    auto stopping = shaper.stop(false, false);
    auto starting = shaper.start(false);
    co_await std::move(stopping);
    co_await std::move(starting);
  }(*rig.shaper));
  EXPECT_TRUE(rig.shaper->running());
  // The old run's policies are gone, and the clean-up has not ended the new run.
  EXPECT_TRUE(rig.helper.policies().empty());
  rig.stepWith(9'000'000);  // the new run has its controller
  EXPECT_TRUE(rig.shaper->running());
  EXPECT_TRUE(rig.shaper->limitBps().has_value());
  runTask(rig.shaper->stop(false, false));
  EXPECT_TRUE(rig.helper.policies().empty());
}

TEST(UploadShaper, AStopDuringAStartIsNotLost) {
  ShaperRig rig;
  rig.helper.replyDelay = 20ms;
  runTask([](UploadShaper& shaper) -> QCoro::Task<void> {
    // The start would save `enabled` as true once the helper answers. The later stop must win on
    // both counts: no run begins, and the setting ends as false.
    auto starting = shaper.start(true);
    auto stopping = shaper.stop(false, true);
    co_await std::move(starting);
    co_await std::move(stopping);
  }(*rig.shaper));
  EXPECT_FALSE(rig.shaper->running());
  EXPECT_FALSE(rig.shaper->settings().enabled());
  // A step after the lost start sends nothing, which shows that no half-started run was left
  // behind.
  rig.stepWith(9'000'000);
  EXPECT_EQ(rig.helper.count("set:"), 0);
  EXPECT_TRUE(rig.helper.policies().empty());
}

TEST(UploadShaper, RealTimeProgramsAreRememberedForTwoMinutesAndAtMostEight) {
  ShaperRig rig;
  UploadLimitSettings::Values v;
  // game0.exe has real-time traffic but is always limited. It must not use up one of the eight
  // places either, or game8.exe would be missing below.
  v.alwaysLimit = {"game0.exe"};
  rig.shaper->updateSettings(UploadLimitSettings(v));
  runTask(rig.shaper->start(false));
  std::vector<ProgramTraffic> games;
  for (int i = 0; i < 9; ++i) games.push_back(gameTraffic("game" + std::to_string(i) + ".exe"));
  rig.stepWith(9'000'000, games);
  auto exempt = rig.shaper->exempted();
  // The own program and eight real-time programs; the always-limited one gets none.
  EXPECT_EQ(exempt.size(), 9u);
  EXPECT_EQ(std::count(exempt.begin(), exempt.end(), "game0.exe"), 0);
  EXPECT_EQ(std::count(exempt.begin(), exempt.end(), "game8.exe"), 1);
  // Two minutes later without game1..game8, only game9 (new) is remembered besides game0.
  for (int i = 0; i < 121; ++i) rig.stepWith(9'000'000, {gameTraffic("game9.exe")});
  // The 121 steps are one second apart, just past the 120 seconds a program is remembered after it
  // was last seen.
  exempt = rig.shaper->exempted();
  EXPECT_EQ(exempt, (std::vector<std::string>{"game9.exe", "lanternwick.exe"}));
}

// A settings change saves in the background; the shaper may go (the program closing, a test
// ending) while that write is still on its way, and the write then finishes on its own.
TEST(UploadShaper, ASaveStillOnItsWayWhenTheShaperGoesFinishesAndLands) {
  // This directory lies outside the inner block, so it outlives both the shaper and the rig with
  // its fakes. The rig only lends those; its own shaper uses another file.
  test::TempDir dir;
  const auto file = dir.file("upload-limit.json");
  {
    ShaperRig rig;
    UploadShaper::Dependencies deps;
    deps.helper = &rig.helper;
    deps.probe = &rig.probe;
    deps.capacity = [] { return std::optional<double>(10'000'000); };
    deps.refreshHelperStatus = [] {};
    deps.settingsFile = file;
    deps.clock = &rig.clock;
    deps.ownExecutable = "lanternwick.exe";
    deps.tickTimer = false;
    deps.randomHex = [] { return std::string(32, 'a'); };
    auto shaper = std::make_unique<UploadShaper>(deps);
    UploadLimitSettings::Values v;
    v.strength = UploadLimitStrength::strict;
    shaper->updateSettings(UploadLimitSettings(v));
    // There is no flush before this, so the save may still be running. Whatever finishes it must
    // not use the shaper, nor the helper, probe or clock that go with the rig.
    shaper.reset();
  }
  ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(file); }, 5s));
  // The write's own ending (after the file is in place) runs too.
  test::waitUntil([] { return false; }, 200ms);
  EXPECT_EQ(readJsonObjectFileTolerant(file)->value("strength", std::string()), "strict");
}

}  // namespace
}  // namespace lanternwick
