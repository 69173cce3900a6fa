/*
 * Checks how the city statistics service asks a backend for local averages and turns the reply
 * into a snapshot or a failure. Each test starts a local server with a canned reply, points a
 * CityStatsService at it and runs the fetch to its end. A reply that arrives but cannot be used
 * ends in a CityStatsException, while trouble in the transport comes through as an HttpFailure
 * with its kind. The server has to outlive the fetch, so both live in the same scope.
 */
#include "app/features/result_sync/result_upload_service.h"

#include "app/net/http_failure.h"
#include "stub_backend.h"
#include "support/hostile_http_server.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using Reply = test::StubBackend::Reply;
using Request = test::StubBackend::Request;
using Query = std::vector<std::pair<QString, QString>>;

// Runs one fetch against a backend that answers 200 with `body`. The handler holds its own copy of
// the body, and the server stays alive until runTask has returned. A failure is not caught here,
// so it ends the calling test.
CityStatsSnapshot fetchWith(QByteArray body, std::string city = "Leeds",
                            std::optional<std::string> country = "GB") {
  test::StubBackend backend([body](const Request&) { return Reply{200, body}; });
  CityStatsService service(backend.baseUrl());
  return test::runTask(service.fetch(std::move(city), std::move(country)));
}

// Returns the message of a CityStatsException, or "(no failure)" when the fetch succeeds. An
// HttpFailure is not caught, so this helper suits only replies that arrive complete.
std::string failureOf(Reply reply) {
  test::StubBackend backend([reply](const Request&) { return reply; });
  CityStatsService service(backend.baseUrl());
  try {
    test::runTask(service.fetch("Leeds", std::nullopt));
  } catch (const CityStatsException& error) {
    return error.what();
  }
  return "(no failure)";
}

TEST(CityStatsService, ReadsTheAveragesAndTheProviderRanking) {
  const auto snapshot = fetchWith(R"({
    "city": "Leeds", "hasData": true, "testCount": 212, "minimumSampleCount": 25,
    "download": {"avg": 143.25, "median": 120.5},
    "upload": {"avg": 31.5, "median": null},
    "latency": {"avg": 18.4, "median": 16},
    "jitter": {"avg": 2.1}, "packetLoss": {"avg": 0.3},
    "ispRankings": [
      {"rank": 1, "name": "Example Fibre", "testCount": 90, "download": {"avg": 310.2, "median": 300},
       "upload": {"avg": 80, "median": 75}, "latency": {"avg": 9, "median": 8},
       "jitter": {"avg": 1.2}, "packetLoss": {"avg": 0.1}, "gaming": {"avgScore": 88}},
      "not a row",
      {"rank": 2.9, "testCount": 40.7}
    ]
  })");
  EXPECT_EQ(snapshot.city, "Leeds");
  EXPECT_TRUE(snapshot.hasData);
  EXPECT_EQ(snapshot.testCount, 212);
  EXPECT_EQ(snapshot.minimumSampleCount, 25);
  EXPECT_EQ(snapshot.download, (CityMetricSummary{143.25, 120.5}));
  // A null median leaves that one figure empty and keeps the average beside it.
  EXPECT_EQ(snapshot.upload, (CityMetricSummary{31.5, std::nullopt}));
  EXPECT_EQ(snapshot.latency, (CityMetricSummary{18.4, 16}));
  ASSERT_EQ(snapshot.ispRankings.size(), 2u);  // the text row is skipped
  EXPECT_EQ(snapshot.ispRankings[0],
            (LocalIspAverage{1, "Example Fibre", 90, CityMetricSummary{310.2, 300}}));
  // Integers are truncated toward zero; a row without a name is an unknown provider.
  EXPECT_EQ(snapshot.ispRankings[1], (LocalIspAverage{2, "Unknown ISP", 40, {}}));
}

// Covers three ways of saying nothing: a missing member, a null member, and both against a
// default-constructed snapshot. The default minimum sample count is 30 rather than 0, so a reply
// that omits it still carries a threshold.
TEST(CityStatsService, AnEmptyReplyGivesTheDefaults) {
  const auto snapshot = fetchWith("{}");
  EXPECT_EQ(snapshot, CityStatsSnapshot{});
  EXPECT_EQ(snapshot.city, "");
  EXPECT_FALSE(snapshot.hasData);
  EXPECT_EQ(snapshot.testCount, 0);
  EXPECT_EQ(snapshot.minimumSampleCount, 30);
  EXPECT_TRUE(snapshot.ispRankings.empty());

  const auto nulls = fetchWith(
      R"({"city":null,"hasData":null,"testCount":null,"download":null,"ispRankings":null})");
  EXPECT_EQ(nulls, CityStatsSnapshot{});
  // Truncation gives -2, where rounding down or to the nearest would give -3. The negative count
  // itself is passed on, not clamped to 0.
  EXPECT_EQ(fetchWith(R"({"testCount": -2.7})").testCount, -2);
}

// An empty country is treated like an absent one: the parameter is left out rather than sent
// blank. The queries are compared as name and value pairs, so a "&", "+" or "=" that was not
// encoded would split or change the city and show up here.
TEST(CityStatsService, AsksAnonymouslyWithTheCityAndACountryWhenThereIsOne) {
  const struct {
    std::string city;
    std::optional<std::string> country;
    Query query;
  } cases[] = {
      {"Leeds",
       "GB",
       {{QStringLiteral("city"), QStringLiteral("Leeds")},
        {QStringLiteral("country"), QStringLiteral("GB")}}},
      {"Leeds", "", {{QStringLiteral("city"), QStringLiteral("Leeds")}}},
      {"Leeds", std::nullopt, {{QStringLiteral("city"), QStringLiteral("Leeds")}}},
      // Reserved characters stay part of the name.
      {"São Paulo & Co+1=2",
       "BR",
       {{QStringLiteral("city"), QString::fromUtf8("São Paulo & Co+1=2")},
        {QStringLiteral("country"), QStringLiteral("BR")}}},
  };
  for (const auto& c : cases) {
    test::StubBackend backend([](const Request&) { return Reply{200, "{}"}; });
    // The extra slash must not double up in the request path, which is compared in full below.
    CityStatsService service(backend.baseUrl() + "/");
    test::runTask(service.fetch(c.city, c.country));
    ASSERT_EQ(backend.requests().size(), 1u) << c.city;
    const Request& request = backend.requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path(), "/api/city-stats");
    EXPECT_EQ(request.query(), c.query) << c.city;
    // These are the headers that identify an installation or the app when a result is uploaded; a
    // request for public averages must carry none of them.
    EXPECT_FALSE(request.header("authorization"));
    EXPECT_FALSE(request.header("x-lanternwick-installation-id"));
    EXPECT_FALSE(request.header("x-lanternwick-app-key"));
  }
}

// Only a 200 is read, so even a 204 counts as unavailable. "[1, 2]" and "null" are valid JSON but
// not objects, which gives the fixed message. Text that is not JSON at all brings the parser's own
// message instead, so only the word "parse" is looked for.
TEST(CityStatsService, RefusedOrUnreadableRepliesFailWithTheirMessages) {
  EXPECT_EQ(failureOf(Reply{503, "{}"}), "Local averages are temporarily unavailable.");
  EXPECT_EQ(failureOf(Reply{204, ""}), "Local averages are temporarily unavailable.");
  EXPECT_EQ(failureOf(Reply{200, "[1, 2]"}), "Invalid city statistics response.");
  EXPECT_EQ(failureOf(Reply{200, "null"}), "Invalid city statistics response.");
  const std::string decoder = failureOf(Reply{200, "<html>"});
  EXPECT_NE(decoder, "(no failure)");
  EXPECT_NE(decoder.find("parse"), std::string::npos) << decoder;
}

// A ranking entry that is not an object is skipped, as the first test shows, but a wrong kind
// inside an entry that is one fails the whole reply. The jitter and gaming figures are checked as
// well, although no test here reads them back from the snapshot.
TEST(CityStatsService, AValueOfTheWrongKindFailsTheWholeReply) {
  for (const char* body : {
           R"({"testCount": "12"})",
           R"({"city": 7})",
           R"({"hasData": "yes"})",
           R"({"download": 5})",
           R"({"download": {"avg": "fast"}})",
           R"({"ispRankings": {}})",
           R"({"ispRankings": [{"name": 3}]})",
           R"({"jitter": {"avg": "low"}})",
           R"({"ispRankings": [{"gaming": {"avgScore": "A"}}]})",
       }) {
    EXPECT_EQ(failureOf(Reply{200, body}), "Invalid city statistics response.") << body;
  }
}

// The server accepts the request and never answers, so the short limit given to the service
// decides the outcome. The failure must keep its own type and kind, which lets a caller tell a
// slow network from a bad reply.
TEST(CityStatsService, TransportFailuresPassThrough) {
  test::StubBackend backend([](const Request&) { return test::StubBackend::stalled(); });
  CityStatsService service(backend.baseUrl(), 300ms);
  try {
    test::runTask(service.fetch("Leeds", "GB"));
    FAIL() << "the fetch did not fail";
  } catch (const HttpFailure& failure) {
    EXPECT_EQ(failure.kind(), HttpFailureKind::timeout);
  }
}

// A reply nested a hundred thousand objects deep was walked and accepted as an empty snapshot;
// the guarded reader refuses it at its nesting limit.
TEST(CityStatsService, ADeeplyNestedReplyIsRefusedAsUnreadable) {
  constexpr int kDepth = 100000;
  QByteArray body;
  // Each level takes five characters to open and one to close, and the innermost value takes one
  // more: 600,001 bytes in all.
  body.reserve(kDepth * 6 + 1);
  for (int i = 0; i < kDepth; ++i) body += "{\"a\":";
  body += "1";
  // The closing braces match the opening ones, so the text is valid JSON and only its depth can be
  // the reason for refusing it.
  body += QByteArray(kDepth, '}');
  const std::string failure = failureOf(Reply{200, body});
  EXPECT_NE(failure.find("parse"), std::string::npos) << failure;
}

// A backend whose reply never ends made the process hold gigabytes; the fetch now fails once
// the reply passes the cap for backend JSON.
TEST(CityStatsService, AReplyThatNeverEndsFailsAsTooLarge) {
  // The reply has no Content-Length, so the client cannot tell from the headers how much will come
  // and has to count the bytes as they arrive.
  test::HostileHttpServer backend([](const std::string&) {
    test::HostileReply reply;
    reply.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n[";
    reply.endless = true;
    return reply;
  });
  // The service has 10 s and the runner 20 s. Were the size cap not to act, the service's own
  // limit would end the fetch with another kind of failure, and the check below would report it.
  CityStatsService service("http://127.0.0.1:" + std::to_string(backend.port()), 10s);
  try {
    test::runTask(service.fetch("Leeds", "GB"), 20s);
    FAIL() << "the fetch did not fail";
  } catch (const HttpFailure& failure) {
    EXPECT_EQ(failure.kind(), HttpFailureKind::tooLarge);
  }
  // Counts what the server managed to send, so it shows that the client really stopped reading.
  // The bound is 67,108,864 bytes, far below an unlimited download.
  EXPECT_LT(backend.bytesSent(), 64LL * 1024 * 1024);
}

}  // namespace
}  // namespace lanternwick
