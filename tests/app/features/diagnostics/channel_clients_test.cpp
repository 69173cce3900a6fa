/*
 * Tests two clients of host channels, with the test playing the host over an in-process messenger.
 * A handler under the client's channel name decides how a call is answered: at once, with an
 * error, late or not at all. Answers travel through the event loop, so the tests wait with
 * waitUntil or runTask before they check.
 */
#include "app/features/diagnostics/desktop_system_counters.h"
#include "app/features/diagnostics/network_path_service.h"

#include "engine/encodable_value.h"
#include "engine/in_process_messenger.h"
#include "engine/method_channel.h"

#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

EncodableValue pathMap(std::string kind, std::int64_t revision) {
  EncodableMap map;
  map[EncodableValue("kind")] = EncodableValue(std::move(kind));
  map[EncodableValue("revision")] = EncodableValue(revision);
  return EncodableValue(std::move(map));
}

TEST(NetworkPathSnapshotRead, KindsRouteAndRevision) {
  // Both "other" and "none" read as an unknown kind and differ in the route flag. A kind that is
  // not text, like the number 4 below, voids the whole snapshot.
  EXPECT_EQ(networkPathSnapshotFrom(pathMap("other", 3)),
            (NetworkPathSnapshot{NetworkConnectionKind::unknown, true, false, false, 3}));
  EXPECT_EQ(networkPathSnapshotFrom(pathMap("none", 0)),
            (NetworkPathSnapshot{NetworkConnectionKind::unknown, false, false, false, 0}));
  EXPECT_EQ(networkPathSnapshotFrom(pathMap("wifi", 1))->kind, NetworkConnectionKind::wifi);
  EncodableMap noKind;
  noKind[EncodableValue("kind")] = EncodableValue(std::int64_t{4});
  EXPECT_EQ(networkPathSnapshotFrom(EncodableValue(noKind)), std::nullopt);
  EXPECT_EQ(NetworkPathSnapshot{}.toString(),
            "NetworkPathSnapshot(unknown, hasRoute: false, expensive: false, constrained: false)");
}

TEST(NetworkPathServiceRun, NoticesWinOverALateStartAnswerAndRepeatsAreDropped) {
  InProcessMessenger messenger;
  MethodChannel host(messenger.hostSide(), NetworkPathService::kChannelName);
  // Keeps the answer to start open, so that notices can overtake it.
  std::optional<MethodResult> pendingStart;
  host.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    if (call.method == "start") pendingStart.emplace(std::move(result));
  });
  NetworkPathService service(&messenger.appSide());
  std::vector<NetworkPathSnapshot> seen;
  service.changes().add([&](const NetworkPathSnapshot& s) { seen.push_back(s); });
  service.start();
  service.start();
  ASSERT_TRUE(test::waitUntil([&] { return pendingStart.has_value(); }));

  // Returns only after the client has replied, so the notices are handled one by one and in order.
  const auto notify = [&](EncodableValue value) {
    bool answered = false;
    host.invokeMethod("network.pathChanged", value, [&](MethodOutcome) { answered = true; });
    ASSERT_TRUE(test::waitUntil([&] { return answered; }));
  };
  notify(pathMap("wifi", 1));
  notify(pathMap("wifi", 1));
  notify(pathMap("wifi", 2));
  // Revision 0 is older than the 2 already seen, so this answer is dropped: seen holds wifi 1 and
  // wifi 2, and current() stays wifi.
  pendingStart->success(pathMap("ethernet", 0));
  bool drained = false;
  // Nothing signals a dropped answer, so the event loop runs for 50 ms to give a wrong one time to
  // show up.
  QTimer::singleShot(50, [&] { drained = true; });
  ASSERT_TRUE(test::waitUntil([&] { return drained; }));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].revision, 2);
  EXPECT_EQ(service.current()->kind, NetworkConnectionKind::wifi);
}

TEST(NetworkPathServiceRun, WithoutAHostNothingArrivesAndNothingThrows) {
  InProcessMessenger messenger;
  NetworkPathService service(&messenger.appSide());
  service.start();
  bool drained = false;
  QTimer::singleShot(50, [&] { drained = true; });
  ASSERT_TRUE(test::waitUntil([&] { return drained; }));
  EXPECT_FALSE(service.current());
  // Even without a messenger, start() leaves the service marked as started.
  NetworkPathService detached(nullptr);
  detached.start();
  EXPECT_TRUE(detached.started());
}

TEST(DesktopSystemCountersRead, PassesTheMapOnAndTurnsFailuresIntoNothing) {
  InProcessMessenger messenger;
  MethodChannel host(messenger.hostSide(), DesktopSystemCounters::kChannelName);
  std::vector<std::string> asked;
  std::optional<MethodResult> unanswered;
  host.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    asked.push_back(call.method);
    // asked already includes the current call, so it is the third one that stays open.
    if (asked.size() == 3) {
      unanswered.emplace(std::move(result));
      return;
    }
    if (call.method == "sample") {
      EncodableMap map;
      map[EncodableValue("cores")] = EncodableValue(std::int64_t{8});
      result.success(EncodableValue(map));
    } else {
      result.error("ERR", "no");
    }
  });
  // 200 ms is the time read() waits for an answer, which bounds the third call below.
  DesktopSystemCounters counters(&messenger.appSide(), std::chrono::milliseconds(200));
  const auto sample = test::runTask(counters.read());
  ASSERT_EQ(sample.count("cores"), 1u);
  EXPECT_EQ(sample.at("cores"), EncodableValue(std::int64_t{8}));
  // read(true) asks for "memory" instead of "sample", and the handler answers that with an error.
  EXPECT_TRUE(test::runTask(counters.read(true)).empty());
  EXPECT_TRUE(test::runTask(counters.read()).empty());  // not answered in time
  EXPECT_EQ(asked, (std::vector<std::string>{"sample", "memory", "sample"}));
  // Answers the open call after read() has given up, while counters still exists.
  unanswered->success();
}

}  // namespace
}  // namespace lanternwick
