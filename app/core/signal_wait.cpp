/*
 * Suspends a coroutine until a Qt signal arrives, a time limit passes or a watched object dies.
 * The connected lambdas hold the shared state weakly and report to wake(), which records the first
 * event and queues the resume on the thread's event loop, so that loop must be running. The
 * waitFor functions answer from the object's present state when they can. Otherwise they suspend
 * and afterwards read the state again through a QPointer, because a wake-up alone does not say
 * whether the hoped-for change happened.
 */
#include "app/core/signal_wait.h"

#include <QAbstractSocket>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace lanternwick {

struct SignalWait::State {
  // The limit, and the context of the queued resume: a resume still queued when the wait ends
  // goes with it.
  QTimer timer;
  // Null until the coroutine suspends; wake() uses that to tell whether there is anything to
  // resume yet.
  std::coroutine_handle<> waiting;
  bool woken = false;
  WaitOutcome outcome = WaitOutcome::timedOut;
  std::vector<QMetaObject::Connection> connections;

  // Without this, a long-lived sender would collect one dead connection for each wait made on it.
  ~State() {
    // Senders that are gone took their connections with them; disconnecting those does nothing.
    for (const auto& connection : connections) QObject::disconnect(connection);
  }
};

SignalWait::SignalWait(std::chrono::milliseconds limit) : state_(std::make_shared<State>()) {
  if (limit.count() < 0) return;
  state_->timer.setSingleShot(true);
  // Weak, because the timer belongs to the state: a strong pointer in its connection would be a
  // cycle that keeps the state alive for good.
  std::weak_ptr<State> weak = state_;
  QObject::connect(&state_->timer, &QTimer::timeout, &state_->timer, [weak] {
    if (const auto state = weak.lock()) wake(*state, WaitOutcome::timedOut);
  });
  state_->timer.start(limit);
}

void SignalWait::keep(QMetaObject::Connection connection) {
  state_->connections.push_back(std::move(connection));
}

// wakeOn() calls this for each signal, so one sender may be watched several times; the repeated
// calls find the wait already woken and do nothing.
SignalWait& SignalWait::watch(QObject* object) {
  std::weak_ptr<State> weak = state_;
  // No context object: the object's own destruction is what is listened for.
  keep(QObject::connect(object, &QObject::destroyed, [weak] {
    if (const auto state = weak.lock()) wake(*state, WaitOutcome::objectGone);
  }));
  return *this;
}

// The first event wins: when a process reports an error and then finishes, the second call returns
// at once and a single resume is queued.
void SignalWait::wake(State& state, WaitOutcome outcome) {
  if (state.woken) return;
  state.woken = true;
  state.outcome = outcome;
  state.timer.stop();
  if (!state.waiting) return;  // before the coroutine suspended: it does not suspend at all
  const std::coroutine_handle<> waiting = state.waiting;
  QMetaObject::invokeMethod(
      &state.timer, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
}

bool SignalWait::await_ready() const noexcept {
  return state_->woken;
}

void SignalWait::await_suspend(std::coroutine_handle<> waiting) {
  state_->waiting = waiting;
  // A wake() that ran before the handle was stored queued nothing, so the resume is queued here;
  // otherwise the coroutine would stay suspended.
  if (state_->woken) {
    QMetaObject::invokeMethod(
        &state_->timer, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
  }
}

WaitOutcome SignalWait::await_resume() const noexcept {
  return state_->outcome;
}

QCoro::Task<void> sleepFor(std::chrono::milliseconds duration) {
  // Raised to zero because a negative limit means no limit, and with no signal to listen to the
  // sleep would never end.
  SignalWait wait(std::max(duration, std::chrono::milliseconds(0)));
  co_await wait;
}

QCoro::Task<bool> waitForStarted(QProcess& process, std::chrono::milliseconds limit) {
  if (process.state() != QProcess::Starting) co_return process.state() == QProcess::Running;
  const QPointer<QProcess> alive(&process);
  SignalWait wait(limit);
  wait.wakeOn(&process, &QProcess::started).wakeOn(&process, &QProcess::errorOccurred);
  co_await wait;
  co_return alive && alive->state() == QProcess::Running;
}

QCoro::Task<bool> waitForFinished(QProcess& process, std::chrono::milliseconds limit) {
  if (process.state() == QProcess::NotRunning) co_return true;
  const QPointer<QProcess> alive(&process);
  SignalWait wait(limit);
  // A process that fails to start emits errorOccurred but not finished, so both are needed.
  wait.wakeOn(&process, &QProcess::finished).wakeOn(&process, &QProcess::errorOccurred);
  co_await wait;
  co_return alive && alive->state() == QProcess::NotRunning;
}

QCoro::Task<bool> waitForConnected(QAbstractSocket& socket, std::chrono::milliseconds limit) {
  const auto state = socket.state();
  // In any other state no connection attempt is under way, so the answer is given without using up
  // the limit.
  if (state != QAbstractSocket::HostLookupState && state != QAbstractSocket::ConnectingState) {
    co_return state == QAbstractSocket::ConnectedState;
  }
  const QPointer<QAbstractSocket> alive(&socket);
  SignalWait wait(limit);
  wait.wakeOn(&socket, &QAbstractSocket::connected)
      .wakeOn(&socket, &QAbstractSocket::errorOccurred)
      .wakeOn(&socket, &QAbstractSocket::disconnected);
  co_await wait;
  co_return alive && alive->state() == QAbstractSocket::ConnectedState;
}

QCoro::Task<bool> waitForReadyRead(QAbstractSocket& socket, std::chrono::milliseconds limit) {
  // Tested before the connection state, so bytes still buffered from a peer that has closed count
  // as readable.
  if (socket.bytesAvailable() > 0) co_return true;
  if (socket.state() != QAbstractSocket::ConnectedState) co_return false;
  const QPointer<QAbstractSocket> alive(&socket);
  SignalWait wait(limit);
  wait.wakeOn(&socket, &QIODevice::readyRead)
      .wakeOn(&socket, &QAbstractSocket::errorOccurred)
      .wakeOn(&socket, &QAbstractSocket::disconnected);
  co_await wait;
  co_return alive && alive->bytesAvailable() > 0;
}

QCoro::Task<bool> waitForBytesWritten(QAbstractSocket& socket, std::chrono::milliseconds limit) {
  const QPointer<QAbstractSocket> alive(&socket);
  // One deadline covers the whole loop: with a limit of 500 ms, a first part that takes 200 ms
  // leaves 300 ms for the rest.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Each bytesWritten reports a part; the wait goes on until nothing is left.
  while (alive && alive->bytesToWrite() > 0) {
    if (alive->state() != QAbstractSocket::ConnectedState) co_return false;
    auto remaining = std::chrono::milliseconds(-1);
    if (limit.count() >= 0) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of counting as expired.
      remaining =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Must come before the wait is built: a negative remainder would be taken as no limit.
      if (remaining.count() <= 0) co_return false;
    }
    SignalWait wait(remaining);
    wait.wakeOn(alive.data(), &QIODevice::bytesWritten)
        .wakeOn(alive.data(), &QAbstractSocket::errorOccurred)
        .wakeOn(alive.data(), &QAbstractSocket::disconnected);
    // An error or a disconnect also counts as signalled; the next pass then decides by the bytes
    // left and the socket's state.
    if (co_await wait != WaitOutcome::signalled) co_return false;
  }
  co_return alive != nullptr;
}

}  // namespace lanternwick
