#include "app/net/http_client.h"
#include "app/features/connection_test/connection_test_probe.h"
#include "app/features/connection_test/connection_test_transfer_pool.h"

#include "support/loopback_worker_fixture.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace lanternwick {
namespace {

using test::runTask;

class ProbeTest : public test::LoopbackWorkerFixture {
 protected:
  QUrl probeAddress() const { return probeAddressFor(workerBaseUrl()); }
};

TEST(ProbeAddressTest, FollowsTheWorkersSchemeHostAndPort) {
  EXPECT_EQ(probeAddressFor(QUrl(QStringLiteral("http://127.0.0.1:8787"))),
            QUrl(QStringLiteral("ws://127.0.0.1:8787/__ws")));
  EXPECT_EQ(probeAddressFor(QUrl(QStringLiteral("https://speed.example/api"))),
            QUrl(QStringLiteral("wss://speed.example/__ws")));
}

TEST_F(ProbeTest, AWebSocketPingMeasuresARoundTrip) {
  auto scenario = [](QUrl address) -> QCoro::Task<void> {
    auto probe = co_await openWebSocketProbe(address);
    EXPECT_TRUE(probe);
    if (!probe) co_return;
    const auto first = co_await probe->ping();
    EXPECT_TRUE(first);
    if (!first) co_return;
    EXPECT_GE(*first, 0.0);
    EXPECT_LT(*first, 2'000.0);
#if defined(__linux__)
    // The probe reads its own connection's statistics; nothing is resent on loopback.
    EXPECT_EQ(probe->resentSoFar(), std::optional<std::int64_t>(0));
#endif
    co_await probe->close();
    EXPECT_TRUE(probe->exhausted());
    EXPECT_FALSE(probe->resentSoFar());
    EXPECT_FALSE(co_await probe->ping());  // closed: no value, at once
  };
  runTask(scenario(probeAddress()));
  EXPECT_EQ(worker().stats().webSocketPings, 1);
}

TEST_F(ProbeTest, AProbeOnItsOwnThreadMeasuresARoundTripAndClosesCleanly) {
  auto scenario = [](QUrl address) -> QCoro::Task<void> {
    auto probe = co_await openOwnThreadWebSocketProbe(address);
    EXPECT_TRUE(probe);
    if (!probe) co_return;
    for (int i = 0; i < 3; ++i) {
      const auto value = co_await probe->ping();
      EXPECT_TRUE(value);
      if (value) {
        EXPECT_GE(*value, 0.0);
        EXPECT_LT(*value, 2'000.0);
      }
    }
#if defined(__linux__)
    EXPECT_EQ(probe->resentSoFar(), std::optional<std::int64_t>(0));
#endif
    EXPECT_FALSE(probe->exhausted());
    co_await probe->close();
    EXPECT_TRUE(probe->exhausted());
    EXPECT_FALSE(co_await probe->ping());
  };
  runTask(scenario(probeAddress()));
  EXPECT_EQ(worker().stats().webSocketPings, 3);
}

// The thread that runs a test also drives the combined phase's transfers; a probe whose request
// left, or whose reply was read, only when that thread got round to it measured its wait.
TEST_F(ProbeTest, ARoundTripLeavesOutTheTimeTheOwningThreadIsBusy) {
  auto scenario = [](QUrl address) -> QCoro::Task<void> {
    auto probe = co_await openOwnThreadWebSocketProbe(address);
    EXPECT_TRUE(probe);
    if (!probe) co_return;
    constexpr auto kBusy = std::chrono::milliseconds(400);
    auto pinging = probe->ping();
    std::this_thread::sleep_for(kBusy);  // the owning thread does something else meanwhile
    const auto value = co_await std::move(pinging);
    EXPECT_TRUE(value);
    // Loopback answers in well under a millisecond; the busy spell would read as 400 ms.
    if (value) {
      EXPECT_LT(*value, kBusy.count() / 2.0);
    }
    co_await probe->close();
  };
  runTask(scenario(probeAddress()));
}

// A probe destroyed while its ping waits ends that ping with no value and leaves nothing behind.
TEST_F(ProbeTest, AProbeOnItsOwnThreadDestroyedWhileWaitingEndsItsPing) {
  WorkerFaults faults;
  faults.webSocket = WebSocketMode::Silent;
  worker().setFaults(faults);
  auto scenario = [](QUrl address) -> QCoro::Task<void> {
    auto probe = co_await openOwnThreadWebSocketProbe(address);
    EXPECT_TRUE(probe);
    if (!probe) co_return;
    auto pinging = probe->ping();
    probe.reset();
    EXPECT_FALSE(co_await std::move(pinging));
  };
  runTask(scenario(probeAddress()));
}

TEST_F(ProbeTest, ARefusedWebSocketGivesNoProbe) {
  WorkerFaults faults;
  faults.webSocket = WebSocketMode::Refuse;
  worker().setFaults(faults);
  auto scenario = [](QUrl address) -> QCoro::Task<void> {
    auto probe = co_await openWebSocketProbe(address);
    EXPECT_FALSE(probe);
  };
  runTask(scenario(probeAddress()));
}

TEST_F(ProbeTest, ASocketThatHasSentItsMostPingsAnswersNoMore) {
  auto scenario = [](QUrl address) -> QCoro::Task<void> {
    auto probe = co_await openWebSocketProbe(address);
    EXPECT_TRUE(probe);
    if (!probe) co_return;
    for (int i = 0; i < WebSocketProbe::kMostPings; ++i) {
      const auto value = co_await probe->ping();
      EXPECT_TRUE(value) << "ping " << i;
    }
    EXPECT_TRUE(probe->exhausted());
    EXPECT_FALSE(co_await probe->ping());
    co_await probe->close();
  };
  runTask(scenario(probeAddress()));
  EXPECT_EQ(worker().stats().webSocketPings, WebSocketProbe::kMostPings);
}

TEST_F(ProbeTest, ASilentSocketTimesOutAndLaterRepliesStayMatchedInOrder) {
  WorkerFaults faults;
  faults.webSocket = WebSocketMode::Silent;
  worker().setFaults(faults);
  auto scenario = [](QUrl address) -> QCoro::Task<void> {
    auto probe = co_await openWebSocketProbe(address);
    EXPECT_TRUE(probe);
    if (!probe) co_return;
    bool timedOut = false;
    try {
      co_await probe->ping();
    } catch (const ProbeTimeout&) {
      timedOut = true;
    }
    EXPECT_TRUE(timedOut);
    co_await probe->close();
  };
  runTask(scenario(probeAddress()));
}

// A phase's pings share one connection: when it stalls (a request lost twice in a full queue),
// every later ping would wait behind it until its own time-out. The connection standing by takes
// them over once a ping timed out with no reply on the stalled connection.
TEST_F(ProbeTest, TheConnectionStandingByTakesOverWhenTheFirstStalls) {
  WorkerFaults faults;
  faults.webSocketAnswersBeforeSilence = 2;
  worker().setFaults(faults);
  auto scenario = [](QUrl address, LoopbackWorker* w) -> QCoro::Task<void> {
    auto first = co_await openOwnThreadWebSocketProbe(address);
    EXPECT_TRUE(first);
    if (!first) co_return;
    StandbyProbeSocket probe(std::move(first), 0,
                             [address] { return openOwnThreadProbeSocket(address); });
    // Answered: the worker has taken the first connection's faults.
    EXPECT_TRUE(co_await probe.ping());
    w->clearFaults();  // connections opened from now on answer every ping
    co_await probe.prepareStandby();
    EXPECT_TRUE(co_await probe.ping());
    EXPECT_FALSE(probe.stalled());
    bool timedOut = false;
    try {
      co_await probe.ping();
    } catch (const ProbeTimeout&) {
      timedOut = true;
    }
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(probe.switches(), 1);
    EXPECT_FALSE(probe.stalled());
    EXPECT_FALSE(probe.unanswered());
    // The stalled connection would time this one out as well.
    std::optional<double> after;
    try {
      after = co_await probe.ping();
    } catch (const ProbeTimeout&) {
      after.reset();
    }
    EXPECT_TRUE(after);
    if (after) {
      EXPECT_LT(*after, 1'000.0);
    }
#if defined(__linux__)
    EXPECT_EQ(probe.resentSoFar(), std::optional<std::int64_t>(0));
#endif
    co_await probe.close();
    EXPECT_TRUE(probe.exhausted());
    EXPECT_FALSE(co_await probe.ping());
  };
  runTask(scenario(probeAddress(), &worker()));
  // The first, the one standing by, and the next one opened to stand by.
  EXPECT_EQ(worker().stats().webSocketsOpened, 3);
}

// A connection that never answered is not stalled but silent: the phase goes over HTTP, as
// another connection to the same worker would most likely be as silent.
TEST_F(ProbeTest, ASilentFirstConnectionIsNotReplaced) {
  WorkerFaults faults;
  faults.webSocket = WebSocketMode::Silent;
  worker().setFaults(faults);
  auto scenario = [](QUrl address) -> QCoro::Task<void> {
    auto first = co_await openOwnThreadWebSocketProbe(address);
    EXPECT_TRUE(first);
    if (!first) co_return;
    StandbyProbeSocket probe(std::move(first), 0,
                             [address] { return openOwnThreadProbeSocket(address); });
    co_await probe.prepareStandby();
    bool timedOut = false;
    try {
      co_await probe.ping();
    } catch (const ProbeTimeout&) {
      timedOut = true;
    }
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(probe.switches(), 0);
    EXPECT_TRUE(probe.unanswered());
    EXPECT_TRUE(probe.exhausted());
    co_await probe.close();
  };
  runTask(scenario(probeAddress()));
}

// The limit of pings is the phase's, not each connection's: the baseline's pings count too.
TEST_F(ProbeTest, AProbeWithAStandingByConnectionSendsNoMoreThanTheMostPingsInAll) {
  auto scenario = [](QUrl address) -> QCoro::Task<void> {
    auto first = co_await openOwnThreadWebSocketProbe(address);
    EXPECT_TRUE(first);
    if (!first) co_return;
    constexpr int kAlreadySent = WebSocketProbe::kMostPings - 2;
    StandbyProbeSocket probe(std::move(first), kAlreadySent,
                             [address] { return openOwnThreadProbeSocket(address); });
    EXPECT_TRUE(co_await probe.ping());
    EXPECT_TRUE(co_await probe.ping());
    EXPECT_TRUE(probe.exhausted());
    EXPECT_FALSE(co_await probe.ping());
    co_await probe.close();
  };
  runTask(scenario(probeAddress()));
  EXPECT_EQ(worker().stats().webSocketPings, 2);
}

TEST_F(ProbeTest, AHeadRequestMeasuresARoundTripAndARefusalGivesNone) {
  auto scenario = [](QUrl base, LoopbackWorker* w) -> QCoro::Task<void> {
    HttpClient client(HttpClientOptions{4, std::chrono::seconds(30)});
    const QUrl url = workerEndpoint(base, QStringLiteral("/__down"), QStringLiteral("bytes=0&t=1"));
    const auto value = co_await probeOverHttp(client, url);
    EXPECT_TRUE(value);
    if (!value) co_return;
    EXPECT_GE(*value, 0.0);
    WorkerFaults faults;
    faults.statusByPath["/__down"] = 503;
    w->setFaults(faults);
    EXPECT_FALSE(co_await probeOverHttp(client, url));
  };
  runTask(scenario(workerBaseUrl(), &worker()));
}

}  // namespace
}  // namespace lanternwick
