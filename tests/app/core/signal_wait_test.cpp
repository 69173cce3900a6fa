/*
 * Checks the coroutine waits of the event loop: a sleep, the general SignalWait, and the process
 * and socket helpers, which answer with a bool. A SignalWait is first told what to wake on and
 * then awaited, and it ends at a signal, at its time limit or when the sender is destroyed.
 * Ordinary test code drives each coroutine through test::runTask. Limits are a few milliseconds
 * where the limit itself should end the wait, and many seconds where something else should.
 */
#include "app/core/signal_wait.h"

#include "tests/support/run_task.h"

#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

TEST(SignalWaitTest, ASleepResumesOnlyFromTheEventLoop) {
  bool resumed = false;
  // The flag is passed as an argument because arguments are copied into the coroutine frame.
  // Captures would stay in the lambda object, which would then have to outlive the suspended
  // coroutine.
  auto sleeper = [](bool* flag) -> QCoro::Task<void> {
    co_await sleepFor(0ms);
    *flag = true;
  };
  // A QCoro task starts running when it is called, so the body has already reached its co_await
  // when the flag is checked.
  auto task = sleeper(&resumed);
  EXPECT_FALSE(resumed) << "even a zero sleep waits for the next turn of the event loop";
  test::runTask(std::move(task));
  EXPECT_TRUE(resumed);
  test::runTask(sleepFor(5ms));
}

TEST(SignalWaitTest, EndsAtTheFirstOfSignalLimitOrDestruction) {
  struct Case {
    const char* name;
    bool emit;
    bool destroy;
    std::chrono::milliseconds limit;
    WaitOutcome expected;
  };
  for (const Case& c : {Case{"emitted", true, false, 60s, WaitOutcome::signalled},
                        Case{"nothing happens", false, false, 20ms, WaitOutcome::timedOut},
                        Case{"sender destroyed", false, true, 60s, WaitOutcome::objectGone}}) {
    // Held by pointer so that the trigger can destroy it in the middle of the wait.
    auto sender = std::make_unique<QTimer>();
    sender->setSingleShot(true);
    QTimer trigger;
    trigger.setSingleShot(true);
    QObject::connect(&trigger, &QTimer::timeout, [&] {
      if (c.emit) sender->start(0);
      if (c.destroy) sender.reset();
    });
    // The trigger fires only from the event loop, and by then the coroutine has called wakeOn and
    // suspended. The sender is destroyed in the trigger's slot, not during an emission of its own.
    trigger.start(0);
    auto waiting = [](QTimer* s, std::chrono::milliseconds limit) -> QCoro::Task<WaitOutcome> {
      SignalWait wait(limit);
      wait.wakeOn(s, &QTimer::timeout);
      co_return co_await wait;
    };
    EXPECT_EQ(test::runTask(waiting(sender.get(), c.limit)), c.expected) << c.name;
  }
}

// The code after a wait may destroy the sender: it runs only once the emission is over, after
// every other slot of the signal.
TEST(SignalWaitTest, ResumesAfterTheEmissionEnded) {
  auto sender = std::make_unique<QTimer>();
  sender->setSingleShot(true);
  bool laterSlotRan = false;
  auto waiting = [](std::unique_ptr<QTimer>* s, bool* later) -> QCoro::Task<bool> {
    SignalWait wait(5s);
    wait.wakeOn(s->get(), &QTimer::timeout);
    // Direct slots run in the order they were connected, so this one comes after the wait's own.
    // Had the coroutine resumed inside the emission, it would still read false here.
    QObject::connect(s->get(), &QTimer::timeout, s->get(), [later] { *later = true; });
    (*s)->start(0);
    co_await wait;
    const bool sawLater = *later;
    s->reset();
    co_return sawLater;
  };
  EXPECT_TRUE(test::runTask(waiting(&sender, &laterSlotRan)));
  EXPECT_EQ(sender, nullptr);
}

TEST(SignalWaitTest, ASignalBeforeTheSuspensionCounts) {
  QObject sender;
  auto waiting = [](QObject* s) -> QCoro::Task<WaitOutcome> {
    SignalWait wait(5s);
    wait.wakeOn(s, &QObject::objectNameChanged);
    s->setObjectName(QStringLiteral("named"));  // emits at once, inside this call
    // The name changes only once, so the wait must remember a signal that came after wakeOn but
    // before co_await. Otherwise it would run to its 5s limit and give timedOut.
    co_return co_await wait;
  };
  EXPECT_EQ(test::runTask(waiting(&sender)), WaitOutcome::signalled);
}

QString shell() {
  return QStringLiteral("/bin/sh");
}

TEST(SignalWaitTest, AProcessStartsAndFinishes) {
  QProcess process;
  process.start(shell(), {QStringLiteral("-c"), QStringLiteral("exit 3")});
  EXPECT_TRUE(test::runTask(waitForStarted(process, 10s)));
  EXPECT_TRUE(test::runTask(waitForFinished(process, 10s)));
  // A non-zero exit still counts as finishing; the wait tells only that the process ended.
  EXPECT_EQ(process.exitCode(), 3);
  // Both answer at once for a process that has ended.
  EXPECT_TRUE(waitForFinished(process, 0ms).isReady());
  EXPECT_TRUE(test::runTask(waitForFinished(process, 0ms)));
  // The start is long past, so this is false although the process did run: the answer is about a
  // process that is running now.
  EXPECT_FALSE(test::runTask(waitForStarted(process, 10s)));
}

TEST(SignalWaitTest, AProgramThatIsNotThereNeverStarts) {
  QProcess process;
  process.start(QStringLiteral("/nonexistent/lanternwick-no-such-program"), {});
  EXPECT_FALSE(test::runTask(waitForStarted(process, 10s)));
  EXPECT_EQ(process.state(), QProcess::NotRunning);
}

TEST(SignalWaitTest, AProcessStillRunningAtTheLimitIsNotFinished) {
  QProcess process;
  process.start(shell(), {QStringLiteral("-c"), QStringLiteral("sleep 30")});
  ASSERT_TRUE(test::runTask(waitForStarted(process, 10s)));
  // The limit ends only the wait. The process itself is left running, as the state shows.
  EXPECT_FALSE(test::runTask(waitForFinished(process, 20ms)));
  EXPECT_EQ(process.state(), QProcess::Running);
  // A killed process counts as finished too, and ending it here means the QProcess is not
  // destroyed with its program still running.
  process.kill();
  EXPECT_TRUE(test::runTask(waitForFinished(process, 10s)));
}

TEST(SignalWaitTest, AProcessDestroyedWhileAwaitedEndsTheWait) {
  auto process = std::make_unique<QProcess>();
  process->start(shell(), {QStringLiteral("-c"), QStringLiteral("sleep 30")});
  ASSERT_TRUE(test::runTask(waitForStarted(*process, 10s)));
  QTimer::singleShot(10ms, [&process] {
    process->kill();
    // This is QProcess's own blocking member, not the coroutine helper of the same name. The
    // program has therefore ended before the object goes, yet the expected answer is false because
    // the awaited object no longer exists.
    process->waitForFinished(10'000);
    process.reset();
  });
  EXPECT_FALSE(test::runTask(waitForFinished(*process, 60s)));
}

// A listening server on loopback and a client socket connected to it.
struct LoopbackPair {
  QTcpServer server;
  // Held by pointer so that a test can destroy the client while it is awaited.
  std::unique_ptr<QTcpSocket> client = std::make_unique<QTcpSocket>();
  // The server's end of the connection, null until connect() succeeds. The server owns it, so it
  // must not be used after the server is gone.
  QTcpSocket* peer = nullptr;

  // Returns true only when both ends exist. The port is chosen by the system during listen(), so
  // it can be read only afterwards.
  bool connect() {
    if (!server.listen(QHostAddress::LocalHost)) return false;
    client->connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!test::runTask(waitForConnected(*client, 10s))) return false;
    // The client can be connected before the server has noticed the connection. Each short sleep
    // runs the event loop so the server can accept it, and after 1000 tries the null peer makes
    // connect() fail.
    for (int i = 0; i < 1000 && !server.hasPendingConnections(); ++i) {
      test::runTask(sleepFor(1ms));
    }
    peer = server.nextPendingConnection();
    return peer != nullptr;
  }
};

TEST(SignalWaitTest, ASocketConnectsOrIsRefused) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.connect());
  // Connected already: at once.
  EXPECT_TRUE(waitForConnected(*pair.client, 0ms).isReady());
  // Read before close(), because a server that is not listening reports port 0.
  const quint16 closedPort = pair.server.serverPort();
  pair.server.close();
  QTcpSocket refused;
  refused.connectToHost(QHostAddress::LocalHost, closedPort);
  EXPECT_FALSE(test::runTask(waitForConnected(refused, 10s)));
  // Not connecting at all.
  QTcpSocket idle;
  EXPECT_FALSE(test::runTask(waitForConnected(idle, 10s)));
}

TEST(SignalWaitTest, ReadyReadEndsAtDataLimitCloseOrDestruction) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.connect());
  EXPECT_FALSE(test::runTask(waitForReadyRead(*pair.client, 20ms))) << "nothing was sent";
  pair.peer->write("hello");
  EXPECT_TRUE(test::runTask(waitForReadyRead(*pair.client, 10s)));
  // Emptying the buffer matters for the next step: with no data left, only the close can end that
  // wait.
  EXPECT_EQ(pair.client->readAll(), QByteArray("hello"));
  QTimer::singleShot(10ms, [&pair] { pair.peer->close(); });
  EXPECT_FALSE(test::runTask(waitForReadyRead(*pair.client, 60s))) << "the peer closed";

  LoopbackPair second;
  ASSERT_TRUE(second.connect());
  // The reference passed below is taken before the timer fires and dangles afterwards, so the
  // helper must not touch the socket once it is destroyed.
  QTimer::singleShot(10ms, [&second] { second.client.reset(); });
  EXPECT_FALSE(test::runTask(waitForReadyRead(*second.client, 60s))) << "the socket went";
}

TEST(SignalWaitTest, BytesWrittenEndsOnceEverythingIsHandedOver) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.connect());
  EXPECT_TRUE(waitForBytesWritten(*pair.client, 0ms).isReady()) << "nothing pending";
  const QByteArray block(256 * 1024, 'x');
  pair.client->write(block);
  EXPECT_TRUE(test::runTask(waitForBytesWritten(*pair.client, 10s)));
  // True means that Qt's own buffer is empty and the system has the bytes, not that the peer has
  // read them.
  EXPECT_EQ(pair.client->bytesToWrite(), 0);
  qint64 received = 0;
  // TCP keeps no message borders, so the 262144 bytes may come in several pieces. A failed wait
  // ends the loop early, and the size check then reports the shortfall.
  while (received < block.size() && test::runTask(waitForReadyRead(*pair.peer, 10s))) {
    received += pair.peer->readAll().size();
  }
  EXPECT_EQ(received, block.size());
}

}  // namespace
}  // namespace lanternwick
