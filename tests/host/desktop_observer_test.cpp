/*
 * Drives a DesktopObserver from the application side of an in-process messenger and checks its
 * replies and the events it sends. A test sets the shared counter, kind and notifier records,
 * calls a method on the performance or network path channel, then compares the reply with an
 * expected map. Path changes travel the other way: the notifier's stored callback is invoked
 * directly, and the resulting events are collected by a recorder. Because the observer owns the
 * fakes, the fixture keeps its own shared pointers to their records.
 */
#include "host/desktop_observer.h"

#include "engine/in_process_messenger.h"
#include "event_pump.h"
#include "host_fakes.h"

#include <gtest/gtest.h>

namespace lanternwick::test {
namespace {

class DesktopObserverTest : public ::testing::Test {
 protected:
  DesktopObserverTest() {
    // The records already exist here, since their member initializers run before this body; each
    // fake receives a shared copy, so later edits by a test reach the running observer.
    observer_ = std::make_unique<DesktopObserver>(
        messenger_.hostSide(), std::make_unique<FakeCounterReader>(counters_),
        std::make_unique<FakePathReader>(kind_), std::make_unique<FakeChangeNotifier>(notifier_));
    events_ = std::make_unique<AppSideRecorder>(messenger_.appSide(), "lanternwick/network_path");
  }

  MethodOutcome performance(const std::string& method, const EncodableValue& arguments = {}) {
    return callFromApp(messenger_.appSide(), "lanternwick/performance", method, arguments);
  }
  MethodOutcome path(const std::string& method) {
    return callFromApp(messenger_.appSide(), "lanternwick/network_path", method);
  }
  // What the system reports, as it reaches the UI thread.
  void notice() {
    // Guards against calling an empty function, which would throw. A failed ASSERT leaves only
    // this helper, so the calling test carries on.
    ASSERT_TRUE(notifier_->onChange);
    notifier_->onChange();
  }
  // Returns the arguments of all events recorded since the fixture was built, not just the new
  // ones: nothing clears the recorder, so later checks in a test compare the total or look at the
  // last element.
  std::vector<EncodableValue> pathChangedEvents() {
    drainEvents();
    std::vector<EncodableValue> events;
    for (const MethodCall& call : events_->calls) {
      EXPECT_EQ(call.method, "network.pathChanged");
      events.push_back(call.arguments);
    }
    return events;
  }
  // A null kind leaves the key out of the map altogether, which differs from a key holding a null
  // value.
  static EncodableValue pathMap(std::int64_t revision, const char* kind) {
    EncodableMap map{{"revision", revision}};
    if (kind != nullptr) map["kind"] = kind;
    return map;
  }

  // Declared first so that it is destroyed last, after the observer and the recorder that were
  // built on it.
  InProcessMessenger messenger_;
  std::shared_ptr<CounterRecord> counters_ = std::make_shared<CounterRecord>();
  std::shared_ptr<std::optional<std::string>> kind_ =
      std::make_shared<std::optional<std::string>>("wifi");
  std::shared_ptr<NotifierRecord> notifier_ = std::make_shared<NotifierRecord>();
  std::unique_ptr<DesktopObserver> observer_;
  std::unique_ptr<AppSideRecorder> events_;
};

// Sets every reading the tests expect in a reply. The uptime (24 hours in microseconds) and the
// physical size (16 GiB) exceed 32 bits, so narrowing would show, and the zeros for swap and the
// last tick count must still appear as readings.
SystemCounters fullCounters() {
  SystemCounters counters;
  counters.uptimeMicros = 86'400'000'000;
  counters.cores = 12;
  counters.cpuTicks = std::array<std::int64_t, 4>{5'000'000, 2'000'000, 90'000'000, 0};
  counters.selfCpuMicros = 1'234'567;
  counters.physicalBytes = 17'179'869'184;
  counters.pressure = 2;
  counters.swapBytes = 0;
  counters.apps = std::vector<ProcessMemory>{
      {"C:\\Program Files\\Lanternwick\\Lanternwick.exe", "Lanternwick.exe", 150'000'000},
      {"/usr/bin/game", "game", 42}};
  return counters;
}

// The fake drops the process list itself when it isn't asked for, so the missing "apps" key alone
// proves little; the single false in reads shows that the observer didn't request the list. The
// argument map must not affect the reply.
TEST_F(DesktopObserverTest, SampleRepliesWithTheCountersMapAndNeverListsProcesses) {
  counters_->counters = fullCounters();
  const MethodOutcome outcome = performance("sample", EncodableMap{{"ignored", true}});
  ASSERT_EQ(outcome.kind, MethodOutcome::Kind::Success);
  const EncodableMap expected{
      {"uptimeMicros", std::int64_t{86'400'000'000}},
      {"cores", std::int64_t{12}},
      {"cpuTicks", EncodableList{std::int64_t{5'000'000}, std::int64_t{2'000'000},
                                 std::int64_t{90'000'000}, std::int64_t{0}}},
      {"selfCpuMicros", std::int64_t{1'234'567}},
      {"physicalBytes", std::int64_t{17'179'869'184}},
      {"pressure", std::int32_t{2}},
      {"swapBytes", std::int64_t{0}},
  };
  EXPECT_EQ(outcome.value, EncodableValue(expected));
  EXPECT_EQ(counters_->reads, std::vector<bool>{false});
}

TEST_F(DesktopObserverTest, MemoryAddsTheProcessList) {
  counters_->counters = fullCounters();
  const MethodOutcome outcome = performance("memory");
  ASSERT_EQ(outcome.kind, MethodOutcome::Kind::Success);
  const auto* map = outcome.value.getIf<EncodableMap>();
  ASSERT_NE(map, nullptr);
  // The seven counter entries of a sample plus "apps".
  EXPECT_EQ(map->size(), 8U);
  const EncodableValue expectedApps = EncodableList{
      EncodableMap{{"id", "C:\\Program Files\\Lanternwick\\Lanternwick.exe"},
                   {"name", "Lanternwick.exe"},
                   {"bytes", std::int64_t{150'000'000}}},
      EncodableMap{{"id", "/usr/bin/game"}, {"name", "game"}, {"bytes", std::int64_t{42}}}};
  ASSERT_NE(findValue(*map, "apps"), nullptr);
  EXPECT_EQ(*findValue(*map, "apps"), expectedApps);
  EXPECT_EQ(counters_->reads, std::vector<bool>{true});
}

// An unset reading has no key in the reply, so with only cores and pressure set, both methods
// return the same two entries. Even with nothing set the call succeeds with an empty map. Method
// names are case-sensitive.
TEST_F(DesktopObserverTest, ReadingsThatFailedAreLeftOut) {
  SystemCounters partial;
  partial.cores = 4;
  partial.pressure = 4;
  counters_->counters = partial;  // no process list either
  EXPECT_EQ(
      performance("sample").value,
      EncodableValue(EncodableMap{{"cores", std::int64_t{4}}, {"pressure", std::int32_t{4}}}));
  EXPECT_EQ(
      performance("memory").value,
      EncodableValue(EncodableMap{{"cores", std::int64_t{4}}, {"pressure", std::int32_t{4}}}));
  counters_->counters = SystemCounters{};
  const MethodOutcome outcome = performance("sample");
  EXPECT_EQ(outcome.kind, MethodOutcome::Kind::Success);
  EXPECT_EQ(outcome.value, EncodableValue(EncodableMap{}));
  EXPECT_EQ(performance("Sample").kind, MethodOutcome::Kind::NotImplemented);
}

// Follows the revision through a whole cycle: 0 in the first reply, 1 and 2 for the two notices,
// still 2 after a restart, then 3. Both notices are raised before the events are collected, yet
// the first still says "wifi", so the kind has to be read when the notice arrives.
TEST_F(DesktopObserverTest, StartRepliesWithASnapshotAndEveryNoticeBecomesOneEvent) {
  MethodOutcome outcome = path("start");
  ASSERT_EQ(outcome.kind, MethodOutcome::Kind::Success);
  EXPECT_EQ(outcome.value, pathMap(0, "wifi"));
  EXPECT_TRUE(observer_->watching());

  // A route change and an interface change for the same event: two events, nothing merged.
  notice();
  *kind_ = "ethernet";
  notice();
  EXPECT_EQ(pathChangedEvents(),
            (std::vector<EncodableValue>{pathMap(1, "wifi"), pathMap(2, "ethernet")}));

  outcome = path("stop");
  ASSERT_EQ(outcome.kind, MethodOutcome::Kind::Success);
  EXPECT_TRUE(outcome.value.isNull());
  EXPECT_FALSE(notifier_->active);
  // A notice posted before the stop and handled after it is ignored.
  notice();
  // The total stays at 2 because the fake notifier keeps its callback after a stop, so the late
  // notice does reach the observer. The next start replying with revision 2 shows that it wasn't
  // counted either.
  EXPECT_EQ(pathChangedEvents().size(), 2U);

  // The revision keeps counting across stop and start.
  outcome = path("start");
  EXPECT_EQ(outcome.value, pathMap(2, "ethernet"));
  notice();
  EXPECT_EQ(pathChangedEvents().back(), pathMap(3, "ethernet"));
}

// The second start registers with the notifier again, hence two starts, but one notice must still
// yield one event, and starting again must not advance the revision.
TEST_F(DesktopObserverTest, StartTwiceWatchesOnceAndRepliesTwice) {
  EXPECT_EQ(path("start").value, pathMap(0, "wifi"));
  EXPECT_EQ(path("start").value, pathMap(0, "wifi"));
  EXPECT_EQ(notifier_->starts, 2);
  EXPECT_TRUE(notifier_->active);
  notice();
  EXPECT_EQ(pathChangedEvents(), std::vector<EncodableValue>{pathMap(1, "wifi")});
}

// An empty kind isn't an error: start still succeeds, and notices still advance the revision from
// 0 to 1.
TEST_F(DesktopObserverTest, WithoutARouteTableTheSnapshotCarriesOnlyTheRevision) {
  *kind_ = std::nullopt;
  EXPECT_EQ(path("start").value, pathMap(0, nullptr));
  notice();
  EXPECT_EQ(pathChangedEvents(), std::vector<EncodableValue>{pathMap(1, nullptr)});
}

// The fake refuses the registration, and the application must get an error reply with this exact
// code and text, not a snapshot.
TEST_F(DesktopObserverTest, FailedRegistrationIsAnErrorAndLeavesTheObserverNotWatching) {
  notifier_->failStart = true;
  const MethodOutcome outcome = path("start");
  ASSERT_EQ(outcome.kind, MethodOutcome::Kind::Error);
  EXPECT_EQ(outcome.error.code, "observer_unavailable");
  EXPECT_EQ(outcome.error.message, "Network notifications could not be registered.");
  EXPECT_TRUE(outcome.error.details.isNull());
  EXPECT_FALSE(observer_->watching());
  EXPECT_FALSE(notifier_->active);
}

// A stop with nothing running succeeds with a null value. The event name is only sent towards the
// application, so calling it as a method is not implemented.
TEST_F(DesktopObserverTest, StopWithoutStartAndUnknownMethods) {
  const MethodOutcome outcome = path("stop");
  EXPECT_EQ(outcome.kind, MethodOutcome::Kind::Success);
  EXPECT_TRUE(outcome.value.isNull());
  EXPECT_EQ(path("network.pathChanged").kind, MethodOutcome::Kind::NotImplemented);
  EXPECT_EQ(path("restart").kind, MethodOutcome::Kind::NotImplemented);
}

// Starting first makes the inactive check meaningful, as the flag is false from the outset. The
// record can still be read after the reset because the fixture shares it. Calls on both channels
// must then be answered as not implemented.
TEST_F(DesktopObserverTest, DestructionCancelsNotificationsAndReleasesBothChannels) {
  path("start");
  observer_.reset();
  EXPECT_FALSE(notifier_->active);
  EXPECT_EQ(path("start").kind, MethodOutcome::Kind::NotImplemented);
  EXPECT_EQ(performance("sample").kind, MethodOutcome::Kind::NotImplemented);
}

}  // namespace
}  // namespace lanternwick::test
