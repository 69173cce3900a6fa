// The monitoring members through the controller: the weekly report's trend reading goes to the
// backend with this installation's id from the process's identity store.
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

}  // namespace
}  // namespace lanternwick::test
