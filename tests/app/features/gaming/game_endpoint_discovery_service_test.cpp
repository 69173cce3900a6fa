/*
 * Drives the endpoint discovery service with a scripted enumerator and a consent value held in
 * memory, and checks what its snapshot listener hears. A test scripts the enumerator's answers,
 * starts the service for a process id and runs further rounds itself by awaiting poll(); an
 * interval of one hour keeps the timer out of the way, except in the last test, which is about the
 * timer. The enumerator's asked list shows how many rounds reached it, and inFlight shows whether
 * one is still suspended there.
 */
#include "app/features/gaming/game_endpoint_discovery_service.h"

#include "support/run_task.h"
#include "support/wait_until.h"

#include "app/core/signal_wait.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

class SwitchableConsent final : public GameEndpointConsentStore {
 public:
  QCoro::Task<GameEndpointConsent> read() override { co_return value; }
  QCoro::Task<void> write(GameEndpointConsent consent) override {
    value = consent;
    co_return;
  }
  GameEndpointConsent value = GameEndpointConsent::granted;
};

// Answers each enumeration from a script (the last answer repeats), optionally after a pause.
class ScriptedEndpointEnumerator final : public GameEndpointEnumerator {
 public:
  void then(CountedSocketSnapshot answer) { answers_.push_back(std::move(answer)); }

  QCoro::Task<GameSocketSnapshot> snapshotFor(std::int64_t processId) override {
    auto counting = countedSnapshotFor(processId);
    CountedSocketSnapshot counted = co_await std::move(counting);
    co_return counted.snapshot;
  }
  QCoro::Task<CountedSocketSnapshot> countedSnapshotFor(std::int64_t processId) override {
    // Recorded before the pause, so a round that is still waiting already counts as asked.
    asked.push_back(processId);
    ++inFlight;
    if (pause.count() > 0) {
      auto waiting = lanternwick::sleepFor(pause);
      co_await std::move(waiting);
    }
    // Nothing suspends between this line and the co_return, so once a test sees zero the
    // enumerator has finished its part of the round.
    --inFlight;
    // Without a script the answer is an empty snapshot, which is all the timer test needs.
    CountedSocketSnapshot answer = answers_.empty() ? CountedSocketSnapshot{} : answers_.front();
    if (answers_.size() > 1) answers_.pop_front();
    co_return answer;
  }

  std::vector<std::int64_t> asked;
  std::chrono::milliseconds pause{0};
  int inFlight = 0;

 private:
  std::deque<CountedSocketSnapshot> answers_;
};

GameEndpoint discoveryEndpoint(const std::string& address, int port) {
  return GameEndpoint{address, port, EndpointProtocol::udp};
}

// One UDP server plus the local UDP port 3074, with no packet counts.
CountedSocketSnapshot oneServer() {
  return {{{discoveryEndpoint("99.83.10.4", 3074)}, {{EndpointProtocol::udp, 3074}}}, {}};
}

struct DiscoveryRig {
  SwitchableConsent consent;
  ScriptedEndpointEnumerator enumerator;
  GameEndpointDiscoveryService service{consent, &enumerator, 1h};
  std::vector<GameSocketSnapshot> heard;
  DiscoveryRig() {
    service.onSnapshot([this](const GameSocketSnapshot& s) { heard.push_back(s); });
  }
  // A round still paused in the enumerator would resume after the rig is gone, in whatever the
  // next test put at this address.
  ~DiscoveryRig() {
    // This runs in the destructor's body because stop() can publish an empty snapshot into heard,
    // and heard, declared after the service, is destroyed before it.
    service.stop();
    test::waitUntil([&] { return enumerator.inFlight == 0; });
  }
};

// The crowded answer lists nine servers without counted packets and then one with 900. Eight of
// the ten are kept, and the busy one is among them although it was listed last; a cut that just
// took the first eight would lose it.
TEST(GameEndpointDiscovery, PublishesOnlyChangesAndKeepsTheBusiestServer) {
  DiscoveryRig rig;
  CountedSocketSnapshot crowded;
  for (int i = 1; i <= 9; ++i)
    crowded.snapshot.endpoints.push_back(discoveryEndpoint("1.1.1." + std::to_string(i), 443));
  const GameEndpoint server = discoveryEndpoint("99.83.10.4", 3074);
  crowded.snapshot.endpoints.push_back(server);
  crowded.packets[server] = 900;
  rig.enumerator.then(oneServer());
  rig.enumerator.then(oneServer());
  rig.enumerator.then(crowded);

  rig.service.start(4321);  // the first round runs at once
  ASSERT_TRUE(test::waitUntil([&] { return rig.heard.size() == 1; }));
  test::runTask(rig.service.poll());  // the same snapshot again: nothing heard
  // This round gets the third answer, the crowded one, which differs from the last snapshot and so
  // is heard.
  test::runTask(rig.service.poll());
  ASSERT_EQ(rig.heard.size(), 2u);
  const auto& kept = rig.heard[1].endpoints;
  ASSERT_EQ(kept.size(), 8u);
  EXPECT_EQ(kept.back(), server);
  EXPECT_EQ(rig.enumerator.asked, (std::vector<std::int64_t>{4321, 4321, 4321}));

  rig.service.stop();
  rig.service.stop();  // already empty: nothing more heard
  ASSERT_EQ(rig.heard.size(), 3u);
  EXPECT_TRUE(rig.heard[2].empty());
  test::runTask(rig.service.poll());  // stopped: no round
  EXPECT_EQ(rig.enumerator.asked.size(), 3u);
}

// Consent is read again in each round, so a withdrawal takes effect without a restart. The
// listener hears one empty snapshot, because the one before it held a server.
TEST(GameEndpointDiscovery, WithdrawnConsentEmptiesTheNextRound) {
  DiscoveryRig rig;
  rig.enumerator.then(oneServer());
  rig.service.start(7);
  ASSERT_TRUE(test::waitUntil([&] { return rig.heard.size() == 1; }));
  rig.consent.value = GameEndpointConsent::denied;
  test::runTask(rig.service.poll());
  ASSERT_EQ(rig.heard.size(), 2u);
  EXPECT_TRUE(rig.heard[1].empty());
  // Without consent nothing is enumerated at all.
  EXPECT_EQ(rig.enumerator.asked.size(), 1u);
  // The script would still answer with a server here, so the empty result comes from the missing
  // consent.
  EXPECT_TRUE(test::runTask(rig.service.discoverOnce(7)).empty());
}

TEST(GameEndpointDiscovery, ARoundThatOutlivesAStopPublishesNothingAndRoundsNeverOverlap) {
  DiscoveryRig rig;
  rig.enumerator.pause = 50ms;
  rig.enumerator.then(oneServer());
  rig.service.start(7);               // first round waits in the enumerator
  test::runTask(rig.service.poll());  // a tick meanwhile is skipped
  EXPECT_EQ(rig.enumerator.asked.size(), 1u);
  rig.service.stop();
  ASSERT_TRUE(test::waitUntil([&] { return rig.enumerator.inFlight == 0; }));  // the round ends
  // Lets continuations still queued in the event loop run, so that a late publication would show
  // up in the checks below.
  QCoreApplication::processEvents();
  EXPECT_TRUE(rig.heard.empty());
  EXPECT_TRUE(rig.service.latest().empty());
}

// The service goes (the program quits) while its round waits in the enumerator, which lives on.
TEST(GameEndpointDiscovery, ARoundEndingAfterTheServiceIsGoneTouchesNothing) {
  SwitchableConsent consent;
  ScriptedEndpointEnumerator enumerator;
  enumerator.pause = 50ms;
  enumerator.then(oneServer());
  std::vector<GameSocketSnapshot> heard;
  auto service = std::make_unique<GameEndpointDiscoveryService>(consent, &enumerator, 1h);
  service->onSnapshot([&heard](const GameSocketSnapshot& s) { heard.push_back(s); });
  service->start(7);
  // No wait is needed first: start() runs the round up to its pause before it returns, so the
  // reset below surely hits a round under way.
  ASSERT_EQ(enumerator.inFlight, 1);
  service.reset();
  ASSERT_TRUE(test::waitUntil([&] { return enumerator.inFlight == 0; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(heard.empty());
}

// A null enumerator is allowed: start() then has no effect, and a single discovery gives an empty
// snapshot.
TEST(GameEndpointDiscovery, WithoutAnEnumeratorItStaysStopped) {
  SwitchableConsent consent;
  GameEndpointDiscoveryService service(consent, nullptr, 1h);
  service.start(7);
  EXPECT_FALSE(service.running());
  EXPECT_TRUE(test::runTask(service.discoverOnce(7)).empty());
}

TEST(GameEndpointDiscovery, TheTimerRunsRoundsUntilStopped) {
  SwitchableConsent consent;
  ScriptedEndpointEnumerator enumerator;
  GameEndpointDiscoveryService service(consent, &enumerator, 20ms);
  service.start(9);
  ASSERT_TRUE(test::waitUntil([&] { return enumerator.asked.size() >= 3; }));
  service.stop();
  const auto rounds = enumerator.asked.size();
  // The condition never holds, so this is a plain wait of 100 ms, time enough for about five
  // rounds at 20 ms if the timer were still running.
  test::waitUntil([] { return false; }, 100ms);
  EXPECT_EQ(enumerator.asked.size(), rounds);
}

}  // namespace
}  // namespace lanternwick
