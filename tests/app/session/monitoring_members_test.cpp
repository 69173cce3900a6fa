// The monitoring members through the controller: the weekly report's trend reading goes to the
// backend with this installation's id from the process's identity store.
#include "app/features/traffic_control/traffic_control_controller.h"
#include "app_controller_fixture.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>

namespace lanternwick::test {
namespace {

class MonitoringMembers : public ControllerTest {
 protected:
  std::unique_ptr<TestComponentFactory> makeFactory() override {
    auto settings = factorySettings(dir_.path());
    settings.apiBaseUrl = backend_.url(QString()).toString().toStdString();
    return std::make_unique<TestComponentFactory>(settings);
  }

  std::vector<RecordedRequest> trendRequests() const {
    std::vector<RecordedRequest> found;
    std::copy_if(backend_.requests().begin(), backend_.requests().end(), std::back_inserter(found),
                 [](const RecordedRequest& r) { return r.path() == "/api/trend-analysis"; });
    return found;
  }

  // Has no reading to give: the controller drops the failure. Notes the controller's
  // notifications so far when the reading is asked for.
  int notifications_ = 0;
  std::optional<int> notificationsAtReading_;
  LoopbackHttpServer backend_{[this](const RecordedRequest& r) {
    if (r.path() == "/api/trend-analysis") notificationsAtReading_ = notifications_;
    return answer(503);
  }};
};

TEST_F(MonitoringMembers, WeeklyTrendReadingIsSentWithTheInstallationId) {
  env_.identityStore = std::make_shared<FixedIdentityStore>();
  AppController& controller = start();
  controller.addListener([this] { ++notifications_; });
  for (int i = 0; i < 5; ++i) runTask(controller.runConnectionTest());
  ASSERT_EQ(controller.connectionHistory().size(), 5u);
  // Running the start-up again delivers this week's report, which asks for the reading.
  runTask(controller.initialize());
  ASSERT_TRUE(waitUntil([&] { return !trendRequests().empty(); }));
  EXPECT_EQ(trendRequests().front().header("x-lanternwick-subscriber-id"),
            QByteArray("11111111-2222-4333-8444-555555555555"));
  // The failed reading ends with a notification, before the controller goes.
  ASSERT_TRUE(waitUntil(
      [&] { return notificationsAtReading_ && notifications_ > *notificationsAtReading_; }));
}

// A scheduled monitor whose checks answer at once with a result of now.
class AnsweringMonitor final : private HeldBackMonitorStore, public ConnectionMonitorService {
 public:
  AnsweringMonitor(const std::filesystem::path& folder, const Clock& clock)
      : HeldBackMonitorStore(folder),
        ConnectionMonitorService(
            []() -> QCoro::Task<ConnectionTestResult> { co_return figures(90, 15, 30, 40); },
            []() -> QCoro::Task<bool> { co_return false; }, [] { return std::int64_t{0}; }, store,
            clock) {}
};

class ScheduledChecks : public ControllerTest {
 protected:
  class Factory final : public TestComponentFactory {
   public:
    using TestComponentFactory::TestComponentFactory;
    std::unique_ptr<ConnectionMonitorService> connectionMonitorService() override {
      return std::make_unique<AnsweringMonitor>(settings().supportFolder, *settings().clock);
    }
  };
  std::unique_ptr<TestComponentFactory> makeFactory() override {
    return std::make_unique<Factory>(factorySettings(dir_.path()));
  }
};

// A scheduled check joins the traffic-priority history under "monitor" (it names no method of
// its own), as a baseline while no priority session runs.
TEST_F(ScheduledChecks, AScheduledCheckJoinsTheTrafficPriorityHistory) {
  // The monitor starts with the controller and checks at once; one more check on request.
  AppController& controller = start();
  AdaptiveTrafficController& adaptive = controller.trafficControl().adaptiveTraffic();
  const auto checked = runTask(controller.monitoring().monitor().runCheck());
  ASSERT_TRUE(checked.has_value());
  ASSERT_TRUE(waitUntil([&] {
    const auto kept = adaptive.beforeFor("monitor");
    return std::any_of(kept.begin(), kept.end(), [&](const UsageMeasurement& m) {
      return m.result.timestamp == checked->timestamp;
    });
  }));
  for (const auto& m : adaptive.beforeFor("monitor")) EXPECT_EQ(m.result.idleLatencyMs, 15);
}

// A monitor whose checks wait until the test opens the gate.
class GatedMonitor final : private HeldBackMonitorStore, public ConnectionMonitorService {
 public:
  GatedMonitor(const std::filesystem::path& folder, const Clock& clock, AsyncSignal<> gate)
      : HeldBackMonitorStore(folder),
        ConnectionMonitorService(
            [gate]() -> QCoro::Task<ConnectionTestResult> {
              co_await gate.wait();
              ConnectionTestResult result = figures(90, 15, 30, 40);
              result.measurementMethod = "monitor";
              co_return result;
            },
            []() -> QCoro::Task<bool> { co_return false; }, [] { return std::int64_t{0}; }, store,
            clock) {}
};

// A first start: the monitor's first check is due and starts with the controller. A test asked
// for meanwhile (the remote "check now", the test at launch) never loads the line beside it: it
// starts once the check has ended, and its own result is the newest of the history. While it
// runs, no scheduled check starts.
class FirstStartChecks : public ControllerTest {
 protected:
  class Factory final : public TestComponentFactory {
   public:
    Factory(ControllerComponentFactory::Settings settings, AsyncSignal<> gate)
        : TestComponentFactory(std::move(settings)), gate_(std::move(gate)) {}
    std::unique_ptr<ConnectionMonitorService> connectionMonitorService() override {
      return std::make_unique<GatedMonitor>(settings().supportFolder, *settings().clock, gate_);
    }

   private:
    AsyncSignal<> gate_;
  };
  std::unique_ptr<TestComponentFactory> makeFactory() override {
    return std::make_unique<Factory>(factorySettings(dir_.path()), gate_);
  }
  AsyncSignal<> gate_;
};

TEST_F(FirstStartChecks, ATestAskedForDuringTheFirstScheduledCheckRunsAfterIt) {
  AppController& controller = start();
  ConnectionMonitorService& monitor = controller.monitoring().monitor();
  ASSERT_TRUE(waitUntil([&] { return monitor.isChecking(); }));
  bool userTestBesideCheck = false;
  controller.addListener([&] {
    if (monitor.isChecking() && controller.testProgress().phase != ConnectionTestPhase::idle) {
      userTestBesideCheck = true;
    }
  });
  auto asked = controller.runConnectionTest();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(controller.isTesting());
  EXPECT_TRUE(runner_->configs.empty()) << "the test ran beside the scheduled check";
  gate_.fire();
  runTask(std::move(asked));
  ASSERT_TRUE(waitForIdle(controller));
  EXPECT_FALSE(userTestBesideCheck);
  EXPECT_EQ(runner_->configs.size(), 1u);
  ASSERT_TRUE(waitUntil([&] { return controller.connectionHistory().size() == 2; }));
  // The test's own result is the newest, so the remote check's reference names it.
  ASSERT_TRUE(controller.lastResult());
  EXPECT_NE(controller.lastResult()->measurementMethod, std::optional<std::string>("monitor"));
  EXPECT_EQ(controller.lastResult()->timestamp, controller.connectionHistory().back().timestamp);
}

// The remote "check now" asked during the first scheduled check: the check's result joins the
// history while the command waits, and the command's own test then fails. The command is
// reported failed with the test's reason, not done with the check's result.
TEST_F(FirstStartChecks, ACheckNowWhoseTestFailsAfterTheScheduledCheckIsReportedFailed) {
  AppController& controller = start();
  ConnectionMonitorService& monitor = controller.monitoring().monitor();
  ASSERT_TRUE(waitUntil([&] { return monitor.isChecking(); }));
  runner_->answer = [&](const ConnectionTestConfig&) -> ConnectionTestResult {
    // The check's result is in the history by the time the test fails.
    EXPECT_TRUE(waitUntil([&] { return controller.connectionHistory().size() == 1; }));
    throw std::runtime_error("Combined load could not be measured in both directions.");
  };
  auto asked = env_.commands->handlers()->checkNow();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  gate_.fire();
  try {
    runTask(std::move(asked));
    ADD_FAILURE() << "the command was reported done";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("Combined load"), std::string::npos) << error.what();
  }
  ASSERT_TRUE(waitForIdle(controller));
  ASSERT_EQ(controller.connectionHistory().size(), 1u);
  EXPECT_EQ(controller.connectionHistory().back().measurementMethod,
            std::optional<std::string>("monitor"));

  // Asked while a test runs, the command says so instead of naming that test's result.
  runner_->answer = [&](const ConnectionTestConfig&) {
    try {
      runTask(env_.commands->handlers()->checkNow());
      ADD_FAILURE() << "a second test was reported done";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "A connection test is already running.");
    }
    return figures(90, 15, 30, 40);
  };
  runTask(controller.runConnectionTest());
  EXPECT_EQ(controller.connectionHistory().size(), 2u);
}

TEST_F(FirstStartChecks, NoScheduledCheckStartsWhileATestRuns) {
  gate_.fire();
  AppController& controller = start();
  ConnectionMonitorService& monitor = controller.monitoring().monitor();
  ASSERT_TRUE(waitUntil([&] { return !monitor.isChecking(); }));
  std::optional<bool> checkStarted;
  runner_->answer = [&](const ConnectionTestConfig&) {
    // Asked while the test runs, the monitor refuses and keeps no record.
    const auto attempts = monitor.attempts().size();
    auto check = monitor.runCheck();
    checkStarted = monitor.isChecking() || monitor.attempts().size() != attempts;
    static_cast<void>(check);
    return figures(90, 15, 30, 40);
  };
  runTask(controller.runConnectionTest());
  ASSERT_TRUE(checkStarted);
  EXPECT_FALSE(*checkStarted);
  EXPECT_EQ(monitor.suspensions(), 0);
}

}  // namespace
}  // namespace lanternwick::test
