// Linux counterpart of WM_ENDSESSION: logout and the service manager end a process with SIGTERM
// (SIGHUP when its terminal goes). The handler only writes to a pipe; the UI thread reads it,
// reports the session end and leaves the event loop in order.
#include "host/platform/session_end_watcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace lanternwick {
namespace {

int signalPipe[2] = {-1, -1};
std::atomic<bool> watcherActive{false};

extern "C" void onTerminationSignal(int) {
  const int savedErrno = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
  errno = savedErrno;
}

class LinuxSessionEndWatcher final : public SessionEndWatcher {
 public:
  ~LinuxSessionEndWatcher() override {
    if (!started_) return;
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    notifier_.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
    watcherActive = false;
  }

  bool start(std::function<void()> onSessionEnding) override {
    onSessionEnding_ = std::move(onSessionEnding);
    if (started_) return true;
    // Signal handlers are process-wide: one watcher at a time.
    if (watcherActive.exchange(true)) return false;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      watcherActive = false;
      return false;
    }
    started_ = true;
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
      char bytes[16];
      while (::read(signalPipe[0], bytes, sizeof(bytes)) > 0) {
      }
      if (onSessionEnding_) onSessionEnding_();
      QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = &onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    return true;
  }

 private:
  bool started_ = false;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void()> onSessionEnding_;
};

}  // namespace

std::unique_ptr<SessionEndWatcher> createSessionEndWatcher() {
  return std::make_unique<LinuxSessionEndWatcher>();
}

}  // namespace lanternwick
