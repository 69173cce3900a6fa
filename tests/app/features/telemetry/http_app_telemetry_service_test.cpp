/*
 * Runs the telemetry service against a local stub server and checks what arrives there. A report
 * passes the on/off preference, then the identity store, then redaction, and leaves as one POST
 * with events, errors and device data. The tests share a fixture with a fixed clock and a
 * temporary folder, so times and preferences are predictable. Failures on the way must not reach
 * the caller.
 */
#include "app/features/telemetry/http_app_telemetry_service.h"

#include "app/core/date_time.h"
#include "app/features/telemetry/file_telemetry_preference_store.h"
#include "app/platform/build_info.h"

#include "app/core/signal_wait.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "telemetry_stub_server.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// One shared identity, so the tests can compare the headers with the very values the store handed
// out.
const DesktopBillingIdentity kIdentity("3f2b8c1e-9a4d-4e6f-8b2a-1c3d5e7f9a0b",
                                       std::string(43, 'T'));

// Counts load attempts, including failed ones, since the counter goes up before the throw.
class FakeIdentityStore final : public DesktopBillingIdentityStore {
 public:
  QCoro::Task<DesktopBillingIdentity> loadOrCreate() override {
    ++loads;
    if (failing) throw IdentityStoreError("no identity");
    co_return kIdentity;
  }
  int loads = 0;
  bool failing = false;
};

// The service is declared last and therefore destroyed first, while the stub, clock and folder it
// was set up with still exist.
struct TelemetryFixture {
  explicit TelemetryFixture(std::string baseUrl = {}) {
    // An empty argument selects the stub. The added slash checks the joining of base and path: the
    // target must still arrive as "/api/telemetry/ingest", without a double slash.
    if (baseUrl.empty()) baseUrl = stub.baseUrl().toString().toStdString() + "/";
    auto preferences = FileTelemetryPreferenceStore::telemetry(dir.path(), clock);
    // The raw pointer has to be taken before the move on the next statement empties preferences;
    // from then on the service owns the store.
    preferenceStore = preferences.get();
    service = std::make_unique<HttpAppTelemetryService>(
        baseUrl, identity, std::move(preferences), TelemetryRedactor({"alice-laptop"}), clock,
        "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  }

  // ASSERT macros return void and so cannot be used in a function with a result. A missing request
  // is recorded as a failure and yields a null Json, which avoids front() on an empty list.
  Json onlyBody() const {
    EXPECT_EQ(stub.requests.size(), 1u);
    if (stub.requests.empty()) return Json();
    return Json::parse(stub.requests.front().body.toStdString());
  }

  test::TempDir dir;
  ManualClock clock{std::chrono::sys_days{std::chrono::year{2026} / 5 / 4} + 18h + 30min};
  test::TelemetryStubServer stub;
  std::shared_ptr<FakeIdentityStore> identity = std::make_shared<FakeIdentityStore>();
  FileTelemetryPreferenceStore* preferenceStore = nullptr;
  std::unique_ptr<HttpAppTelemetryService> service;
};

TEST(HttpAppTelemetryService, SendsOneRedactedEventWithIdentityKeyAndDevice) {
  TelemetryFixture f;
  Json properties = Json::object();
  properties["gateway"] = "192.168.1.10";
  properties["file"] = "C:\\Temp\\a.txt";
  properties["host"] = "alice-laptop";
  properties["count"] = 3;
  test::runTask(f.service->event("connection_test.completed", properties));

  ASSERT_EQ(f.stub.requests.size(), 1u);
  const auto& request = f.stub.requests.front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/telemetry/ingest");
  std::vector<QByteArray> names;
  for (const auto& [name, value] : request.headers) {
    // Keeps only the headers under test, as the HTTP client adds others of its own. Their order is
    // checked too.
    if (name == "authorization" || name.startsWith("x-lanternwick") || name == "content-type") {
      names.push_back(name);
    }
  }
  EXPECT_EQ(names, (std::vector<QByteArray>{"authorization", "x-lanternwick-installation-id",
                                            "x-lanternwick-app-key", "content-type"}));
  EXPECT_EQ(request.header("authorization"),
            QByteArray::fromStdString("Bearer " + kIdentity.token()));
  EXPECT_EQ(request.header("x-lanternwick-installation-id"),
            QByteArray::fromStdString(kIdentity.installationId()));
  EXPECT_EQ(request.header("x-lanternwick-app-key"),
            "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  EXPECT_EQ(request.header("content-type"), "application/json");

  const Json body = f.onlyBody();
  // The unused list is sent as an empty array, not left out.
  EXPECT_EQ(body["errors"], Json::array());
  ASSERT_EQ(body["events"].size(), 1u);
  const Json& event = body["events"][0];
  EXPECT_EQ(event["name"], "connection_test.completed");
  EXPECT_EQ(event["severity"], "info");
  EXPECT_EQ(event["sessionId"], f.service->sessionId());
  EXPECT_EQ(event["occurredAt"], formatUtcIso8601(f.clock.now()));
  // Each string is replaced by a marker for its kind; the host is caught because the redactor was
  // given "alice-laptop". The number 3 passes unchanged.
  EXPECT_EQ(event["properties"]["gateway"], "[redacted-ip]");
  EXPECT_EQ(event["properties"]["file"], "[redacted-path]");
  EXPECT_EQ(event["properties"]["host"], "[redacted-local]");
  EXPECT_EQ(event["properties"]["count"], 3);

  const Json& device = body["device"];
  EXPECT_EQ(device["appVersion"], BuildInfo::version());
  EXPECT_EQ(device["buildNumber"], BuildInfo::buildNumber());
  EXPECT_EQ(device["capabilities"], Json::parse(R"({"canApplySystemChanges": true,
      "supportsGameDetection": true, "supportsTray": true})"));
  EXPECT_EQ(device["state"]["sessionId"], f.service->sessionId());
  // The ordered Json type keeps keys as they were sent, so this compares both the set of keys and
  // their sequence.
  std::vector<std::string> keys;
  for (const auto& [key, value] : device.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"platform", "platformVersion", "architecture",
                                            "appVersion", "buildNumber", "locale", "timezone",
                                            "internal", "capabilities", "state"}));
}

TEST(HttpAppTelemetryService, SendsRedactedErrorsWithANullStackTraceWhenNoneIsGiven) {
  TelemetryFixture f;
  Json context = Json::object();
  context["operation"] = "load_state";
  // The path also contains the local name, yet the result is one path marker for the whole string.
  context["path"] = "C:\\Users\\alice-laptop\\AppData\\app-state.json";
  test::runTask(
      f.service->error(TelemetryError::from(std::runtime_error("cannot read C:\\Temp\\x.json")),
                       std::nullopt, true, context));

  const Json body = f.onlyBody();
  EXPECT_EQ(body["events"], Json::array());
  ASSERT_EQ(body["errors"].size(), 1u);
  const Json& error = body["errors"][0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : error.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "message", "stackTrace", "fatal", "sessionId",
                                            "occurredAt", "context"}));
  // The type is sent without its std:: prefix.
  EXPECT_EQ(error["type"], "runtime_error");
  // Redaction works inside a sentence: only the path is replaced and the words before it stay.
  EXPECT_EQ(error["message"], "cannot read [redacted-path]");
  // The key must be present with null; the list above already requires it.
  EXPECT_TRUE(error["stackTrace"].is_null());
  EXPECT_EQ(error["fatal"], true);
  EXPECT_EQ(error["context"]["operation"], "load_state");
  EXPECT_EQ(error["context"]["path"], "[redacted-path]");
}

TEST(HttpAppTelemetryService, MarksReportsInternalOnlyForTheValueOne) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"1", true}, {"true", false}, {"", false}};
  for (const auto& [value, internal] : cases) {
    TelemetryFixture f;
    // Set after the fixture has built the service, so the variable has to be read later than
    // construction.
    qputenv("LANTERNWICK_INTERNAL", value);
    test::runTask(f.service->event("app.launched"));
    // Cleared before the check so that the value cannot leak into other tests.
    qunsetenv("LANTERNWICK_INTERNAL");
    EXPECT_EQ(f.onlyBody()["device"]["internal"], internal) << value;
  }
}

// Being off must stop a report before the identity is loaded, not just before sending. Counting
// connections is stricter than counting requests, as it also catches one opened without a request.
TEST(HttpAppTelemetryService, SendsNothingWhileTelemetryIsOff) {
  TelemetryFixture f;
  test::runTask(f.service->setEnabled(false));
  test::runTask(f.service->event("app.launched"));
  test::runTask(f.service->error(TelemetryError{"AbnormalExit", "gone"}));
  EXPECT_EQ(f.stub.connections, 0);
  EXPECT_EQ(f.identity->loads, 0);
  EXPECT_FALSE(test::runTask(f.service->isEnabled()));
}

// Three ways to fail: an error status, a connection closed without an answer, and a refused
// connection.
TEST(HttpAppTelemetryService, SwallowsServerAndConnectionFailures) {
  {
    TelemetryFixture f;
    f.stub.answerWith(500);
    EXPECT_NO_THROW(test::runTask(f.service->event("app.launched")));
    EXPECT_EQ(f.stub.requests.size(), 1u);
  }
  {
    TelemetryFixture f;
    f.stub.closeWithoutAnswer();
    EXPECT_NO_THROW(test::runTask(f.service->event("app.launched")));
    // The next report goes out as usual.
    EXPECT_NO_THROW(test::runTask(f.service->event("app.launched")));
    // Both reports reached the stub, so the unanswered one did not block the next.
    EXPECT_EQ(f.stub.requests.size(), 2u);
  }
  {
    // Nobody listens on this port.
    QTcpServer closed;
    // Port 0 lets the system pick a free port; closing the server afterwards leaves a number that
    // nobody listens on.
    closed.listen(QHostAddress::LocalHost, 0);
    const auto port = closed.serverPort();
    closed.close();
    TelemetryFixture f("http://127.0.0.1:" + std::to_string(port));
    EXPECT_NO_THROW(test::runTask(f.service->event("app.launched")));
  }
}

// A failed load must not be remembered, while a successful one must. The first report is lost
// without a connection, because it has no identity to send.
TEST(HttpAppTelemetryService, AnIdentityThatFailsToLoadIsTriedAgainAndThenKept) {
  TelemetryFixture f;
  f.identity->failing = true;
  EXPECT_NO_THROW(test::runTask(f.service->event("app.launched")));
  EXPECT_EQ(f.stub.connections, 0);

  f.identity->failing = false;
  test::runTask(f.service->event("app.launched"));
  test::runTask(f.service->event("app.launched"));
  // One failed and one successful load make 2; the third report uses the kept identity.
  EXPECT_EQ(f.identity->loads, 2);
  EXPECT_EQ(f.stub.requests.size(), 2u);
}

// The task is destroyed without being awaited. A QCoro task starts at once and its coroutine
// outlives the task object, so the report can still finish once the event loop runs.
TEST(HttpAppTelemetryService, ADroppedReportStillGoesOut) {
  TelemetryFixture f;
  { auto report = f.service->event("app.launched"); }
  test::runTask(lanternwick::sleepFor(1ms));
  // Polls for up to 200 * 10 ms, about 2 seconds, and stops at the first request. The waits also
  // let the event loop run, which the sending depends on.
  for (int i = 0; i < 200 && f.stub.requests.empty(); ++i)
    test::runTask(lanternwick::sleepFor(10ms));
  EXPECT_EQ(f.stub.requests.size(), 1u);
}

}  // namespace
}  // namespace lanternwick
