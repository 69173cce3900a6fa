// The path-run copy against a loopback server standing in for the maker's backend: the exact body
// on the wire, private hop addresses left out, and nothing sent while the user does not share.
#include "app/features/account/remote_window_upload_service.h"

#include "app/features/identity/file_desktop_billing_identity_store.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace lanternwick::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Builds a UTC time `offset` away from the run's start, which the expected body shows as
// 2026-12-13T15:00:00Z. An offset of 30 s gives 15:00:30 and -60 s gives 14:59:00, so every time
// in the expected JSON can be worked out from the calls below.
DateTime pathUploadAt(std::chrono::seconds offset) {
  return DateTime::utc(
      std::chrono::system_clock::time_point(std::chrono::seconds(1797174000) + offset));
}

// A stopped run: a home router, a silent hop and the target, one protocol series, both kinds
// of annotation and one minute bucket.
PathRun pathUploadRun() {
  PathRun run;
  // The digits are the start time in milliseconds, 1797174000 s times 1000. Moving the base time
  // means changing this id and the expected body with it.
  run.id = "path-1797174000000";
  run.target = "1.1.1.1";
  run.startedAt = pathUploadAt(0s);
  run.endedAt = pathUploadAt(120s);
  run.routeChanges = 1;
  // The two samples, 12 and 14 ms, give median 13.0 and maximum 14.0 on the wire. Of the bucket's
  // six numbers the body carries four: 60 sent, 59 answered, median 12.5 and maximum 40.0.
  HopSeries router{PathHop{1, std::string("192.168.1.1")},
                   {HopSample{pathUploadAt(0s), 12.0}, HopSample{pathUploadAt(1s), 14.0}},
                   {HopBucket{pathUploadAt(-60s), HopStats{60, 59, 1.0, 12.5, 40.0, 2.0}}}};
  // No address and no answered sample: the hop still takes its place in the body, with null
  // figures and sent 1, answered 0.
  HopSeries silent{PathHop{2, std::nullopt}, {HopSample{pathUploadAt(0s), std::nullopt}}, {}};
  // One of two probes is answered, which makes the 50 percent worst loss of the run. The silent
  // hop above loses everything, yet it does not raise that figure to 100. With a single answered
  // sample the jitter is null.
  HopSeries target{PathHop{3, std::string("1.1.1.1")},
                   {HopSample{pathUploadAt(0s), 20.0}, HopSample{pathUploadAt(1s), std::nullopt}},
                   {}};
  run.hops = {router, silent, target};
  // 21 and 23 ms give the median 22.0. The protocol entry on the wire has no maximum, jitter or
  // buckets.
  run.protocols = {
      ProtocolSeries{"443/tcp",
                     ProbeTransport::tcp,
                     {HopSample{pathUploadAt(0s), 21.0}, HopSample{pathUploadAt(1s), 23.0}}}};
  // The load annotation spans 30 s to 60 s, while the symptom marks a moment and has no end, so
  // its `until` is written as null.
  run.annotations = {PathAnnotation{pathUploadAt(30s), PathAnnotation::kLoad, pathUploadAt(60s)},
                     PathAnnotation{pathUploadAt(90s), PathAnnotation::kSymptom, std::nullopt}};
  return run;
}

// Member order matters here. The identity store is built from the path of `dir_`, and the server's
// handler reads `reply_`, so both come before their users and outlive them when members are
// destroyed in reverse.
class PathRunUpload : public ::testing::Test {
 protected:
  std::string base() const { return server_.url(QStringLiteral("")).toString().toStdString(); }

  TempDir dir_;
  std::shared_ptr<FileDesktopBillingIdentityStore> identity_ =
      std::make_shared<FileDesktopBillingIdentityStore>(dir_.path());
  ScriptedReply reply_ = answer(200, "{}");
  // The handler looks at `reply_` on each request, so a test can change the answer halfway through
  // by assigning to it.
  LoopbackHttpServer server_{[this](const RecordedRequest&) { return reply_; }};
};

// One service is taken through a delivered upload and one while sharing is off, then a second
// service through an answer of 201. The server's request list spans both, so the counts 1, 1 and 2
// show which calls reached the wire.
TEST_F(PathRunUpload, SendsTheRunWithoutItsPrivateHopsOnlyWhileSharing) {
  // Captured by reference, so flipping it later changes what the same service sees on its next
  // upload.
  bool sharing = true;
  // The extra slash after the base must not show up in the request target, which is checked below
  // as exactly /api/desktop/path-run.
  RemoteWindowUploadService uploads(
      base() + "/", identity_, "key-3", [&sharing] { return sharing; }, 2s);
  ASSERT_TRUE(runTask(uploads.uploadPathRun(pathUploadRun())));
  ASSERT_TRUE(uploads.lastSuccessfulUpload().has_value());
  ASSERT_EQ(server_.requests().size(), 1u);
  const RecordedRequest& request = server_.requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/desktop/path-run");
  EXPECT_EQ(request.header("x-lanternwick-app-key"), "key-3");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_TRUE(request.header("authorization").startsWith("Bearer "));
  // The body is compared as text, so key order, number format and explicit nulls are all part of
  // the contract. Router and silent hop both carry a null address, but their `ttl` keeps the
  // position in the route.
  EXPECT_EQ(
      request.body.toStdString(),
      R"({"run":{"id":"path-1797174000000","target":"1.1.1.1",)"
      R"("startedAt":"2026-12-13T15:00:00.000Z","endedAt":"2026-12-13T15:02:00.000Z",)"
      R"("routeChanges":1,"firstRiseTtl":null,"worstLossPercent":50.0,"hops":[)"
      R"({"ttl":1,"address":null,"sent":2,"answered":2,"medianMs":13.0,"jitterMs":1.0,)"
      R"("maxMs":14.0,"buckets":[{"start":"2026-12-13T14:59:00.000Z","sent":60,"answered":59,)"
      R"("median":12.5,"max":40.0}]},)"
      R"({"ttl":2,"address":null,"sent":1,"answered":0,"medianMs":null,"jitterMs":null,)"
      R"("maxMs":null,"buckets":[]},)"
      R"({"ttl":3,"address":"1.1.1.1","sent":2,"answered":1,"medianMs":20.0,"jitterMs":null,)"
      R"("maxMs":20.0,"buckets":[]}],)"
      R"("protocols":[{"transport":"tcp","endpoint":"443/tcp","sent":2,"answered":2,"medianMs":22.0}],)"
      R"("annotations":[{"at":"2026-12-13T15:00:30.000Z","kind":"load","until":"2026-12-13T15:01:00.000Z"},)"
      R"({"at":"2026-12-13T15:01:30.000Z","kind":"symptom","until":null}]}})");

  // The user stops sharing: the next run goes nowhere and the last success stays as it was.
  sharing = false;
  // A copy taken before the refused upload, so the comparison below notices if that call changes
  // or clears the time.
  const auto delivered = uploads.lastSuccessfulUpload();
  EXPECT_FALSE(runTask(uploads.uploadPathRun(pathUploadRun())));
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(uploads.lastSuccessfulUpload(), delivered);

  // Sharing again; only a 200 counts as delivered.
  sharing = true;
  reply_ = answer(201, "{}");
  // A new service is needed because `uploads` already holds a success. This one starts without
  // any, so an empty value afterwards shows that the 201 was not recorded.
  RemoteWindowUploadService fresh(
      base(), identity_, "key-3", [&sharing] { return sharing; }, 2s);
  EXPECT_FALSE(runTask(fresh.uploadPathRun(pathUploadRun())));
  // The request did go out; it is the status that makes the upload count as failed.
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_FALSE(fresh.lastSuccessfulUpload().has_value());
}

// Sends one run with a hop per address and checks each hop by its index. A withheld address
// becomes null and its hop stays in the list, so the receiver still sees the full length of the
// route.
TEST_F(PathRunUpload, HopAddressesOnTheWire) {
  struct Case {
    const char* address;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"10.0.0.1", false},      {"172.16.0.1", false},          {"172.31.255.254", false},
      {"192.168.178.1", false}, {"169.254.10.1", false},        {"100.64.0.1", false},
      {"100.127.255.1", false}, {"127.0.0.1", false},           {"::1", false},
      {"fe80::1", false},       {"fe80::1%eth0", false},        {"fd12:3456::1", false},
      {"fc00::1", false},       {"::ffff:192.168.1.1", false},  {"::ffff:8.8.8.8", true},
      {"172.32.0.1", true},     {"100.128.0.1", true},          {"192.169.0.1", true},
      {"8.8.8.8", true},        {"2001:4860:4860::8888", true},
  };
  PathRun run = pathUploadRun();
  run.hops.clear();
  int ttl = 1;
  for (const Case& c : cases)
    run.hops.push_back(HopSeries{PathHop{ttl++, std::string(c.address)}, {}, {}});
  run.target = "192.168.178.1";  // a monitored home router is not named either
  bool sharing = true;
  RemoteWindowUploadService uploads(
      base(), identity_, "key-3", [&sharing] { return sharing; }, 2s);
  ASSERT_TRUE(runTask(uploads.uploadPathRun(run)));
  ASSERT_EQ(server_.requests().size(), 1u);
  const Json body = Json::parse(server_.requests().back().body.toStdString());
  EXPECT_TRUE(body["run"]["target"].is_null());
  const Json& hops = body["run"]["hops"];
  // Stops the test before the loop indexes the array if a hop was dropped.
  ASSERT_EQ(hops.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].sent) {
      EXPECT_EQ(hops[i]["address"], cases[i].address) << cases[i].address;
    } else {
      EXPECT_TRUE(hops[i]["address"].is_null()) << cases[i].address;
    }
    EXPECT_EQ(hops[i]["ttl"], i + 1);
  }
}

}  // namespace
}  // namespace lanternwick::test
