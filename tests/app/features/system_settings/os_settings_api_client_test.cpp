/*
 * Checks how the reply of the settings service is read and how the client behaves when the service
 * fails or stalls. The first test parses JSON in memory; the others send real requests to a
 * loopback server that hands out queued replies and keeps the requests. Counting those requests is
 * what shows whether the client tried again.
 */
#include "app/features/system_settings/os_settings_api_client.h"

#include "app/net/http_failure.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using test::answer;

TEST(OsSettingsModelsTest, ReadsProfilesAndRecommendationsByTheirRules) {
  const auto reply = OsSettingsResponse::fromJson(Json::parse(R"({
    "profiles": [{"id": "Gaming", "settingIds": ["win-rss"]}, {"id": "defaults"}, {"id": "default"}, {}],
    "recommendations": [
      {"id": "win-rss", "setting": "RSS", "path": "p"},
      {"id": "win-eee", "setting": "EEE", "path": "p", "recommendedState": "ENABLE", "guideHref": null},
      {"id": "win-lso", "setting": "LSO", "path": "p", "recommendedState": "sometimes", "supported": 7}
    ]})"));
  ASSERT_EQ(reply.profiles.size(), 4U);
  // The id is matched without regard to case, so "Gaming" is known. "default" is the word for the
  // defaults profile, while "defaults" and a missing id both fall back to custom.
  EXPECT_EQ(reply.profiles[0].type, ProfileType::gaming);
  EXPECT_EQ(reply.profiles[0].settingIds, std::vector<std::string>{"win-rss"});
  EXPECT_EQ(reply.profiles[1].type, ProfileType::custom);
  EXPECT_EQ(reply.profiles[2].type, ProfileType::defaults);
  EXPECT_EQ(reply.profiles[3].type, ProfileType::custom);
  ASSERT_EQ(reply.recommendations.size(), 3U);
  // A missing state and an unrecognised one differ: nothing given reads as depends, while
  // "sometimes" reads as unknown. The null guideHref and the numeric supported do not make the
  // reply fail.
  EXPECT_EQ(reply.recommendations[0].recommendedState, SettingState::depends);
  EXPECT_EQ(reply.recommendations[1].recommendedState, SettingState::enable);
  EXPECT_EQ(reply.recommendations[2].recommendedState, SettingState::unknown);
  EXPECT_TRUE(OsSettingsResponse::fromJson(Json::object()).profiles.empty());

  // Wrong shapes reject the whole reply, so one bad recommendation or setting id is not skipped
  // quietly. A missing path counts as wrong too, and so does a why that is not text.
  for (const char* bad :
       {R"([])", R"({"profiles": {}})", R"({"recommendations": [1]})",
        R"({"recommendations": [{"id": "a", "setting": "b"}]})",
        R"({"recommendations": [{"id": "a", "setting": "b", "path": "c", "why": 3}]})",
        R"({"profiles": [{"settingIds": ["a", 2]}]})"}) {
    EXPECT_THROW(OsSettingsResponse::fromJson(Json::parse(bad)), std::invalid_argument) << bad;
  }
}

// The reply list is declared before the server whose handler reads it, and the server before the
// client that needs its address.
struct RecommendationsRig {
  // A limit that a stalled reply waits out; one that answers meets it however busy the machine.
  explicit RecommendationsRig(std::chrono::milliseconds timeout = std::chrono::seconds(30))
      : client{http, server.url(QString()), timeout} {}
  std::vector<test::ScriptedReply> replies;
  test::LoopbackHttpServer server{[this](const test::RecordedRequest&) {
    // With the list used up, a further request gets a 500, so an unplanned retry shows up in the
    // count instead of hanging.
    auto reply = replies.empty() ? answer(500) : replies.front();
    if (!replies.empty()) replies.erase(replies.begin());
    return reply;
  }};
  HttpClient http;
  OsSettingsApiClient client;
};

TEST(OsSettingsApiClientTest, RetriesOnceAfterAServerErrorOrATimeOut) {
  const QByteArray good = R"({"recommendations":[{"id":"win-rss","setting":"RSS","path":"p"}]})";
  struct Case {
    const char* name;
    std::vector<test::ScriptedReply> replies;
    std::size_t requests;
    std::string failure;  // empty: success
  };
  // The rows that expect one request keep a second good reply waiting after the 404, so a wrong
  // retry would succeed and be noticed. A reply that arrives but cannot be read is not asked for
  // again.
  const std::vector<Case> cases = {
      {"503 then 200", {answer(503), answer(200, good)}, 2, ""},
      {"503 twice", {answer(503), answer(503)}, 2, "Failed to fetch /api/os-settings: 503"},
      {"404 is final",
       {answer(404), answer(200, good)},
       1,
       "Failed to fetch /api/os-settings: 404"},
      {"time-out then 200", {test::stalled(), answer(200, good)}, 2, ""},
      {"not an object", {answer(200, "[1]")}, 1, "reply is not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The time-out's retry must be answered inside the same limit: long enough for a busy
    // machine, short enough not to hold the suite.
    const bool stalls = c.replies.front().stall;
    RecommendationsRig rig(stalls ? std::chrono::milliseconds(1500) : std::chrono::seconds(30));
    rig.replies = c.replies;
    try {
      const auto reply = test::runTask(rig.client.fetchSettingsRecommendations());
      EXPECT_TRUE(c.failure.empty());
      ASSERT_EQ(reply.recommendations.size(), 1U);
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()), c.failure);
    }
    ASSERT_EQ(rig.server.requests().size(), c.requests);
    const auto& request = rig.server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/os-settings");
    // The request goes out without the application key and without authorization.
    EXPECT_FALSE(request.hasHeader("x-app-key"));
    EXPECT_FALSE(request.hasHeader("authorization"));
  }
}

TEST(OsSettingsApiClientTest, TwoTimeOutsFailWithTheTimeOut) {
  // Neither reply will come, so the limit can be short. It applies to each attempt, which makes
  // the test wait for about 800 ms.
  RecommendationsRig rig(std::chrono::milliseconds(400));
  rig.replies = {test::stalled(), test::stalled()};
  try {
    test::runTask(rig.client.fetchSettingsRecommendations());
    ADD_FAILURE() << "no failure";
  } catch (const HttpFailure& failure) {
    EXPECT_EQ(failure.kind(), HttpFailureKind::timeout);
  }
  EXPECT_EQ(rig.server.requests().size(), 2U);
}

}  // namespace
}  // namespace lanternwick
