/*
 * Runs the boost controller against a fake host that answers from plain fields and logs what it is
 * asked to do. A test sets those fields first, then starts a run, and afterwards compares the
 * run's result with the host's logs. A measured run takes a reading, starts the checked items,
 * sends their settings to the host in one batch, and measures again to form a proof kept on disk.
 * Other tests cover the saved checks, the verdict on two readings, failure codes and the retry of
 * a failed batch.
 */
#include "app/features/system_settings/boost_controller.h"

#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lanternwick {
namespace {

// The coroutines here finish without waiting on anything, so a run is deterministic. Calls whose
// sequence matters go into order as short texts such as "intent:" plus the item's name.
class FakeBoostHost final : public BoostHost {
 public:
  bool isStoreBuild() const override { return false; }
  bool systemWritesUnlocked() const override { return true; }
  bool isElevated() const override { return elevated; }
  bool hasSpeedTest() const override { return true; }
  std::optional<bool> helperAvailable() const override { return true; }
  std::optional<bool> isWired() const override { return wired; }
  std::optional<double> lastUploadRise() const override { return std::nullopt; }
  bool isAlreadySet(const std::string& id) const override { return alreadySet.contains(id); }
  bool shaperRunning() const override { return shaper; }
  // An empty result stands for success; a text would be the failure.
  QCoro::Task<std::optional<std::string>> startShaper() override {
    order.push_back("startShaper");
    shaper = true;
    co_return std::nullopt;
  }
  QCoro::Task<void> stopShaper(bool) override {
    shaper = false;
    co_return;
  }
  std::vector<std::string> cappedApps() const override { return {"backup.exe"}; }
  // The switch takes effect even when hogsNotSaved holds a text. This models a limit that changes
  // for now but could not be saved.
  QCoro::Task<std::optional<std::string>> setUploadHogs(bool on) override {
    order.push_back(on ? "hogsOn" : "hogsOff");
    hogs = on;
    co_return hogsNotSaved;
  }
  bool uploadHogsOn() const override { return hogs; }
  bool shaperIsBoostChange() const override { return true; }
  void recordSession(BoostItemId item, bool) override {
    sessions.push_back(item);
    order.push_back("record:" + std::string(boostItemName(item)));
  }
  // The result tells the controller whether the entry was written. With false it must not start
  // the item.
  QCoro::Task<bool> recordSessionIntent(BoostItemId item, bool) override {
    order.push_back("intent:" + std::string(boostItemName(item)));
    co_return intentsWritable;
  }
  void abandonSessionIntent(BoostItemId item) override {
    order.push_back("abandon:" + std::string(boostItemName(item)));
  }
  // The scripted list is returned whatever ids are passed in, so a test names settings that the
  // run really sends.
  QCoro::Task<std::vector<std::string>> applyTweaks(std::vector<std::string> ids) override {
    tweakCalls.push_back(ids);
    co_return notApplied;
  }
  QCoro::Task<std::optional<std::string>> undoBoostTweaks() override { co_return undoFailure; }
  QCoro::Task<std::optional<std::string>> undoItem(BoostItemId) override { co_return std::nullopt; }
  // Readings are used up from the front: the first serves as "before", the next as "after". The
  // call is counted even when none are left, so a test can prove that no measurement was tried.
  QCoro::Task<std::optional<UploadLagReading>> measureUploadLag() override {
    ++measurements;
    if (readings.empty()) co_return std::nullopt;
    const auto reading = readings.front();
    readings.erase(readings.begin());
    co_return reading;
  }
  void telemetry(std::string name, Json properties) override {
    events.emplace_back(std::move(name), std::move(properties));
  }
  bool isBusy() const override { return busy; }
  std::optional<int> windowsBuild() const override { return build; }
  bool isMissingOnThisPc(const std::string&) const override { return false; }

  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.first);
    return names;
  }

  std::optional<std::string> hogsNotSaved;
  bool elevated = true, shaper = false, hogs = false, busy = false;
  // Empty means the medium is unknown, which is not the same as false: only a known false makes
  // the controller skip an item. The build number below works alike.
  std::optional<bool> wired;
  std::optional<int> build;
  std::set<std::string> alreadySet;
  std::vector<std::string> notApplied;
  std::optional<std::string> undoFailure;
  std::vector<UploadLagReading> readings;
  int measurements = 0;
  std::vector<BoostItemId> sessions;
  std::vector<std::string> order;
  bool intentsWritable = true;
  std::vector<std::vector<std::string>> tweakCalls;
  std::vector<std::pair<std::string, Json>> events;
};

// The controller is built from the other three members, so it is declared last and destroyed
// first.
struct BoostRig {
  test::TempDir dir;
  FakeBoostHost host;
  ManualClock clock{std::chrono::sys_days{std::chrono::year{2026} / 5 / 4}};
  std::unique_ptr<BoostController> boost =
      std::make_unique<BoostController>(host, dir.path(), clock);
  // The destructor body runs before any member is destroyed, so the flush finishes while the
  // temporary folder still exists.
  ~BoostRig() { test::runTask(boost->flush()); }
};

// An empty result means nothing stands in the way of the item.
std::optional<BoostSkipReason> skipOf(const BoostController& boost, BoostItemId id) {
  return boost.skipReason(boostItemOf(id));
}

TEST(BoostTest, TheDefaultPlanAndItsSkipReasons) {
  BoostRig rig;
  test::runTask(rig.boost->ensureLoaded());
  std::vector<BoostItemId> checked;
  for (const auto& entry : rig.boost->plan()) {
    if (entry.checked) checked.push_back(entry.item.id);
  }
  EXPECT_EQ(checked, (std::vector{BoostItemId::shaper, BoostItemId::quietUpdates,
                                  BoostItemId::gameMode, BoostItemId::awakeAdapter}));
  // An unknown build does not block the item. Build 22000 is too old and 22621 is enough.
  EXPECT_EQ(skipOf(*rig.boost, BoostItemId::bbr2), std::nullopt);  // unknown build
  rig.host.build = 22000;
  EXPECT_EQ(skipOf(*rig.boost, BoostItemId::bbr2), BoostSkipReason::needsNewerWindows);
  rig.host.build = 22621;
  EXPECT_EQ(skipOf(*rig.boost, BoostItemId::bbr2), std::nullopt);
  EXPECT_EQ(skipOf(*rig.boost, BoostItemId::steadyEthernet), std::nullopt);  // unknown medium
  rig.host.wired = false;
  EXPECT_EQ(skipOf(*rig.boost, BoostItemId::steadyEthernet), BoostSkipReason::notWired);
  // The awakeAdapter item covers two settings, and here both are already in place, so nothing is
  // left for it to do.
  rig.host.alreadySet = {"win-nic-power-off", "win-power-plan-wireless"};
  EXPECT_EQ(skipOf(*rig.boost, BoostItemId::awakeAdapter), BoostSkipReason::alreadySet);
  rig.host.elevated = false;
  EXPECT_EQ(skipOf(*rig.boost, BoostItemId::gameMode), BoostSkipReason::needsAdmin);
  // Without elevation gameMode is refused, but the shaper can still run.
  EXPECT_EQ(skipOf(*rig.boost, BoostItemId::shaper), std::nullopt);
}

TEST(BoostTest, SettingsKeepOnlyChecksThatDifferFromTheRecommendation) {
  BoostSettings settings;
  // Checking bbr2 goes against its recommendation and is stored. The shaper is recommended anyway,
  // so its check adds nothing and the count stays at 1.
  settings = settings.withCheck(BoostItemId::bbr2, true).withCheck(BoostItemId::shaper, true);
  EXPECT_EQ(settings.checks.size(), 1U);
  // Going back to the recommended value removes the entry instead of storing false.
  EXPECT_EQ(settings.withCheck(BoostItemId::bbr2, false).checks.size(), 0U);
  // From version 1 data the bbr2 check is dropped while quickSend is kept. The unknown name is
  // ignored, the text "no" falls back to gameMode's recommendation, and the number 1 does not
  // count as true for autoBoost.
  const auto v1 = BoostSettings::fromJson(Json::parse(
      R"({"version":1,"checks":{"bbr2":true,"quickSend":true,"nope":true,"gameMode":"no"},"autoBoost":1})"));
  EXPECT_FALSE(v1.isChecked(BoostItemId::bbr2));
  EXPECT_TRUE(v1.isChecked(BoostItemId::quickSend));
  EXPECT_TRUE(v1.isChecked(BoostItemId::gameMode));
  EXPECT_FALSE(v1.autoBoost);
  // The present format keeps a bbr2 check through writing and reading, so the drop applies to the
  // older version only.
  EXPECT_TRUE(BoostSettings::fromJson(settings.toJson()).isChecked(BoostItemId::bbr2));
}

TEST(BoostTest, JudgesTheResultAndFormatsFailures) {
  // The verdict is not a matter of the difference alone. Going from 20 to 28 is worse, yet the
  // larger step from 0 to 15 is noise; a gain of 20 from 30 counts, while a gain of 10 from 50
  // does not.
  EXPECT_EQ(judgeBoost(30, 10), BoostVerdict::improved);
  EXPECT_EQ(judgeBoost(10, 14), BoostVerdict::withinNoise);
  EXPECT_EQ(judgeBoost(50, 40), BoostVerdict::withinNoise);
  EXPECT_EQ(judgeBoost(20, 28), BoostVerdict::worse);
  EXPECT_EQ(judgeBoost(0, 15), BoostVerdict::withinNoise);
  // A rise of 12 before the boost is too small to call lag, so there was nothing to improve. With
  // 40 before and 38 after there was lag, and it stayed.
  EXPECT_EQ((BoostProof{{}, 12, 14}.outcome()), BoostOutcome::noLag);
  EXPECT_EQ((BoostProof{{}, 40, 38}.outcome()), BoostOutcome::didNotHelp);
  // Long texts are cut to 160 characters. Only the first line is used, with runs of spaces and
  // tabs reduced to one space.
  EXPECT_EQ(boostFailureDetail(std::string(300, 'x')), std::string(160, 'x'));
  EXPECT_EQ(boostFailureDetail("  first   line\there \nsecond"), "first line here");
  EXPECT_EQ(boostFailureCode("not_applied:win-rss"), "not_applied");
  EXPECT_EQ(boostFailureCode("Failed: ERR_APPLY_COMMAND x"), "ERR_APPLY_COMMAND");
  EXPECT_EQ(boostFailureCode("Could not connect to Lanternwick Helper."), "helper");
  EXPECT_EQ(boostFailureCode("Run a speed test first"), "needs_speed_test");
  // A text that starts with a failure's code is known by it.
  EXPECT_EQ(boostFailureCode("not_confirmed: Bad state: Windows did not confirm the policy."),
            "not_confirmed");
  EXPECT_EQ(boostFailureCode("optimize_rolled_back: Applying settings failed: x"),
            "optimize_rolled_back");
  // A word before a colon is not enough; it must be one of the known codes.
  EXPECT_EQ(boostFailureCode("Note: this is no code"), "other");
  // The number after "Build" is taken, not the 11 or the 23 that come earlier in the text.
  EXPECT_EQ(windowsBuildOf("Windows 11 Version 23H2 (Build 22631)"), 22631);
  EXPECT_EQ(windowsBuildOf("Windows 11"), std::nullopt);
}

QCoro::Task<TweakAttempt> boostScriptedAttempt(std::vector<std::vector<std::string>>* calls,
                                               std::vector<std::string> ids) {
  // The call is logged before the count is checked, so the first attempt sees a size of 1. It
  // fails and blames win-eee; the second succeeds but reports win-lso as not applied.
  calls->push_back(ids);
  if (calls->size() == 1) co_return TweakAttempt{"ERR_APPLY_COMMAND", {"win-eee"}, {}};
  co_return TweakAttempt{std::nullopt, {}, {"win-lso"}};
}

TEST(BoostTest, ABatchIsRetriedOnceWithoutTheFailedSetting) {
  std::vector<std::vector<std::string>> calls;
  TweakApply apply = [&calls](std::vector<std::string> ids) {
    return boostScriptedAttempt(&calls, std::move(ids));
  };
  const auto notApplied =
      test::runTask(applyIsolatingFailures({"win-rss", "win-eee", "win-lso"}, apply));
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"win-rss", "win-eee", "win-lso"},
                                                          {"win-rss", "win-lso"}}));
  // What the second attempt reported comes first, followed by the setting left out of it. Both
  // count as not applied.
  EXPECT_EQ(notApplied, (std::vector<std::string>{"win-lso", "win-eee"}));
}

TEST(BoostTest, AMeasuredRunAppliesIsolatesAndKeepsItsProof) {
  BoostRig rig;
  // The rise is the loaded value minus the idle one: 80 - 20 = 60 before and 30 - 21 = 9 after,
  // which is a clear improvement.
  rig.host.readings = {{20, 80, 0.1}, {21, 30, 0}};
  rig.host.notApplied = {"win-power-plan-wireless"};
  const auto run = test::runTask(rig.boost->run());
  ASSERT_TRUE(run);
  EXPECT_EQ(run->applied,
            (std::vector{BoostItemId::shaper, BoostItemId::quietUpdates, BoostItemId::gameMode}));
  // One of awakeAdapter's two settings was not applied, and that fails the whole item. The failure
  // names the setting.
  EXPECT_EQ(run->failed.at(BoostItemId::awakeAdapter), "not_applied:win-power-plan-wireless");
  // The settings of three items travel in one call. The shaper is not among them, as it is started
  // on its own and recorded as a session.
  EXPECT_EQ(
      rig.host.tweakCalls,
      (std::vector<std::vector<std::string>>{
          {"win-delivery-opt", "win-game-mode", "win-nic-power-off", "win-power-plan-wireless"}}));
  EXPECT_EQ(rig.host.sessions, std::vector{BoostItemId::shaper});
  EXPECT_TRUE(run->shaperOn);
  EXPECT_EQ(run->verdict(), BoostVerdict::improved);
  ASSERT_TRUE(rig.boost->proof());
  EXPECT_DOUBLE_EQ(rig.boost->proof()->beforeRiseMs, 60);
  EXPECT_EQ(rig.boost->phase(), BoostPhase::idle);
  const auto names = rig.host.eventNames();
  EXPECT_EQ(names.front(), "boost.started");
  EXPECT_EQ(names.back(), "boost.verified");
  // The flush must come before the second controller reads the same folder, or the proof might not
  // be on disk yet.
  test::runTask(rig.boost->flush());
  // The proof survives a restart.
  BoostController again(rig.host, rig.dir.path(), rig.clock);
  test::runTask(again.ensureLoaded());
  ASSERT_TRUE(again.proof());
  EXPECT_DOUBLE_EQ(again.proof()->afterRiseMs, 9);
}

TEST(BoostTest, EachSessionItemsEntryIsWrittenBeforeTheItemStarts) {
  BoostRig rig;
  rig.host.readings = {{20, 80, 0.1}, {21, 30, 0}};
  ASSERT_TRUE(test::runTask(rig.boost->run()));
  const auto& order = rig.host.order;
  // A text that was not logged yields the size of the list, a position past every real one. The
  // assertion below uses this to show that the intent was logged at all.
  const auto at = [&order](const std::string& what) {
    return std::find(order.begin(), order.end(), what) - order.begin();
  };
  const std::string shaper(boostItemName(BoostItemId::shaper));
  ASSERT_LT(at("intent:" + shaper), static_cast<long>(order.size()));
  EXPECT_LT(at("intent:" + shaper), at("startShaper"));
  EXPECT_LT(at("startShaper"), at("record:" + shaper));

  // When the entry cannot be written, the item is not started.
  BoostRig refused;
  refused.host.readings = {{20, 80, 0.1}, {21, 30, 0}};
  refused.host.intentsWritable = false;
  const auto run = test::runTask(refused.boost->run());
  ASSERT_TRUE(run);
  // The run still returns a result, with the refused item listed as failed instead of the whole
  // run being given up.
  EXPECT_EQ(run->failed.at(BoostItemId::shaper), "record_not_written");
  EXPECT_EQ(std::count(refused.host.order.begin(), refused.host.order.end(), "startShaper"), 0);
}

TEST(BoostTest, AutomaticRunsNeedAutoBoostAndNeverMeasure) {
  BoostRig rig;
  // Passing true marks the run as automatic. Without auto boost it returns nothing and sends no
  // event either.
  EXPECT_FALSE(test::runTask(rig.boost->run(true)));
  EXPECT_TRUE(rig.host.events.empty());
  test::runTask(rig.boost->setAutoBoost(true));
  const auto run = test::runTask(rig.boost->run(true));
  ASSERT_TRUE(run);
  // The run went ahead without a single measurement, so it has no "before" reading.
  EXPECT_EQ(rig.host.measurements, 0);
  EXPECT_FALSE(run->before);
  EXPECT_TRUE(rig.boost->autoStartedShaper());
  // The shaper was started by an automatic run, so the end of the game switches it off again.
  test::runTask(rig.boost->onGameEnded());
  EXPECT_FALSE(rig.host.shaper);
  rig.host.busy = true;
  EXPECT_FALSE(test::runTask(rig.boost->run(true)));
}

TEST(BoostTest, UndoSaysWhenTheUploadLimitWasNotSaved) {
  BoostRig rig;
  // Upload hogs are not part of the default plan, so the item has to be checked before the run
  // will switch it on.
  test::runTask(rig.boost->setChecked(BoostItemId::uploadHogs, true));
  test::runTask(rig.boost->run());
  ASSERT_TRUE(rig.host.hogs);
  // The host returns this text when undo switches the limit off, and undo must show it unchanged
  // as its error.
  rig.host.hogsNotSaved = "Off for now; it comes back at the next start.";
  test::runTask(rig.boost->undo());
  EXPECT_EQ(rig.boost->error(), "Off for now; it comes back at the next start.");
  rig.host.hogsNotSaved.reset();
  // An undo without trouble clears the error of the one before.
  test::runTask(rig.boost->undo());
  EXPECT_FALSE(rig.host.hogs);
  EXPECT_FALSE(rig.boost->error());
}

}  // namespace
}  // namespace lanternwick
