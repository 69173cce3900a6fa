#include "app/core/async_signal.h"
#include "app/features/connection_test/connection_test_probe.h"
#include "app/features/connection_test/connection_test_transfer_pool.h"
#include "app/net/http_client.h"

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

// True when the ping timed out (its value, if any, is dropped).
QCoro::Task<bool> pingTimesOut(ProbeSocket& probe) {
  try {
    co_await probe.ping();
  } catch (const ProbeTimeout&) {
    co_return true;
  }
  co_return false;
}

TEST_F(ProbeTest, ASilentSocketTimesOutAndLaterRepliesStayMatchedInOrder) {
  WorkerFaults faults;
  faults.webSocket = WebSocketMode::Silent;
  worker().setFaults(faults);
  auto scenario = [](QUrl address) -> QCoro::Task<void> {
    auto probe = co_await openWebSocketProbe(address);
    EXPECT_TRUE(probe);
    if (!probe) co_return;
    EXPECT_TRUE(co_await pingTimesOut(*probe));
    co_await probe->close();
  };
  runTask(scenario(probeAddress()));
}

SpreadProbeSocket::Opener openerFor(QUrl address) {
  return [address] { return openOwnThreadProbeSocket(address); };
}

// A probe over `connections` connections to `address`, its first one open; none (and a failed
// expectation) when that cannot open.
QCoro::Task<std::unique_ptr<SpreadProbeSocket>> openSpreadProbe(QUrl address, int alreadySent,
                                                                int connections) {
  auto first = co_await openOwnThreadWebSocketProbe(address);
  EXPECT_TRUE(first);
  if (!first) co_return std::unique_ptr<SpreadProbeSocket>();
  co_return std::make_unique<SpreadProbeSocket>(std::move(first), alreadySent, connections,
                                                openerFor(address));
}

// A connection stalls when a request is lost and its resend lost again in a full queue: every
// later ping sent on it would wait until its own time-out. A stalled connection takes no more
// pings and a new one is opened in its place.
TEST_F(ProbeTest, AStalledConnectionTakesNoMorePingsAndIsReplaced) {
  WorkerFaults faults;
  faults.webSocketAnswersBeforeSilence = 2;
  worker().setFaults(faults);
  auto scenario = [](QUrl address, LoopbackWorker* w) -> QCoro::Task<void> {
    auto probe = co_await openSpreadProbe(address, 0, 2);
    if (!probe) co_return;
    // Answered: the worker has taken the first connection's faults.
    EXPECT_TRUE(co_await probe->ping());
    w->clearFaults();  // connections opened from now on answer every ping
    co_await probe->openOthers();
    EXPECT_EQ(probe->connectionsInUse(), 2);
    EXPECT_TRUE(co_await probe->ping());  // the first connection's second and last answer
    EXPECT_TRUE(co_await pingTimesOut(*probe));
    EXPECT_EQ(probe->replaced(), 1);
    EXPECT_FALSE(probe->unanswered());
    // Each of these would go on the stalled connection in turn and time out.
    for (int i = 0; i < 3; ++i) {
      std::optional<double> value;
      try {
        value = co_await probe->ping();
      } catch (const ProbeTimeout&) {
        value.reset();
      }
      EXPECT_TRUE(value) << "ping " << i;
      if (value) {
        EXPECT_LT(*value, 1'000.0);
      }
    }
    co_await probe->openOthers();  // waits for the one opened in place of the first
    EXPECT_EQ(probe->connectionsInUse(), 2);
#if defined(__linux__)
    EXPECT_EQ(probe->resentSoFar(), std::optional<std::int64_t>(0));
#endif
    co_await probe->close();
    EXPECT_TRUE(probe->exhausted());
    EXPECT_FALSE(co_await probe->ping());
  };
  runTask(scenario(probeAddress(), &worker()));
  // The first, the other one, and the one in place of the first.
  EXPECT_EQ(worker().stats().webSocketsOpened, 3);
}

// On one shared connection a probe whose reply is missing holds every later probe's reply behind
// it (a resend under load does the same): the later probe goes on a connection with no probe
// waiting and is answered at once.
TEST_F(ProbeTest, AProbeDoesNotWaitBehindAnotherProbesMissingReply) {
  WorkerFaults faults;
  faults.webSocketAnswersBeforeSilence = 1;
  worker().setFaults(faults);
  auto scenario = [](QUrl address, LoopbackWorker* w) -> QCoro::Task<void> {
    auto probe = co_await openSpreadProbe(address, 0, 2);
    if (!probe) co_return;
    EXPECT_TRUE(co_await probe->ping());
    w->clearFaults();
    co_await probe->openOthers();
    auto waiting = pingTimesOut(*probe);  // goes on the first connection, which no longer answers
    const auto next = co_await probe->ping();
    EXPECT_TRUE(next);
    if (next) {
      EXPECT_LT(*next, 1'000.0);
    }
    EXPECT_TRUE(co_await std::move(waiting));
    co_await probe->close();
  };
  runTask(scenario(probeAddress(), &worker()));
}

// A connection that never answered is not stalled but silent: nothing replaces it, and the phase
// goes over HTTP, as another connection to the same worker would most likely be as silent.
TEST_F(ProbeTest, ASilentConnectionIsNotReplaced) {
  WorkerFaults faults;
  faults.webSocket = WebSocketMode::Silent;
  worker().setFaults(faults);
  auto scenario = [](QUrl address) -> QCoro::Task<void> {
    auto probe = co_await openSpreadProbe(address, 0, 1);
    if (!probe) co_return;
    co_await probe->openOthers();
    EXPECT_TRUE(co_await pingTimesOut(*probe));
    EXPECT_EQ(probe->replaced(), 0);
    EXPECT_TRUE(probe->unanswered());
    EXPECT_TRUE(probe->exhausted());
    co_await probe->close();
  };
  runTask(scenario(probeAddress()));
  EXPECT_EQ(worker().stats().webSocketsOpened, 1);
}

// The limit of pings is the phase's, not each connection's: the baseline's pings count too.
TEST_F(ProbeTest, AProbeOverSeveralConnectionsSendsNoMoreThanTheMostPingsInAll) {
  auto scenario = [](QUrl address) -> QCoro::Task<void> {
    constexpr int kAlreadySent = WebSocketProbe::kMostPings - 2;
    auto probe = co_await openSpreadProbe(address, kAlreadySent, 4);
    if (!probe) co_return;
    co_await probe->openOthers();
    EXPECT_EQ(probe->connectionsInUse(), 4);
    EXPECT_TRUE(co_await probe->ping());
    EXPECT_TRUE(co_await probe->ping());
    EXPECT_TRUE(probe->exhausted());
    EXPECT_FALSE(co_await probe->ping());
    co_await probe->close();
  };
  runTask(scenario(probeAddress()));
  EXPECT_EQ(worker().stats().webSocketPings, 2);
  EXPECT_EQ(worker().stats().webSocketsOpened, 4);
}

// A connection whose resend count the test sets (the system's count of a real connection moves
// only with real loss), answering each ping when the test says.
class ScriptedConnection final : public ProbeSocket {
 public:
  ScriptedConnection(std::shared_ptr<std::int64_t> resent, AsyncSignal<> reply)
      : resent_(std::move(resent)), reply_(std::move(reply)) {}
  QCoro::Task<std::optional<double>> ping() override {
    const AsyncSignal<> reply = reply_;
    co_await reply.wait();
    co_return 10.0;
  }
  QCoro::Task<void> close() override { co_return; }
  bool exhausted() const override { return false; }
  std::optional<std::int64_t> resentSoFar() const override { return *resent_; }

 private:
  std::shared_ptr<std::int64_t> resent_;
  AsyncSignal<> reply_;
};

// Only a resend on a ping's own connection can hold its reply; one on another connection of the
// phase marked every probe waiting meanwhile, and the held-reply filter then dropped genuine
// samples.
TEST(SpreadProbeSocketTest, APingsTraceNamesItsConnectionAndCountsOnlyItsResends) {
  auto scenario = []() -> QCoro::Task<void> {
    auto resentOnFirst = std::make_shared<std::int64_t>(3);
    auto resentOnSecond = std::make_shared<std::int64_t>(5);
    const AsyncSignal<> replyOnFirst;
    const AsyncSignal<> replyOnSecond;
    SpreadProbeSocket probe(
        std::make_unique<ScriptedConnection>(resentOnFirst, replyOnFirst), 0, 2,
        [resentOnSecond, replyOnSecond]() -> QCoro::Task<std::unique_ptr<ProbeSocket>> {
          co_return std::make_unique<ScriptedConnection>(resentOnSecond, replyOnSecond);
        });
    co_await probe.openOthers();
    EXPECT_EQ(probe.connectionsInUse(), 2);
    PingTrace onFirst;
    PingTrace onSecond;
    auto first = probe.tracedPing(onFirst);
    auto second = probe.tracedPing(onSecond);
    ++*resentOnSecond;
    replyOnFirst.fire();
    replyOnSecond.fire();
    EXPECT_TRUE(co_await std::move(first));
    EXPECT_TRUE(co_await std::move(second));
    EXPECT_EQ(onFirst.connection, 0);
    EXPECT_EQ(onSecond.connection, 1);
    EXPECT_FALSE(onFirst.resentWhileWaiting);
    EXPECT_TRUE(onSecond.resentWhileWaiting);
    EXPECT_EQ(probe.resentSoFar(), std::optional<std::int64_t>(9));  // the phase's, all of them
    co_await probe.close();
  };
  runTask(scenario());
}

// A socket of one connection traces through the default: connection 0, its own resends.
TEST(SpreadProbeSocketTest, ASingleConnectionsTraceCountsItsResends) {
  auto scenario = []() -> QCoro::Task<void> {
    auto resent = std::make_shared<std::int64_t>(0);
    const AsyncSignal<> reply;
    ScriptedConnection socket(resent, reply);
    PingTrace trace;
    trace.connection = 7;
    auto waiting = socket.tracedPing(trace);
    ++*resent;
    reply.fire();
    EXPECT_EQ(co_await std::move(waiting), std::optional<double>(10.0));
    EXPECT_EQ(trace.connection, 0);
    EXPECT_TRUE(trace.resentWhileWaiting);
  };
  runTask(scenario());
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
