/*
 * Checks the upload of a test result: the JSON payload built from it, and the service that sends
 * it, announces its status and keeps a failed result for a retry. The service tests run against a
 * local stub backend, mostly through Harness, which supplies identity headers, the sharing switch
 * and a log of statuses. An upload passes the sharing check, loads the identity, posts the payload
 * and returns the id from the reply; an upload that fails returns no id, sets a status and leaves
 * the result pending. The payload tests call resultUploadPayload directly and need no server.
 */
#include "app/features/result_sync/result_upload_service.h"

#include "lanternwick/build_settings.h"
#include "stub_backend.h"
#include "support/fixture_file.h"
#include "support/run_task.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using Reply = test::StubBackend::Reply;
using Request = test::StubBackend::Request;

// 2026-05-04 16:30:12.345, fixed so that payloads compare equal from run to run. The odd
// milliseconds show whether the fraction survives into the timestamp text.
const auto kTestTime =
    std::chrono::sys_days{std::chrono::year{2026} / 5 / 4} + 16h + 30min + 12s + 345ms;

// The result behind the golden body: idle 20 ms with no baseline, loaded 80 ms down and 50 ms
// up, no combined phase, 20 idle probes received at 5 % loss.
ConnectionTestResult sampleResult() {
  ConnectionTestResult r;
  r.timestamp = DateTime::local(kTestTime);
  r.platform = "windows";
  r.downloadMbps = 87.4;
  r.downloadPeakMbps = 95.2;
  r.uploadMbps = 19.8;
  r.idleLatencyMs = 20;
  r.idleBaselineMs = 0;
  r.idleSamplesMs = {20, 18, 25};
  r.loadedLatencyDownMs = 80;
  r.loadedLatencyUpMs = 50;
  r.jitterMs = 2.5;
  r.packetLossPercent = 5;
  r.latencySamples = 20;
  r.context.isp = "Example Fibre";
  r.context.city = "Leeds";
  r.context.region = "England";
  r.context.country = "GB";
  r.context.asn = 64500;
  r.context.interfaceType = "wifi";
  r.context.networkFingerprint = "ca3d2a81306729c8";  // never uploaded
  return r;
}

// Differs from sampleResult only in its time, which is enough for the service to treat it as
// another result and send it separately.
ConnectionTestResult resultAt(std::chrono::seconds offset) {
  ConnectionTestResult r = sampleResult();
  r.timestamp = DateTime::local(kTestTime + offset);
  return r;
}

// Counts how often the identity is asked for. The counter is reached through a pointer, so it has
// to outlive the task.
QCoro::Task<HttpHeaders> identityHeaders(int* loads) {
  ++*loads;
  co_return HttpHeaders{{"authorization", "Bearer token-abc"},
                        {"x-lanternwick-installation-id", "install-1"}};
}

QCoro::Task<HttpHeaders> brokenIdentity() {
  throw std::runtime_error("key store and fallback file both refused");
  // Never reached, but the co_return is what makes this function a coroutine. Without it the
  // exception would leave the call itself instead of being stored in the task and thrown when the
  // task is awaited, which is the path under test.
  co_return HttpHeaders{};
}

// Builds the reply the service accepts as saved. The id is pasted into the JSON as it is, so it
// must not contain quotes or backslashes. A delay keeps the request open long enough for a second
// upload to overlap it.
Reply savedAs(const char* id, int delayMs = 0) {
  Reply reply;
  reply.body = QByteArray(R"({"id":")") + id + R"("})";
  reply.delayMs = delayMs;
  return reply;
}

// A service with a working identity, sharing on unless `sharing` says otherwise, and a record of
// every status it announced.
struct Harness {
  // `sharing` is a pointer so that a test can flip its own flag between uploads; it is read again
  // at each consent check, and null means sharing is on. The callbacks hold `this`, so a Harness
  // must stay where it was built and not be copied or moved.
  explicit Harness(std::string baseUrl, bool* sharing = nullptr,
                   std::chrono::milliseconds timeout = ResultUploadService::kRequestTimeout)
      : service(
            std::move(baseUrl), [this] { return identityHeaders(&identityLoads); },
            [sharing] { return sharing == nullptr || *sharing; }, timeout) {
    service.addStatusListener([this](ResultSyncStatus s) { statuses.push_back(s); });
  }
  // The order of these members matters: the counter and the list come before the service, so they
  // exist before its callbacks can run and are destroyed after it.
  int identityLoads = 0;
  std::vector<ResultSyncStatus> statuses;
  ResultUploadService service;
};

// Port 0 lets the system choose a free port. It has to be read while the socket is still
// listening; after the close nothing answers there, so a connection is refused at once rather than
// timing out.
std::string closedPortUrl() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const auto port = probe.serverPort();
  probe.close();
  return "http://127.0.0.1:" + std::to_string(port);
}

TEST(ResultUploadService, PostsTheGoldenBodyWithIdentityKeyAndContentType) {
  test::StubBackend backend([](const Request&) { return savedAs("res-42"); });
  Harness h(backend.baseUrl() + "/");  // one trailing "/" on the build setting is tolerated
  const ConnectionTestResult result = sampleResult();

  EXPECT_EQ(test::runTask(h.service.upload(result)), "res-42");
  EXPECT_EQ(h.service.status(), ResultSyncStatus::saved);
  EXPECT_EQ(h.statuses, (std::vector{ResultSyncStatus::saving, ResultSyncStatus::saved}));
  EXPECT_FALSE(h.service.pendingResult());
  // The time kept is that of the uploaded result, not the moment of the upload.
  EXPECT_EQ(h.service.lastUploadTimestamp(), result.timestamp);

  ASSERT_EQ(backend.requests().size(), 1u);
  const Request& request = backend.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/submit-result");

  // Identity headers first, then the build's application key, then the content type.
  std::vector<QByteArray> ours;
  // The HTTP client adds headers of its own, so only the ones this service sets are collected;
  // their relative order is then compared.
  for (const auto& [name, value] : request.headers) {
    if (name == "authorization" || name.startsWith("x-lanternwick-") || name == "content-type") {
      ours.push_back(name);
    }
  }
  EXPECT_EQ(ours, (std::vector<QByteArray>{"authorization", "x-lanternwick-installation-id",
                                           "x-lanternwick-app-key", "content-type"}));
  EXPECT_EQ(request.header("authorization"), "Bearer token-abc");
  EXPECT_EQ(request.header("x-lanternwick-installation-id"), "install-1");
  EXPECT_EQ(request.header("x-lanternwick-app-key"), QByteArray(build_settings::kAppKey));
  EXPECT_EQ(request.header("content-type"), "application/json");

  // Compared as text after one parse each: key order and integer-versus-real both count.
  const Json golden = Json::parse(
      test::readFixture(std::string(RESULT_UPLOAD_FIXTURES) + "/submit_result_body.json"));
  EXPECT_EQ(Json::parse(request.body.toStdString()).dump(), golden.dump());
}

// Follows the choice of the phase that speaks for the whole result. The rises over the 20 ms base
// are 60 down, 30 up and 70 combined, so combined wins. The member order is compared too, since
// the payload keeps the order of insertion.
TEST(ResultUploadPayload, BufferbloatFollowsTheWorstPhase) {
  ConnectionTestResult combined = sampleResult();
  combined.loadedLatencyCombinedMs = 90;
  const Json bloat = resultUploadPayload(combined).at("bufferbloat");
  std::vector<std::string> members;
  for (const auto& [key, value] : bloat.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"overall", "http", "combined", "httpUpload"}));
  EXPECT_EQ(bloat.at("overall").at("method"), "combined");
  EXPECT_EQ(bloat.at("overall").at("increaseMs"), 70.0);
  EXPECT_EQ(bloat.at("overall").at("loadedLatency"), 90.0);
  EXPECT_EQ(bloat.at("combined").dump(),
            R"({"method":"combined","baseLatency":20.0,"loadedLatency":90.0,"increaseMs":70.0})");

  // Combined present but not the worst: the larger of download and upload decides.
  ConnectionTestResult upWorst = sampleResult();
  // Against the base of 20 the upload now rises by 100, the combined phase by 80 and the download
  // by 60.
  upWorst.loadedLatencyUpMs = 120;
  upWorst.loadedLatencyCombinedMs = 100;
  EXPECT_EQ(resultUploadPayload(upWorst).at("bufferbloat").at("overall").at("method"),
            "http-upload");

  // With a baseline the baseline is the base; a combined latency under it rises by 0.
  ConnectionTestResult baseline = sampleResult();
  baseline.idleBaselineMs = 40;
  baseline.loadedLatencyCombinedMs = 30;
  const Json withBaseline = resultUploadPayload(baseline).at("bufferbloat");
  EXPECT_EQ(withBaseline.at("overall").at("baseLatency"), 40.0);
  EXPECT_EQ(withBaseline.at("overall").at("increase"), 100.0);  // (80 - 40) / 40
  EXPECT_EQ(withBaseline.at("combined").at("increaseMs"), 0.0);

  ConnectionTestResult noBase = sampleResult();
  // With neither a baseline nor an idle latency the base is 0, and a percentage of it would divide
  // by zero; the payload must say 0.0 instead.
  noBase.idleLatencyMs = 0;
  EXPECT_EQ(resultUploadPayload(noBase).at("bufferbloat").at("overall").at("increase"), 0.0);
}

// The lost count follows from received x loss / (100 - loss): 20 x 5 / 95 is 1.05, so 1 lost and
// 21 sent. With no received probes the counts are left out, since nothing can be derived from
// them. At 100 % the divisor would be 0, so the expected counts show no loss while the percentage
// stands as measured.
TEST(ResultUploadPayload, PacketLossCountsFollowTheReceivedProbes) {
  const struct {
    std::int64_t received;
    double loss;
    const char* expected;
  } cases[] = {
      {20, 5, R"({"percentage":5.0,"sent":21,"received":20,"lost":1})"},
      {0, 5, R"({"percentage":5.0})"},
      {20, 100, R"({"percentage":100.0,"sent":20,"received":20,"lost":0})"},
      {20, 0, R"({"percentage":0.0,"sent":20,"received":20,"lost":0})"},
      {3, 50, R"({"percentage":50.0,"sent":6,"received":3,"lost":3})"},
      {1, 60, R"({"percentage":60.0,"sent":3,"received":1,"lost":2})"},  // 1.5 rounds up
  };
  for (const auto& c : cases) {
    ConnectionTestResult r = sampleResult();
    r.latencySamples = c.received;
    r.packetLossPercent = c.loss;
    EXPECT_EQ(resultUploadPayload(r).at("packetLoss").dump(), c.expected)
        << c.received << " at " << c.loss;
  }
}

TEST(ResultUploadPayload, AbsentFiguresAndContext) {
  ConnectionTestResult r = sampleResult();
  r.idleSamplesMs.clear();
  r.downloadPeakMbps.reset();
  r.context = ConnectionContext{};
  const Json payload = resultUploadPayload(r);
  // Without single samples the minimum and maximum fall back to the average of 20.
  EXPECT_EQ(payload.at("latency").dump(), R"({"avg":20.0,"min":20.0,"max":20.0,"jitter":2.5})");
  EXPECT_EQ(payload.at("download").dump(), R"({"speed":87.4})");
  // Absence takes two forms: the connection type and the peak speed are left out, while the
  // provider and place fields stay in the payload as null.
  EXPECT_FALSE(payload.contains("connectionType"));
  for (const char* key : {"isp", "clientCity", "clientRegion", "clientCountry", "clientAsn"}) {
    // Has to stop the test when the key is missing, because the lookup on the next line needs it.
    ASSERT_TRUE(payload.contains(key)) << key;
    EXPECT_TRUE(payload.at(key).is_null()) << key;
  }
  // A time kept in UTC goes out unchanged.
  r.timestamp = DateTime::utc(kTestTime);
  EXPECT_EQ(resultUploadPayload(r).at("timestamp"), "2026-05-04T16:30:12.345Z");
}

TEST(ResultUploadService, EveryFailureIsAStatusAndKeepsTheResultForARetry) {
  // Only the stalled server waits out its time limit: the others answer, however slowly a busy
  // machine lets them, well inside theirs.
  const struct {
    // Each row is one way to fail and the status it must end in. Only a 200 counts as success, so
    // a 201 with a usable id is still rejected. A 200 whose id is missing, empty or not text is an
    // invalid response, the same as a body that is not JSON.
    const char* name;
    Reply reply;
    ResultSyncStatus status;
    std::chrono::milliseconds timeout = 30s;
  } cases[] = {
      {"server error", Reply{500, R"({"id":"x"})"}, ResultSyncStatus::rejected},
      {"created is not ok", Reply{201, R"({"id":"x"})"}, ResultSyncStatus::rejected},
      {"empty id", Reply{200, R"({"id":""})"}, ResultSyncStatus::invalidResponse},
      {"no id", Reply{200, R"({"ok":true})"}, ResultSyncStatus::invalidResponse},
      {"numeric id", Reply{200, R"({"id":7})"}, ResultSyncStatus::invalidResponse},
      {"not json", Reply{200, "<html>busy</html>"}, ResultSyncStatus::invalidResponse},
      {"connection dropped", test::StubBackend::dropped(), ResultSyncStatus::offline},
      {"no answer in time", test::StubBackend::stalled(), ResultSyncStatus::timeout, 400ms},
  };
  for (const auto& c : cases) {
    // Capturing the row by reference works because the backend is gone before the loop moves to
    // the next row.
    test::StubBackend backend([&c](const Request&) { return c.reply; });
    Harness h(backend.baseUrl(), nullptr, c.timeout);
    EXPECT_EQ(test::runTask(h.service.upload(sampleResult())), std::nullopt) << c.name;
    EXPECT_EQ(h.service.status(), c.status) << c.name;
    // Exactly two announcements: the service neither tries again on its own nor falls back to idle
    // after a failure.
    EXPECT_EQ(h.statuses, (std::vector{ResultSyncStatus::saving, c.status})) << c.name;
    EXPECT_EQ(h.service.pendingResult(), sampleResult()) << c.name;
  }
}

// Separates three causes that all mean no upload. Without an address or an identity the status is
// unavailable, while an address where nothing listens is offline, because there a connection was
// attempted.
TEST(ResultUploadService, NoBackendOrNoIdentityIsUnavailableWithoutARequest) {
  Harness noBackend("");
  EXPECT_EQ(test::runTask(noBackend.service.upload(sampleResult())), std::nullopt);
  EXPECT_EQ(noBackend.service.status(), ResultSyncStatus::unavailable);
  // The missing address is noticed before the identity is touched, so the key store is not opened
  // for an upload that cannot happen.
  EXPECT_EQ(noBackend.identityLoads, 0);

  test::StubBackend backend([](const Request&) { return savedAs("never"); });
  ResultUploadService noIdentity(
      backend.baseUrl(), [] { return brokenIdentity(); }, [] { return true; });
  EXPECT_EQ(test::runTask(noIdentity.upload(sampleResult())), std::nullopt);
  EXPECT_EQ(noIdentity.status(), ResultSyncStatus::unavailable);
  // A failed identity load still keeps the result, so a retry can send it once the identity works.
  EXPECT_TRUE(noIdentity.pendingResult());
  EXPECT_TRUE(backend.requests().empty());

  Harness refused(closedPortUrl());
  EXPECT_EQ(test::runTask(refused.service.upload(sampleResult())), std::nullopt);
  EXPECT_EQ(refused.service.status(), ResultSyncStatus::offline);
}

// The first request is dropped and the second is saved. The two bodies must be identical byte for
// byte, which shows that the retry sends the stored result and adds nothing of its own.
TEST(ResultUploadService, RetrySendsThePendingResultAgainUntilItIsSaved) {
  int calls = 0;
  test::StubBackend backend([&calls](const Request&) {
    return ++calls == 1 ? test::StubBackend::dropped() : savedAs("second-try");
  });
  Harness h(backend.baseUrl());
  EXPECT_EQ(test::runTask(h.service.upload(sampleResult())), std::nullopt);
  EXPECT_EQ(h.service.status(), ResultSyncStatus::offline);

  EXPECT_EQ(test::runTask(h.service.retry()), "second-try");
  EXPECT_EQ(h.service.status(), ResultSyncStatus::saved);
  ASSERT_EQ(backend.requests().size(), 2u);
  EXPECT_EQ(backend.requests()[1].body, backend.requests()[0].body);
  EXPECT_EQ(h.identityLoads, 1);  // loaded at the first send, then reused

  // Saved: nothing is pending, so a retry sends nothing and changes nothing.
  EXPECT_EQ(test::runTask(h.service.retry()), std::nullopt);
  EXPECT_EQ(backend.requests().size(), 2u);
  EXPECT_EQ(h.service.status(), ResultSyncStatus::saved);
}

// An attempt to send would announce at least a saving status, so the empty list shows that the
// retry stopped before any request was made to this address.
TEST(ResultUploadService, RetryWithNothingPendingStaysIdle) {
  Harness h("http://127.0.0.1:9");
  EXPECT_EQ(test::runTask(h.service.retry()), std::nullopt);
  EXPECT_EQ(h.service.status(), ResultSyncStatus::idle);
  EXPECT_TRUE(h.statuses.empty());
}

// Starts both uploads before waiting for either, so the second call comes while the first is still
// running. The results are taken by value because a coroutine can outlive its caller's
// temporaries; the service is only pointed to and must live until both tasks finish.
QCoro::Task<std::pair<std::optional<std::string>, std::optional<std::string>>> uploadTwice(
    ResultUploadService* service, ConnectionTestResult first, ConnectionTestResult second) {
  auto a = service->upload(std::move(first));
  auto b = service->upload(std::move(second));
  auto idA = co_await std::move(a);
  auto idB = co_await std::move(b);
  co_return std::make_pair(idA, idB);
}

// The reply takes 150 ms, so the second call finds the same result already on its way. It must
// join that upload and receive its id rather than post a duplicate or come back empty.
TEST(ResultUploadService, TheSameResultTwiceAtOnceIsSentOnce) {
  test::StubBackend backend([](const Request&) { return savedAs("only-one", 150); });
  Harness h(backend.baseUrl());
  const auto [first, second] =
      test::runTask(uploadTwice(&h.service, sampleResult(), sampleResult()));
  EXPECT_EQ(first, "only-one");
  EXPECT_EQ(second, "only-one");
  EXPECT_EQ(backend.requests().size(), 1u);
}

// Both uploads are asked for at once, yet the backend must never see two requests open together.
// The statuses therefore come in two complete pairs instead of being mixed.
TEST(ResultUploadService, DifferentResultsAreSentOneAfterTheOther) {
  int n = 0;
  test::StubBackend backend(
      [&n](const Request&) { return savedAs(++n == 1 ? "first" : "second", 100); });
  Harness h(backend.baseUrl());
  const auto later = resultAt(60s);
  const auto [first, second] = test::runTask(uploadTwice(&h.service, sampleResult(), later));
  EXPECT_EQ(first, "first");
  EXPECT_EQ(second, "second");
  ASSERT_EQ(backend.requests().size(), 2u);
  EXPECT_EQ(backend.peakConcurrent(), 1);
  // The second upload finishes last, so its time is the one that remains.
  EXPECT_EQ(h.service.lastUploadTimestamp(), later.timestamp);
  EXPECT_EQ(h.statuses, (std::vector{ResultSyncStatus::saving, ResultSyncStatus::saved,
                                     ResultSyncStatus::saving, ResultSyncStatus::saved}));
}

TEST(ResultUploadService, NothingIsSentWhileSharingIsOff) {
  bool sharing = false;
  int calls = 0;
  // The counter moves only when a request really arrives, so the 500 goes to the first upload made
  // with sharing on, not to the one held back before it.
  test::StubBackend backend([&calls](const Request&) {
    return ++calls == 1 ? Reply{500, {}} : savedAs("shared");
  });
  Harness h(backend.baseUrl(), &sharing);

  EXPECT_EQ(test::runTask(h.service.upload(sampleResult())), std::nullopt);
  EXPECT_TRUE(backend.requests().empty());
  EXPECT_EQ(h.service.status(), ResultSyncStatus::idle);
  // A result held back for lack of consent is not kept, so switching sharing on later does not
  // send it after all.
  EXPECT_FALSE(h.service.pendingResult());
  EXPECT_FALSE(h.service.lastUploadTimestamp());
  EXPECT_EQ(h.identityLoads, 0);

  // Sharing on: a failed upload leaves the result pending; switched off again, the retry does
  // not send it either.
  sharing = true;
  EXPECT_EQ(test::runTask(h.service.upload(sampleResult())), std::nullopt);
  EXPECT_EQ(h.service.status(), ResultSyncStatus::rejected);
  sharing = false;
  EXPECT_EQ(test::runTask(h.service.retry()), std::nullopt);
  EXPECT_EQ(backend.requests().size(), 1u);
  // The blocked retry leaves the earlier status in place and keeps the result pending; that is why
  // the next retry, with sharing on again, can still send it.
  EXPECT_EQ(h.service.status(), ResultSyncStatus::rejected);

  sharing = true;
  EXPECT_EQ(test::runTask(h.service.retry()), "shared");
  EXPECT_EQ(backend.requests().size(), 2u);
}

// The missing check is an empty function, which would throw if called. The service has to treat it
// as a refusal, so forgetting to pass one means nothing is shared.
TEST(ResultUploadService, WithoutAConsentCheckNothingIsSent) {
  test::StubBackend backend([](const Request&) { return savedAs("x"); });
  int loads = 0;
  ResultUploadService service(
      backend.baseUrl(), [&loads] { return identityHeaders(&loads); }, nullptr);
  EXPECT_EQ(test::runTask(service.upload(sampleResult())), std::nullopt);
  EXPECT_TRUE(backend.requests().empty());
}

TEST(ResultUploadService, AListenerMayRemoveItselfWhileBeingTold) {
  test::StubBackend backend([](const Request&) { return savedAs("x"); });
  Harness h(backend.baseUrl());
  int told = 0;
  int handle = 0;
  // The callback captures `handle` by reference because its value is known only once this call
  // returns; the first status comes later, during the upload, when it is already set.
  handle = h.service.addStatusListener([&](ResultSyncStatus) {
    ++told;
    h.service.removeStatusListener(handle);
  });
  test::runTask(h.service.upload(sampleResult()));
  // Told of saving, then gone before saved. The harness's own listener still hears both, so
  // removing one entry in the middle of an announcement must not make the service skip another.
  EXPECT_EQ(told, 1);
  EXPECT_EQ(h.statuses.size(), 2u);
}

// The names are the spelling of the enumerators, so renaming one changes the text that this
// function returns.
TEST(ResultSyncStatus, NamesAreTheStatusNames) {
  EXPECT_EQ(resultSyncStatusName(ResultSyncStatus::idle), "idle");
  EXPECT_EQ(resultSyncStatusName(ResultSyncStatus::invalidResponse), "invalidResponse");
  EXPECT_EQ(resultSyncStatusName(ResultSyncStatus::unavailable), "unavailable");
}

}  // namespace
}  // namespace lanternwick
