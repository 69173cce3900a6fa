/*
 * Turns command-line options into a running backend: checked values build the update offer and the
 * server object, which then listens, takes its queued commands and runs under Qt's event loop.
 * Exit code 2 marks a rejected option value, and 1 a failure to listen or to create the signal
 * socket pair. The address is printed only after listening and queueing have succeeded, so a
 * script that reads a line knows that startup got that far. Signals reach the event loop through a
 * socket pair shared by the handler and a notifier.
 */
#include "tools/dev_backend/dev_backend.h"

#include "lanternwick/build_settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

// The handler writes to end 0 and the notifier watches end 1. Both stay -1 until socketpair()
// fills them, which must happen before the handlers are installed.
int backendSignalPipe[2] = {-1, -1};

// Only write() is safe inside a signal handler; the main loop sees the byte and quits.
void forwardBackendSignal(int) {
  // The value is irrelevant, since the byte's arrival alone wakes the notifier.
  const char byte = 1;
  (void)!::write(backendSignalPipe[0], &byte, 1);
}

}  // namespace

// lanternwick_dev_backend: answers the backend paths of the application on a loopback address
// until interrupted. The first line on standard output names the base address, so scripts that
// pass --port 0 can read the port back.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("lanternwick_dev_backend"));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("The development stand-in for the maker's web backend (loopback only)."));
  parser.addHelpOption();
  const QCommandLineOption portOption(QStringLiteral("port"),
                                      QStringLiteral("Port to listen on (0: any free port)."),
                                      QStringLiteral("port"), QStringLiteral("8788"));
  const QCommandLineOption keyOption(
      QStringLiteral("app-key"),
      QStringLiteral("Application key to accept (default: the build's)."), QStringLiteral("key"),
      QString::fromLatin1(lanternwick::build_settings::kAppKey));
  const QCommandLineOption samplesOption(
      QStringLiteral("minimum-samples"),
      QStringLiteral("Results a city needs before its averages show (default 1)."),
      QStringLiteral("n"), QStringLiteral("1"));
  const QCommandLineOption commandOption(
      QStringLiteral("queue-command"),
      QStringLiteral("Queue a desktop command (check_now, start_path_run, stop_path_run) for the "
                     "program to fetch; may be given more than once."),
      QStringLiteral("kind"));
  const QCommandLineOption updateOption(
      QStringLiteral("offer-update"),
      QStringLiteral("Announce this version (three numbers, e.g. 9.0.0) in the update manifest; "
                     "by default the manifest names this build's own version."),
      QStringLiteral("version"));
  parser.addOption(commandOption);
  parser.addOption(updateOption);
  parser.addOption(portOption);
  parser.addOption(keyOption);
  parser.addOption(samplesOption);
  // Exits the process itself on --help or an unknown option, so the code below sees only parsed
  // options.
  parser.process(app);

  bool portOk = false;
  const uint port = parser.value(portOption).toUInt(&portOk);
  bool samplesOk = false;
  const int samples = parser.value(samplesOption).toInt(&samplesOk);
  // The upper bound keeps the later quint16 cast lossless: 65536 would wrap to 0 and pick any free
  // port. A negative port already fails in toUInt.
  if (!portOk || port > 65535 || !samplesOk || samples < 1) {
    std::fprintf(stderr, "lanternwick_dev_backend: invalid --port or --minimum-samples\n");
    return 2;
  }

  lanternwick::dev_readings::UpdateOffer offer;
  offer.version = lanternwick::build_settings::kVersion;
  offer.buildNumber = lanternwick::build_settings::kBuildNumber;
  offer.downloadsOrigin = lanternwick::build_settings::kDownloadsOrigin;
  // Only the version is replaced; the build number and downloads origin stay this build's. The
  // anchored pattern takes 9.0.0 but refuses 9.0 and 9.0.0-beta.
  if (parser.isSet(updateOption)) {
    static const QRegularExpression version(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+$"));
    const QString offered = parser.value(updateOption);
    if (!version.match(offered).hasMatch()) {
      std::fprintf(stderr, "lanternwick_dev_backend: --offer-update needs a version like 9.0.0\n");
      return 2;
    }
    offer.version = offered.toStdString();
  }

  lanternwick::DevBackend backend(parser.value(keyOption).toStdString(), samples);
  backend.setUpdateOffer(offer);
  if (!backend.listen(quint16(port))) {
    std::fprintf(stderr, "lanternwick_dev_backend: %s\n", qPrintable(backend.errorString()));
    return 1;
  }
  // An unknown kind ends the run here, after the port is bound but before the address is printed.
  for (const QString& kind : parser.values(commandOption)) {
    if (kind != QStringLiteral("check_now") && kind != QStringLiteral("start_path_run") &&
        kind != QStringLiteral("stop_path_run")) {
      std::fprintf(stderr, "lanternwick_dev_backend: unknown command kind %s\n", qPrintable(kind));
      return 2;
    }
    backend.queueCommand(kind.toStdString());
  }
  std::printf("%s\n", backend.baseUrl().c_str());
  // Standard output is block-buffered when piped, so without the flush a waiting script would not
  // see the address while the event loop runs.
  std::fflush(stdout);

  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, backendSignalPipe) != 0) return 1;
  QSocketNotifier notifier(backendSignalPipe[1], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
  std::signal(SIGINT, forwardBackendSignal);
  std::signal(SIGTERM, forwardBackendSignal);
  return app.exec();
}
