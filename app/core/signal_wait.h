#pragma once

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <coroutine>
#include <memory>

class QAbstractSocket;
class QProcess;
class QTimer;

namespace lanternwick {

// How a SignalWait ended.
enum class WaitOutcome {
  signalled,  // one of the signals it listened to was emitted
  timedOut,   // its time limit passed first
  objectGone  // an object it watched was destroyed first
};

// One wait, on the calling thread, for the first of: any of the signals it listens to, its time
// limit, or the destruction of an object it watches (objects of the calling thread). Awaited
// once, as a named local of the waiting coroutine:
// `SignalWait wait(limit); wait.wakeOn(...); co_await wait;`.
//
// The waiting coroutine is resumed from the event loop, never from inside the signal: the code
// after the wait may destroy the sender (a finished process, a closed socket) without pulling it
// out from under its own emission. A signal emitted after the listening started but before the
// coroutine suspended still counts. Destroying the wait (its coroutine frame) drops everything
// it had connected and anything it had queued. Copies share one wait: g++ 12 copies an awaiter
// given to co_await as an lvalue.
class SignalWait {
 public:
  // A negative limit waits without one.
  explicit SignalWait(std::chrono::milliseconds limit);

  // Ends the wait when `signal` of `sender` is emitted, whatever its arguments.
  template <typename Sender, typename Signal>
  SignalWait& wakeOn(Sender* sender, Signal signal) {
    std::weak_ptr<State> weak = state_;
    keep(QObject::connect(sender, signal, sender, [weak] {
      if (const auto state = weak.lock()) wake(*state, WaitOutcome::signalled);
    }));
    watch(sender);
    return *this;
  }

  // Ends the wait when `object` is destroyed.
  SignalWait& watch(QObject* object);

  bool await_ready() const noexcept;
  void await_suspend(std::coroutine_handle<> waiting);
  WaitOutcome await_resume() const noexcept;

 private:
  struct State;
  static void wake(State& state, WaitOutcome outcome);
  void keep(QMetaObject::Connection connection);

  std::shared_ptr<State> state_;
};

// Suspends for the duration on a timer of the calling thread's event loop; zero or less resumes at
// the event loop's next turn.
QCoro::Task<void> sleepFor(std::chrono::milliseconds duration);

// The process is running: at once when it already is, else once it started. False when it failed
// to start, was not starting, did not start within the limit, or was destroyed meanwhile.
QCoro::Task<bool> waitForStarted(QProcess& process, std::chrono::milliseconds limit);
// The process is not running any more: at once when it is not, else once it finished (or crashed).
// False when it still runs at the limit or was destroyed meanwhile.
QCoro::Task<bool> waitForFinished(QProcess& process, std::chrono::milliseconds limit);

// The socket is connected: at once when it already is, else once it connected. False when the
// connection failed, the socket was not connecting, the limit passed or the socket was destroyed.
QCoro::Task<bool> waitForConnected(QAbstractSocket& socket, std::chrono::milliseconds limit);
// The socket has bytes to read: at once when it has, else once more arrived. False when the
// connection ended or failed first, the limit passed or the socket was destroyed.
QCoro::Task<bool> waitForReadyRead(QAbstractSocket& socket, std::chrono::milliseconds limit);
// Everything written to the socket has been handed to the system: at once when nothing is
// pending. False when the connection ended or failed first, the limit passed or the socket was
// destroyed.
QCoro::Task<bool> waitForBytesWritten(QAbstractSocket& socket, std::chrono::milliseconds limit);

}  // namespace lanternwick
