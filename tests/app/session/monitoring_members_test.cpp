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

}  // namespace
}  // namespace lanternwick::test
