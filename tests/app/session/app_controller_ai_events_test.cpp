// The AI doctor's telemetry events reported through the controller.
#include "app_core_fakes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace lanternwick::test {
namespace {

// Records events like the usual fake, or fails at once, before any task exists, when broken.
class BreakableTelemetry final : public AppTelemetryService {
 public:
  // Read at the moment of each report, so a test can switch it between two events.
  bool broken = false;
  std::vector<std::pair<std::string, Json>> events;

  QCoro::Task<bool> isEnabled() override { co_return true; }
  QCoro::Task<void> setEnabled(bool) override { co_return; }

 protected:
  // Not a coroutine itself: it has no co_await or co_return, so the throw leaves the call
  // directly. Inside a coroutine the exception would be kept in the task and appear only when that
  // task is awaited.
  QCoro::Task<void> recordEvent(std::string name, Json properties, std::string) override {
    if (broken) throw std::runtime_error("telemetry queue is gone");
    return record(std::move(name), std::move(properties));
  }
  QCoro::Task<void> recordError(TelemetryError, std::optional<std::string>, bool, Json) override {
    co_return;
  }

 private:
  // QCoro tasks start at once and nothing here suspends, so the event is in the list before the
  // call returns.
  QCoro::Task<void> record(std::string name, Json properties) {
    events.emplace_back(std::move(name), std::move(properties));
    co_return;
  }
};

class AiEvents : public ::testing::Test {
 protected:
  AiEvents() {
    auto env = environment_.make(dir_.path());
    env.telemetry = telemetry_;
    controller_ = std::make_unique<AppController>(
        std::move(env), std::make_unique<TestComponentFactory>(factorySettings(dir_.path())));
    EXPECT_TRUE(waitForIdle(*controller_));
    // Events from start-up are dropped, so the tests can count from index 0.
    telemetry_->events.clear();
  }

  // Declared before the controller, so the directory is destroyed after it.
  TempDir dir_;
  ControllerEnvironment environment_;
  std::shared_ptr<BreakableTelemetry> telemetry_ = std::make_shared<BreakableTelemetry>();
  std::unique_ptr<AppController> controller_;
};

TEST_F(AiEvents, AnEventGoesOutWithItsNameAndProperties) {
  controller_->trackAiEvent("ai.panel_opened", Json{{"from", "watch"}, {"evidenceLines", 3}});
  controller_->trackAiEvent("ai.answer_copied");
  ASSERT_EQ(telemetry_->events.size(), 2u);
  EXPECT_EQ(telemetry_->events[0].first, "ai.panel_opened");
  EXPECT_EQ(telemetry_->events[0].second, (Json{{"from", "watch"}, {"evidenceLines", 3}}));
  EXPECT_EQ(telemetry_->events[1].first, "ai.answer_copied");
  // Leaving the properties out yields an empty JSON object, not null.
  EXPECT_EQ(telemetry_->events[1].second, Json::object());
}

TEST_F(AiEvents, AFailingTelemetryDoesNotReachTheCaller) {
  telemetry_->broken = true;
  EXPECT_NO_THROW(controller_->trackAiEvent("ai.panel_opened", Json{{"from", "home"}}));
  telemetry_->broken = false;
  controller_->trackAiEvent("ai.panel_opened", Json{{"from", "fix"}});
  // One event, not two: the report made while broken is neither stored nor sent again later.
  ASSERT_EQ(telemetry_->events.size(), 1u);
  EXPECT_EQ(telemetry_->events[0].second, (Json{{"from", "fix"}}));
}

}  // namespace
}  // namespace lanternwick::test
