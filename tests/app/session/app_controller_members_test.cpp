// The core members that belong to no feature group, and the connection-test group's city
// averages and hero experiment.
#include "app/features/connection_test/connection_history_store.h"
#include "app/features/home/home_view_model.h"
#include "app/features/system_settings/boost_controller.h"
#include "app/session/app_state_service.h"
#include "app_core_fakes.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace lanternwick::test {
namespace {

// Keeps each request so a test can read what the controller put into it, and writes no file. The
// path it returns is a fixed text, so nothing may open it.
class RecordingBundles final : public SupportBundleService {
 public:
  std::vector<SupportBundleRequest> requests;
  bool fail = false;
  QCoro::Task<SupportBundle> write(SupportBundleRequest request) override {
    // Thrown inside a coroutine, so the exception is stored in the task and comes out where the
    // task is awaited. It stands before the push, so a failed write leaves no request behind.
    if (fail) throw std::runtime_error("Could not write the support bundle: disk full");
    requests.push_back(std::move(request));
    co_return SupportBundle{"/tmp/lanternwick-support.json"};
  }
};

class ScriptedCityStats final : public ports::CityStatsSource {
 public:
  int fetches = 0;
  bool fail = false;
  std::int64_t testCount = 12;
  QCoro::Task<CityStatsSnapshot> fetch(std::string city, std::optional<std::string>) override {
    // Counted before the failure check, so a failed attempt counts as a fetch too; the total of 4
    // in the city averages test depends on that.
    ++fetches;
    if (fail) throw std::runtime_error("Local averages are temporarily unavailable.");
    CityStatsSnapshot snapshot;
    snapshot.city = city;
    snapshot.hasData = true;
    snapshot.testCount = testCount;
    co_return snapshot;
  }
};

// The number is both the hour after the clock's epoch and the download speed, so a higher number
// is a newer result and a test can tell from the speed which one it got: 41 is hour 41 at 41 Mbps.
ConnectionTestResult resultNumber(int i) {
  ConnectionTestResult r;
  r.timestamp = DateTime::local(std::chrono::system_clock::time_point{} + std::chrono::hours(i));
  r.platform = "windows";
  r.downloadMbps = i;
  r.idleLatencyMs = 10;
  r.context.city = "Berlin";
  r.context.country = "DE";
  return r;
}

class MembersTest : public ::testing::Test {
 protected:
  // Returns once the controller is idle, so files a test wants loaded must be in the folder before
  // this call. The first two lambdas keep a raw pointer to the fake they hand over, so a test can
  // script it while the controller runs.
  AppController& start() {
    auto factory = std::make_unique<TestComponentFactory>(factorySettings(dir_.path()));
    factory->makeSupportBundles = [this] {
      auto bundles = std::make_unique<RecordingBundles>();
      bundles_ = bundles.get();
      return bundles;
    };
    factory->makeCityStats = [this] {
      auto city = std::make_unique<ScriptedCityStats>();
      city_ = city.get();
      return city;
    };
    factory->makeTestService = [] {
      auto runner = std::make_unique<ScriptedTestRunner>();
      // Hour 1000 is later than anything storeHistory writes here (at most 60), so a test run now
      // is the newest result.
      runner->answer = [](const ConnectionTestConfig&) { return resultNumber(1000); };
      return runner;
    };
    controller_ = std::make_unique<AppController>(env_.make(dir_.path()), std::move(factory));
    EXPECT_TRUE(waitForIdle(*controller_));
    return *controller_;
  }

  // Saves results 1 to count, oldest first, with a store of its own. Call it before start, as a
  // running controller already holds its own copy of the history.
  void storeHistory(int count) {
    std::vector<ConnectionTestResult> results;
    for (int i = 1; i <= count; ++i) results.push_back(resultNumber(i));
    ConnectionHistoryStore store(dir_.path());
    runTask(store.save(results));
  }

  // Only waits; the controller goes with the fixture's members. controller_ is declared last and
  // so destroyed first, while the environment and the folder it was built on still exist.
  void TearDown() override {
    if (controller_) {
      EXPECT_TRUE(waitForIdle(*controller_));
    }
  }

  TempDir dir_;
  ControllerEnvironment env_;
  // Borrowed pointers, null until the factory lambdas have run; after controller_ is reset they
  // must not be used until start has set them again.
  RecordingBundles* bundles_ = nullptr;
  ScriptedCityStats* city_ = nullptr;
  std::unique_ptr<AppController> controller_;
};

TEST_F(MembersTest, SupportBundleCarriesTheNewestResultsAndTheLastError) {
  storeHistory(60);
  auto& c = start();
  ASSERT_EQ(c.connectionHistory().size(), 60u);
  c.setLastError("App did not shut down cleanly last time (last activity: running, survived 12s).");

  const auto path = runTask(c.exportSupportBundle());
  ASSERT_TRUE(path);
  EXPECT_EQ(c.lastSupportBundlePath(), path);
  // A successful export clears the last error, yet the request below still carries its text, so
  // the error has to be read before it is cleared.
  EXPECT_FALSE(c.lastError());
  ASSERT_EQ(bundles_->requests.size(), 1u);
  const auto& request = bundles_->requests.front();
  EXPECT_EQ(request.lastError,
            "App did not shut down cleanly last time (last activity: running, survived 12s).");
  // Of 60 stored results the newest 20 go in, newest first: 60 down to 41.
  ASSERT_EQ(request.recentResults.size(), 20u);
  EXPECT_EQ(request.recentResults.front()["downloadMbps"], 60.0);
  EXPECT_EQ(request.recentResults.back()["downloadMbps"], 41.0);
  EXPECT_EQ(request.settings["profile"], "gaming");
  EXPECT_EQ(request.settings["status"], "unknown");
  EXPECT_TRUE(request.diagnosticsEnabled);

  bundles_->fail = true;
  EXPECT_FALSE(runTask(c.exportSupportBundle()));
  EXPECT_EQ(c.lastError(), "Could not write the support bundle: disk full");
  EXPECT_EQ(c.lastSupportBundlePath(), path);
}

TEST_F(MembersTest, CityAveragesAreFetchedOncePerCityUntilANewResult) {
  storeHistory(1);
  auto& c = start();
  runTask(c.loadCityStats());
  runTask(c.loadCityStats());
  EXPECT_EQ(city_->fetches, 1);
  ASSERT_TRUE(c.homeView().cityStats());
  EXPECT_FALSE(c.homeView().cityStatsLoading());

  // Fewer than 30 tests in the city: a new result makes the next call fetch again.
  runTask(c.runConnectionTest());
  ASSERT_TRUE(waitForIdle(c));
  runTask(c.loadCityStats());
  EXPECT_EQ(city_->fetches, 2);

  // After a failed fetch the next call tries again.
  city_->fail = true;
  // The averages held now count 12 tests, so the new result makes the next call fetch: that third
  // fetch fails, and 40 is first returned by the fourth.
  city_->testCount = 40;
  runTask(c.runConnectionTest());
  ASSERT_TRUE(waitForIdle(c));
  runTask(c.loadCityStats());
  // The failure drops the averages held before instead of leaving old ones on show.
  EXPECT_FALSE(c.homeView().cityStats());
  city_->fail = false;
  runTask(c.loadCityStats());
  EXPECT_EQ(city_->fetches, 4);
  ASSERT_TRUE(c.homeView().cityStats());
}

TEST_F(MembersTest, ChoosingTheAssignedHeroArmIsRecordedOnce) {
  auto& c = start();
  const auto assigned = c.speedTestHero().assignment;
  runTask(c.setSpeedTestHeroArm(assigned));
  EXPECT_EQ(c.speedTestHero().chosen, assigned);
  ASSERT_EQ(env_.telemetry->countEvents("hero_arm.overridden"), 1);
  EXPECT_EQ(env_.telemetry->findEvent("hero_arm.overridden")->properties["hero_overridden"], true);
  runTask(c.setSpeedTestHeroArm(assigned));
  EXPECT_EQ(env_.telemetry->countEvents("hero_arm.overridden"), 1);
}

TEST_F(MembersTest, ClearingTheHistoryKeepsTheLastFiguresButForgetsTheVerdict) {
  storeHistory(3);
  auto& c = start();
  const auto last = c.lastResult();
  runTask(c.clearLocalHistory());
  EXPECT_TRUE(c.connectionHistory().empty());
  EXPECT_EQ(c.homeView().verdict().status, VerdictStatus::notMeasured);
  EXPECT_EQ(c.lastResult(), last);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "connection_history.json"));
}

// A state file that cannot be written: nothing is cleared (the history file stays, the gaming
// sessions and the timeline stay in memory and on disk) and the failure is reported; once it
// can be written, everything goes and nothing comes back at the next start.
TEST_F(MembersTest, ClearingTheHistoryLosesNothingWhenTheStateCannotBeSaved) {
  AppStateService state(dir_.path());
  PersistedAppState kept;
  OperationEvent event;
  event.type = OperationType::optimize;
  event.result = OperationResult::success;
  event.startedAt = resultNumber(2).timestamp;
  kept.operationTimeline = {event};
  GamingSessionReport session;
  session.gameId = "cs2";
  session.gameName = "Counter-Strike 2";
  session.startedAt = resultNumber(2).timestamp;
  session.endedAt = resultNumber(3).timestamp;
  kept.sessionHistory = {session};
  runTask(state.save(kept));
  storeHistory(3);
  auto& c = start();
  ASSERT_EQ(c.operationTimeline().size(), 1u);
  ASSERT_EQ(c.sessionHistory().size(), 1u);

  // The state file's place is taken by a folder.
  const auto stateFile = state.filePath();
  std::filesystem::remove(stateFile);
  // The child keeps the folder from being empty: a plain remove refuses a filled folder, so a save
  // cannot clear the way by deleting it.
  std::filesystem::create_directories(stateFile / "in-the-way");
  // Any earlier error is cleared so that the one checked below can only come from this attempt.
  c.setLastError(std::nullopt);
  EXPECT_FALSE(runTask(c.clearLocalHistory()));
  ASSERT_TRUE(c.lastError());
  // The folder is left as it is, and the user is told what is in the way.
  EXPECT_NE(c.lastError()->find("app-state.json is a folder"), std::string::npos) << *c.lastError();
  EXPECT_TRUE(std::filesystem::is_directory(stateFile / "in-the-way"));
  EXPECT_EQ(c.connectionHistory().size(), 3u);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "connection_history.json"));
  EXPECT_EQ(c.operationTimeline().size(), 1u);
  EXPECT_EQ(c.sessionHistory().size(), 1u);

  std::filesystem::remove_all(stateFile);
  EXPECT_TRUE(runTask(c.clearLocalHistory()));
  EXPECT_TRUE(c.connectionHistory().empty());
  EXPECT_TRUE(c.operationTimeline().empty());
  EXPECT_TRUE(c.sessionHistory().empty());
  ASSERT_TRUE(waitForIdle(c));
  // start would build the new controller before the assignment destroys the old one, so the old
  // one goes first and the new one finds only what is on disk.
  controller_.reset();
  auto& again = start();
  EXPECT_TRUE(again.connectionHistory().empty());
  EXPECT_TRUE(again.operationTimeline().empty());
  EXPECT_TRUE(again.sessionHistory().empty());
}

TEST_F(MembersTest, HomeMarksAndClearsBoostsShaper) {
  auto& c = start();
  // Starts from another item, so the check proves that the focus moved.
  c.boostController().focusItem = BoostItemId::gameMode;
  c.homeView().focusBoostShaper(true);
  EXPECT_EQ(c.boostController().focusItem, BoostItemId::shaper);
  c.homeView().focusBoostShaper(false);
  EXPECT_EQ(c.boostController().focusItem, std::nullopt);
}

}  // namespace
}  // namespace lanternwick::test
