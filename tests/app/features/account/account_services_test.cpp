// The account's backend clients against a loopback server standing in for the maker's backend:
// account deletion with each status and failure text, and the incident copy with its payload.
#include "app/features/account/account_deletion_service.h"
#include "app/features/account/remote_window_upload_service.h"

#include "app/features/identity/file_desktop_billing_identity_store.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace lanternwick::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Gives each test its own identity folder and loopback server. Member order matters: identity_ is
// built from dir_'s path, and the server's handler reads reply_ through this, so both sources come
// first and outlive their users. The handler looks at reply_ on each request, so a test scripts
// the next answer by assigning it before the call.
class AccountClients : public ::testing::Test {
 protected:
  std::string base() const { return server_.url(QStringLiteral("")).toString().toStdString(); }

  TempDir dir_;
  std::shared_ptr<FileDesktopBillingIdentityStore> identity_ =
      std::make_shared<FileDesktopBillingIdentityStore>(dir_.path());
  ScriptedReply reply_ = answer(200, "{}");
  LoopbackHttpServer server_{[this](const RecordedRequest&) { return reply_; }};
};

TEST_F(AccountClients, DeletionReportsWhatTheBackendSaysOrItsRefusal) {
  // One table serves both outcomes. With deleted true, noticeOrError is the notice and rows and
  // removed are compared; with deleted false it is the error text and the two lists stay empty and
  // unused.
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::vector<std::pair<std::string, std::int64_t>> rows;  // deleted
    std::vector<std::pair<std::string, std::int64_t>> removed;
    std::string noticeOrError;
    bool deleted;
  };
  // The rows fix how an answer is sorted. A 200 without a well-formed receipt, or with an error at
  // any tested depth, gives kNotAReceipt. Another status gives the backend's own error text if
  // there is one, else kRefused. Counts lose their fraction, so 3.9 becomes 3, and a zero count
  // stays in rows but is left out of removed. An error of 3 MiB is cut to kMaxErrorChars
  // characters plus an ellipsis.
  const std::vector<Case> cases = {
      {"receipt with whole and fractional counts",
       answer(200,
              R"({"receipt":{"rows":{"auth_user":1,"app_device":0,"app_telemetry_event":3.9}}})"),
       {{"auth_user", 1}, {"app_device", 0}, {"app_telemetry_event", 3}},
       {{"auth_user", 1}, {"app_telemetry_event", 3}},
       "",
       true},
      {"notice kept",
       answer(200, R"({"receipt":{"rows":{}},"notice":"Billing kept for 30 days."})"),
       {},
       {},
       "Billing kept for 30 days.",
       true},
      // Only a well-formed receipt counts: any other 200 deleted nothing that we know of.
      {"200 without a body", answer(200), {}, {}, AccountDeletionService::kNotAReceipt, false},
      {"200 with an empty object",
       answer(200, "{}"),
       {},
       {},
       AccountDeletionService::kNotAReceipt,
       false},
      {"200 with an error object",
       answer(200, R"({"error":"Session expired."})"),
       {},
       {},
       AccountDeletionService::kNotAReceipt,
       false},
      {"200 with a receipt and an error",
       answer(200, R"({"receipt":{"rows":{"auth_user":1}},"error":"Partly failed."})"),
       {},
       {},
       AccountDeletionService::kNotAReceipt,
       false},
      {"200 with an error inside the receipt",
       answer(200, R"({"receipt":{"rows":{"auth_user":1},"error":"Partly failed."}})"),
       {},
       {},
       AccountDeletionService::kNotAReceipt,
       false},
      {"200 with an error deeper in the receipt",
       answer(200, R"({"receipt":{"rows":{"auth_user":1},"tables":[{"error":"timeout"}]}})"),
       {},
       {},
       AccountDeletionService::kNotAReceipt,
       false},
      {"captive portal page",
       answer(200, "<!DOCTYPE html><html><body>Sign in to the hotel Wi-Fi</body></html>",
              {{"Content-Type", "text/html"}}),
       {},
       {},
       AccountDeletionService::kNotAReceipt,
       false},
      {"rows not an object",
       answer(200, R"({"receipt":{"rows":[1,2]}})"),
       {},
       {},
       AccountDeletionService::kNotAReceipt,
       false},
      {"a row count as text",
       answer(200, R"({"receipt":{"rows":{"auth_user":1,"speed_test_results":"7"}}})"),
       {},
       {},
       AccountDeletionService::kNotAReceipt,
       false},
      {"notice not a text",
       answer(200, R"({"receipt":{"rows":{}},"notice":5})"),
       {},
       {},
       AccountDeletionService::kNotAReceipt,
       false},
      {"403 without a body", answer(403), {}, {}, AccountDeletionService::kRefused, false},
      {"403 with an error text",
       answer(403, R"({"error":"Cancel your plan first."})"),
       {},
       {},
       "Cancel your plan first.",
       false},
      {"403 with a huge error text",
       answer(403, QByteArray(R"({"error":")") + QByteArray(3 * 1024 * 1024, 'e') + R"("})"),
       {},
       {},
       std::string(AccountDeletionService::kMaxErrorChars, 'e') + "\u2026",
       false},
      {"500 with a non-text error",
       answer(500, R"({"error":{"code":1}})"),
       {},
       {},
       AccountDeletionService::kRefused,
       false},
      {"201 is not success",
       answer(201, R"({"receipt":{"rows":{"auth_user":1}}})"),
       {},
       {},
       AccountDeletionService::kRefused,
       false},
      // The request went out and no answer came: the account may or may not be gone.
      {"no reply", closedUnanswered(), {}, {}, AccountDeletionService::kOutcomeUnknown, false},
  };
  for (const Case& c : cases) {
    reply_ = c.reply;
    // The server's answer (or its closing without one) decides each case, never the service's
    // own time-out: a short one ran out under a busy machine before a long answer was read.
    AccountDeletionService service(base(), identity_, "key-1");
    // The server keeps its requests across the whole loop, so the row's own request is found by
    // the growth from this number.
    const std::size_t before = server_.requests().size();
    const AccountDeletionResult result = runTask(service.deleteAccount());
    if (c.deleted) {
      const auto* deleted = std::get_if<AccountDeleted>(&result);
      // Stops the test on the wrong outcome, because the next lines read through the pointer.
      ASSERT_NE(deleted, nullptr) << c.name;
      EXPECT_EQ(deleted->rows, c.rows) << c.name;
      EXPECT_EQ(deleted->removed(), c.removed) << c.name;
      EXPECT_EQ(deleted->notice, c.noticeOrError) << c.name;
    } else {
      const auto* failed = std::get_if<AccountDeletionFailed>(&result);
      ASSERT_NE(failed, nullptr) << c.name;
      EXPECT_EQ(failed->error, c.noticeOrError) << c.name;
    }
    // Exactly one request per deletion: a silent retry would show as two. It must also hold before
    // back() below can be taken as this row's request.
    ASSERT_EQ(server_.requests().size(), before + 1) << c.name;
    const RecordedRequest& request = server_.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/account/delete");
    EXPECT_EQ(request.body, R"({"confirm":"DELETE"})");
    EXPECT_EQ(request.header("x-lanternwick-app-key"), "key-1");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // Only the scheme is compared, since the token comes from the identity store and is not a
    // fixed text.
    EXPECT_TRUE(request.header("authorization").startsWith("Bearer "));
  }
}

// The backend holds the request and never answers: the time-out ends the wait (late on a busy
// machine, never early), and the program claims neither outcome.
TEST_F(AccountClients, ADeletionThatTimesOutClaimsNeitherOutcome) {
  reply_ = stalled();
  // The last argument is the service's time-out. It is short here because the stalled reply makes
  // the test wait for all of it.
  AccountDeletionService service(base(), identity_, "key-1", 200ms);
  const AccountDeletionResult result = runTask(service.deleteAccount());
  ASSERT_TRUE(std::holds_alternative<AccountDeletionFailed>(result));
  EXPECT_EQ(std::get<AccountDeletionFailed>(result).error, AccountDeletionService::kOutcomeUnknown);
}

TEST_F(AccountClients, DeletionWithNoServerChangesNothing) {
  // Nothing is expected to listen on port 1, so the connection fails before a request can go out.
  // That is why the result is kUnreachable, a definite failure, and not kOutcomeUnknown as after a
  // request that got no answer.
  AccountDeletionService service("http://127.0.0.1:1", identity_, "key-1", 2s);
  const AccountDeletionResult result = runTask(service.deleteAccount());
  ASSERT_TRUE(std::holds_alternative<AccountDeletionFailed>(result));
  EXPECT_EQ(std::get<AccountDeletionFailed>(result).error, AccountDeletionService::kUnreachable);
}

// An incident that is still open: no end is set, which the payload shows as a null endedAt. The
// seconds stand for 2026-12-13 15:00:00 UTC, the startedAt text expected below.
Incident uploadIncidentFixture() {
  Incident incident;
  incident.id = "inc-1";
  incident.startedAt =
      DateTime::utc(std::chrono::system_clock::time_point(std::chrono::seconds(1797174000)));
  incident.kinds = {MonitorAlertKind::latencyDegraded};
  return incident;
}

// Sets just the two measurements that the worst values are drawn from; the rest of the result
// keeps its defaults.
ConnectionTestResult uploadSample(double idle, double down) {
  ConnectionTestResult result;
  result.idleBaselineMs = idle;
  result.downloadMbps = down;
  return result;
}

TEST(IncidentPayload, WorstCountsOnlyFiniteNonNegativeValues) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<ConnectionTestResult> samples;
    std::string worst;
  };
  // Worst means the highest idle latency but the lowest download rate. In the last row, idle times
  // 12, 30 and -5 give 30, and rates 50, 80 and -1 give 50, because negatives are passed over. In
  // the second row neither -1 nor infinity is usable, so the idle key is absent altogether.
  // Without samples the whole value is null.
  const std::vector<Case> cases = {
      {"no results", {}, "null"},
      {"idle never counts",
       {uploadSample(-1, 50), uploadSample(inf, 40)},
       R"({"downloadMbps":40.0})"},
      {"both",
       {uploadSample(12, 50), uploadSample(30, 80), uploadSample(-5, -1)},
       R"({"idleLatencyMs":30.0,"downloadMbps":50.0})"},
  };
  for (const Case& c : cases) {
    Incident incident = uploadIncidentFixture();
    incident.samplesDuring = c.samples;
    const Json payload = RemoteWindowUploadService::incidentPayload(incident, std::nullopt);
    // Comparing the dumped text also fixes the order of the keys, which ordered_json keeps as
    // inserted.
    EXPECT_EQ(payload["worst"].dump(), c.worst) << c.name;
    // Samples are counted even if their values were passed over, so the last row reports 3.
    EXPECT_EQ(payload["sampleCount"], c.samples.size()) << c.name;
  }
  Incident open = uploadIncidentFixture();
  // The values are, in order, idle latency, increase under load, download rate and packet loss, as
  // the expected text below shows.
  open.baseline = ConnectionBaseline{20, 5, 100, 0.5};
  const Json payload = RemoteWindowUploadService::incidentPayload(open, "wifi");
  // The full text is compared, so a renamed, added or reordered key fails here. The doubles print
  // with a fraction, 20 as 20.0, and the time with milliseconds and a Z.
  EXPECT_EQ(payload.dump(),
            R"({"id":"inc-1","startedAt":"2026-12-13T15:00:00.000Z","endedAt":null,)"
            R"("kinds":["latencyDegraded"],"truncated":false,"sampleCount":0,"baseline":)"
            R"({"idleLatencyMs":20.0,"loadedIncreaseMs":5.0,"downloadMbps":100.0,)"
            R"("packetLossPercent":0.5},"worst":null,"primaryCause":"wifi"})");
}

TEST_F(AccountClients, IncidentUploadSucceedsOnlyOn200AndOnlyWhileSharing) {
  bool sharing = true;
  // Keeps sent apart from expected, because a refused upload and one that was held back both
  // return false but differ in whether anything left the program.
  struct Case {
    const char* name;
    ScriptedReply reply;
    bool sharing;
    bool expected;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"accepted", answer(200, "{}"), true, true, true},
      {"201 is not success", answer(201), true, false, true},
      {"204 is not success", answer(204), true, false, true},
      {"refused", answer(401, R"({"error":"no"})"), true, false, true},
      {"no reply", closedUnanswered(), true, false, true},
      {"sharing off", answer(200, "{}"), false, false, false},
  };
  for (const Case& c : cases) {
    reply_ = c.reply;
    // The service's callback holds a reference to this variable, so it must be set before the
    // upload asks.
    sharing = c.sharing;
    // The answer decides, never the service's own time-out (see the deletion above).
    RemoteWindowUploadService service(base() + "/", identity_, "key-2",
                                      [&sharing] { return sharing; });
    const std::size_t before = server_.requests().size();
    EXPECT_EQ(runTask(service.uploadIncident(uploadIncidentFixture(), std::nullopt)), c.expected)
        << c.name;
    // The service is new in each row, so a time present here can come from this upload alone.
    // Refused and unsent uploads must leave it empty.
    EXPECT_EQ(service.lastSuccessfulUpload().has_value(), c.expected) << c.name;
    ASSERT_EQ(server_.requests().size(), before + (c.sent ? 1 : 0)) << c.name;
    // With sharing off no request was made, and back() would return the one from the row before.
    if (!c.sent) continue;
    const RecordedRequest& request = server_.requests().back();
    // The service was given the base address with a slash added at its end, yet the target must
    // not begin with two.
    EXPECT_EQ(request.target, "/api/desktop/incident");
    EXPECT_EQ(request.header("x-lanternwick-app-key"), "key-2");
    EXPECT_EQ(Json::parse(request.body.toStdString())["incident"]["id"], "inc-1");
  }
  // Sharing is on here, so the empty address alone is what makes the service unconfigured and the
  // upload return false.
  RemoteWindowUploadService unconfigured("", identity_, "key-2", [] { return true; });
  EXPECT_FALSE(unconfigured.isConfigured());
  EXPECT_FALSE(runTask(unconfigured.uploadIncident(uploadIncidentFixture(), std::nullopt)));
}

}  // namespace
}  // namespace lanternwick::test
