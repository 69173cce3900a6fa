// A user's test through the controller against the loopback speed-test worker, persisted and
// read back by a second controller on the same folder.
#include "app/features/home/home_view_model.h"
#include "app_core_fakes.h"
#include "support/loopback_worker_fixture.h"
#include "support/run_task.h"
#include "support/short_test_controller.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lanternwick::test {
namespace {

// The real test service with phases cut short, so a whole test takes a few seconds.
ShortPhases flowPhases() {
  ShortPhases phases;
  phases.download = std::chrono::milliseconds(1200);
  phases.upload = std::chrono::milliseconds(1200);
  phases.warmup = std::chrono::milliseconds(200);
  phases.downloadRequestBytes = 4 * 1024 * 1024;
  return phases;
}

class ConnectionTestFlow : public LoopbackWorkerFixture {
 protected:
  // `localization`, when given, replaces the brief localization of controller tests.
  std::unique_ptr<AppController> makeController(
      ControllerEnvironment& env,
      std::optional<LatencyLocalizationService::Settings> localization = std::nullopt) {
    auto settings = factorySettings(dir_.path());
    settings.workerBaseUrl = workerBaseUrl().toString().toStdString();
    auto factory = std::make_unique<TestComponentFactory>(settings);
    TestComponentFactory* f = factory.get();
    factory->makeTestService = [f] { return makeShortTestRunner(*f, flowPhases()); };
    if (localization) {
      factory->makeLocalization = [f, base = workerBaseUrl(), chosen = *localization] {
        return std::make_unique<LatencyLocalizationService>(NetworkPlatformAdapters::windows(),
                                                            f->localizationRunner, base,
                                                            SystemClock::instance(), chosen);
      };
    }
    return std::make_unique<AppController>(env.make(dir_.path()), std::move(factory));
  }

  TempDir dir_;
};

TEST_F(ConnectionTestFlow, AUserTestIsKeptAndReadBackAfterARestart) {
  ControllerEnvironment env;
  auto controller = makeController(env);
  ASSERT_TRUE(waitForIdle(*controller));
  std::vector<ConnectionTestPhase> phases;
  controller->addListener([&] {
    const auto phase = controller->testProgress().phase;
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
  });

  runTask(controller->runConnectionTest(), std::chrono::seconds(60));
  ASSERT_TRUE(waitForIdle(*controller));

  EXPECT_FALSE(controller->isTesting());
  ASSERT_FALSE(controller->lastTestError()) << *controller->lastTestError();
  ASSERT_EQ(controller->connectionHistory().size(), 1u);
  const auto result = controller->lastResult();
  ASSERT_TRUE(result);
  EXPECT_GT(result->downloadMbps, 0);
  EXPECT_GT(result->uploadMbps, 0);
  EXPECT_GT(result->idleLatencyMs, 0);
  EXPECT_EQ(controller->quickStats(), QuickStats::fromConnectionTest(*result));
  EXPECT_TRUE(controller->healthScore());
  EXPECT_NE(std::find(phases.begin(), phases.end(), ConnectionTestPhase::measuringDownload),
            phases.end());
  EXPECT_EQ(env.telemetry->countEvents("connection_test.started"), 1);
  const auto* completed = env.telemetry->findEvent("connection_test.completed");
  ASSERT_NE(completed, nullptr);
  EXPECT_EQ(completed->properties["bufferbloatGrade"],
            std::string(bufferbloatGradeLabel(result->bufferbloatGrade())));
  EXPECT_EQ(env.uploader->uploads.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "lanternwick" / "app-state.json"));
  // The localization ran after the test: here no tool answers, so it can place nothing.
  ASSERT_TRUE(result->localization);
  EXPECT_EQ(result->localization->verdict, LocalizationVerdict::indeterminate);
  EXPECT_EQ(result->localization->evidence.front(),
            "No default gateway could be discovered, so the local hop could not be pinged.");
  EXPECT_EQ(env.telemetry->countEvents("latency_localization.started"), 1);
  const auto* localized = env.telemetry->findEvent("latency_localization.completed");
  ASSERT_NE(localized, nullptr);
  EXPECT_EQ(localized->properties["verdict"], "indeterminate");
  EXPECT_EQ(localized->properties["confidence"], "low");

  const ConnectionTestResult kept = *result;
  const QuickStats keptStats = controller->quickStats();
  controller.reset();

  ControllerEnvironment again;
  auto restarted = makeController(again);
  ASSERT_TRUE(waitForIdle(*restarted));
  ASSERT_EQ(restarted->connectionHistory().size(), 1u);
  ASSERT_TRUE(restarted->lastResult());
  EXPECT_EQ(restarted->lastResult()->timestamp, kept.timestamp);
  EXPECT_DOUBLE_EQ(restarted->lastResult()->downloadMbps, kept.downloadMbps);
  EXPECT_EQ(restarted->lastResult()->localization, kept.localization);
  EXPECT_EQ(restarted->quickStats(), keptStats);
  EXPECT_EQ(restarted->lastTestAt(), kept.timestamp);
  EXPECT_TRUE(restarted->healthScore());
  EXPECT_EQ(restarted->homeView().verdict().testsConsidered, 1);
}

// When the test has ended nothing it started moves any more. After the measurement the check of
// where the delay builds up loads the line once more; its downloads under way once read on to
// their end, and a slow line stayed loaded for many seconds after the test said it was done.
TEST_F(ConnectionTestFlow, NothingTheTestStartedMovesOnceItHasEnded) {
  ControllerEnvironment env;
  // The check's own downloads, 8 MiB each.
  LatencyLocalizationService::Settings localization;
  localization.loadLead = std::chrono::milliseconds(300);
  auto controller = makeController(env, localization);
  ASSERT_TRUE(waitForIdle(*controller));
  std::optional<qint64> bytesAtComplete;
  controller->addListener([&] {
    if (bytesAtComplete || controller->testProgress().phase != ConnectionTestPhase::complete) {
      return;
    }
    bytesAtComplete = worker().stats().downloadBodyBytes;
    // From here on the line is slow: a body of 8 MiB would take 32 s.
    WorkerFaults slow;
    slow.throttleBytesPerSecond = 256 * 1024;
    worker().setFaults(slow);
  });
  runTask(controller->runConnectionTest(), std::chrono::seconds(60));
  ASSERT_TRUE(waitForIdle(*controller));
  ASSERT_FALSE(controller->lastTestError()) << *controller->lastTestError();
  ASSERT_TRUE(bytesAtComplete);
  ASSERT_TRUE(controller->lastResult() && controller->lastResult()->localization);
  // Every body begun has ended at the worker, and the check loaded the line only while it
  // measured.
  EXPECT_TRUE(
      waitUntil([&] { return worker().stats().downloadsUnderWay == 0; }, std::chrono::seconds(10)));
  EXPECT_LT(worker().stats().downloadBodyBytes - *bytesAtComplete, qint64{2} << 20);
}

TEST_F(ConnectionTestFlow, AnUnreachableWorkerLeavesTheHistoryAsItWas) {
  worker().stop();
  ControllerEnvironment env;
  auto controller = makeController(env);
  ASSERT_TRUE(waitForIdle(*controller));
  runTask(controller->runConnectionTest(), std::chrono::seconds(60));
  ASSERT_TRUE(waitForIdle(*controller));
  EXPECT_FALSE(controller->isTesting());
  EXPECT_TRUE(controller->lastTestError());
  EXPECT_TRUE(controller->connectionHistory().empty());
  EXPECT_FALSE(controller->lastResult());
  EXPECT_NE(env.telemetry->findError("connection_test"), nullptr);
}

}  // namespace
}  // namespace lanternwick::test
