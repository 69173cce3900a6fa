/*
 * Drives LocalNotificationService through a scripted channel that records each call and then gives
 * a preset answer or throws. The answer decides the boolean: of the answers tried here, only a
 * value holding true gives true. An exception from the channel is not turned into false but
 * reaches the caller.
 */
#include "app/platform/local_notification_service.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace lanternwick {
namespace {

using Json = nlohmann::ordered_json;
using Kind = NotificationChannelAnswer::Kind;

struct Channel {
  // The closure keeps a pointer to this Channel, so the channel must outlive the service and stay
  // where it is.
  LocalNotificationService::Invoker invoker() {
    return [this](std::string method, Json arguments) -> QCoro::Task<NotificationChannelAnswer> {
      calls.emplace_back(method, arguments);
      // Thrown inside a coroutine, so the task carries it to whoever awaits it, after the call was
      // recorded.
      if (throwOther) throw std::runtime_error("codec failure");
      co_return answer;
    };
  }
  NotificationChannelAnswer answer;
  bool throwOther = false;
  std::vector<std::pair<std::string, Json>> calls;
};

TEST(LocalNotificationService, ShowSendsTitleAndBodyAndAnswersTheMainProgramsBoolean) {
  Channel channel;
  LocalNotificationService service(channel.invoker());
  channel.answer = {Kind::value, true};
  EXPECT_TRUE(test::runTask(service.show("Connection test complete", "Grade A")));
  ASSERT_EQ(channel.calls.size(), 1u);
  EXPECT_EQ(channel.calls[0].first, "show");
  EXPECT_EQ(channel.calls[0].second,
            Json::parse(R"({"title": "Connection test complete", "body": "Grade A"})"));
}

TEST(LocalNotificationService, MissingOrFailingMainProgramAnswersFalse) {
  const std::vector<NotificationChannelAnswer> answers = {
      {Kind::value, false},
      {Kind::value, std::nullopt},
      {Kind::platformError, std::nullopt},
      {Kind::notImplemented, std::nullopt},
  };
  for (const auto& answer : answers) {
    Channel channel;
    channel.answer = answer;
    LocalNotificationService service(channel.invoker());
    EXPECT_FALSE(test::runTask(service.show("Title", "")));
    EXPECT_FALSE(test::runTask(service.requestPermission()));
    // Index 1 is the second call, after show; it sends null, not an empty object.
    EXPECT_TRUE(channel.calls[1].second.is_null());
    EXPECT_EQ(channel.calls[1].first, "requestPermission");
  }
}

TEST(LocalNotificationService, OtherFailuresReachTheCaller) {
  Channel channel;
  channel.throwOther = true;
  LocalNotificationService service(channel.invoker());
  EXPECT_THROW(test::runTask(service.requestPermission()), std::runtime_error);
}

}  // namespace
}  // namespace lanternwick
