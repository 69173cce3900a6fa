#include "tools/dev_worker/loopback_worker.h"
#include "tools/dev_worker/worker_command_line.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

int signalPipe[2] = {-1, -1};

// Only write() is safe inside a signal handler; the main loop sees the byte and quits.
void forwardSignal(int) {
  const char byte = 1;
  (void)!::write(signalPipe[0], &byte, 1);
}

}  // namespace

// lanternwick_dev_worker: serves the speed-test worker protocol on a loopback address until
// interrupted. The first line on standard output names the base address, so scripts that pass
// --port 0 can read the port back.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("lanternwick_dev_worker"));

  const auto parsed = lanternwick::parseWorkerCommandLine(QCoreApplication::arguments());
  if (const auto* error = std::get_if<QString>(&parsed)) {
    std::fprintf(stderr, "lanternwick_dev_worker: %s\n\n%s", qPrintable(*error),
                 qPrintable(lanternwick::workerCommandLineHelp()));
    return 2;
  }
  const auto& commandLine = std::get<lanternwick::WorkerCommandLine>(parsed);
  if (commandLine.help) {
    std::fputs(qPrintable(lanternwick::workerCommandLineHelp()), stdout);
    return 0;
  }

  lanternwick::LoopbackWorker worker;
  worker.setGeo(commandLine.geo);
  worker.setFaults(commandLine.faults);
  if (!worker.start(commandLine.options)) {
    std::fprintf(stderr, "lanternwick_dev_worker: %s\n", qPrintable(worker.errorString()));
    return 1;
  }
  std::printf("lanternwick_dev_worker listening on %s\n", qPrintable(worker.baseUrl().toString()));
  std::fflush(stdout);

  // Interrupt and terminate stop the worker cleanly, closing every connection.
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, forwardSignal);
    std::signal(SIGTERM, forwardSignal);
  }
  const int code = QCoreApplication::exec();
  worker.stop();
  return code;
}
