// One run of the upload limiter on the shaped bed, inside the client's namespace: the real
// UploadShaper (1 s timer) and UdpDnsProbe over TcTrafficPort. Writes one CSV line per second:
// second, round trip (a probe of its own), this machine's sent rate, the limit in force.
#include "app/core/async_signal.h"
#include "app/core/background_work.h"
#include "app/features/traffic_control/udp_dns_probe.h"
#include "app/features/traffic_control/upload_shaper.h"
#include "tools/upload_limiter_bed/tc_traffic_port.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace lanternwick;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addOption(
      {QStringLiteral("dev"), QStringLiteral("egress device"), QStringLiteral("name")});
  parser.addOption({QStringLiteral("probe"), QStringLiteral("echo address"), QStringLiteral("ip")});
  parser.addOption({QStringLiteral("port"), QStringLiteral("echo port"), QStringLiteral("port"),
                    QStringLiteral("53")});
  parser.addOption({QStringLiteral("other-port"),
                    QStringLiteral("echo port the limiter does not exempt"), QStringLiteral("port"),
                    QStringLiteral("5353")});
  parser.addOption(
      {QStringLiteral("capacity-mbps"), QStringLiteral("measured upload"), QStringLiteral("mbps")});
  parser.addOption({QStringLiteral("seconds"), QStringLiteral("run length"), QStringLiteral("s"),
                    QStringLiteral("90")});
  parser.addOption({QStringLiteral("csv"), QStringLiteral("output"), QStringLiteral("file")});
  parser.addOption({QStringLiteral("shaper"), QStringLiteral("on or off"), QStringLiteral("mode"),
                    QStringLiteral("on")});
  parser.process(app);

  const std::string dev = parser.value(QStringLiteral("dev")).toStdString();
  const QHostAddress probeAddress(parser.value(QStringLiteral("probe")));
  // toInt() gives 0 for text that is not a number, and a missing option without a default reads as
  // empty text.
  const auto probePort = static_cast<std::uint16_t>(parser.value(QStringLiteral("port")).toInt());
  const auto otherPort =
      static_cast<std::uint16_t>(parser.value(QStringLiteral("other-port")).toInt());
  // Megabits become bits per second, so 20 on the command line is 20,000,000 here.
  const double capacity = parser.value(QStringLiteral("capacity-mbps")).toDouble() * 1e6;
  const int seconds = parser.value(QStringLiteral("seconds")).toInt();
  // Only the exact word "on" starts the shaper; with another value the sampling and the CSV still
  // run.
  const bool shaped = parser.value(QStringLiteral("shaper")) == QStringLiteral("on");

  TcTrafficPort port(dev);
  // The shaper and the log each get a probe object of their own, though both aim at the same
  // address and port.
  UdpDnsProbe shaperProbe(probeAddress, probePort);
  UdpDnsProbe logProbe(probeAddress, probePort);
  UdpDnsProbe otherProbe(probeAddress, otherPort);
  const auto folder = std::filesystem::temp_directory_path() / "lanternwick-upload-limiter-bed";
  // An existing folder is accepted. Its name is fixed, so successive runs use the same settings
  // file.
  std::filesystem::create_directories(folder);
  UploadShaper::Dependencies deps;
  // The shaper gets plain pointers to objects on this stack. They are declared before it, so they
  // are destroyed after it.
  deps.helper = &port;
  deps.probe = &shaperProbe;
  deps.capacity = [capacity] { return std::optional<double>(capacity); };
  deps.settingsFile = folder / "upload-limit.json";
  deps.ownExecutable = "lanternwick.exe";  // the application's name, whose probe is exempt
  UploadShaper shaper(deps);

  std::ofstream csv(parser.value(QStringLiteral("csv")).toStdString());
  csv << "second,rtt_ms,machine_mbps,cross_mbps,limit_mbps,other_rtt_ms\n";
  int second = 0;
  QTimer sampler;
  sampler.setInterval(1000);
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    // Sample first: lastSecondBytes() returns the newest entry, which would otherwise be the
    // previous second's.
    port.sample();
    // Bytes to megabits: 2,500,000 bytes in the last second give 20.
    const double machine = port.lastSecondBytes() * 8.0 / 1e6;
    const auto limit = shaper.limitBps();
    // The number is taken at the tick and passed by value, since the row is written only once both
    // probes have ended, when second may have moved on.
    const int now = second++;
    // Two probes at once: one exempt like the program's own, one waiting with the limited traffic.
    startDetached([](UdpDnsProbe& probe, UdpDnsProbe& other, std::ofstream& out, int at, double up,
                     std::optional<double> lim) -> QCoro::Task<void> {
      auto exempt = probe.measure();
      auto limited = other.measure();
      const auto rtt = co_await std::move(exempt);
      const auto otherRtt = co_await std::move(limited);
      // A probe without a result is logged as 2000 ms and an absent limit as 0; the cross_mbps
      // column is a constant 0.
      out << at << "," << rtt.value_or(2000) << "," << up << ",0," << (lim ? *lim / 1e6 : 0.0)
          << "," << otherRtt.value_or(2000) << "\n";
      out.flush();
    }(logProbe, otherProbe, csv, now, machine, limit));
    // With 90 seconds, this first holds at the 91st tick, whose row is numbered 90.
    if (second > seconds) {
      startDetached([](UploadShaper& s) -> QCoro::Task<void> {
        // quit() comes last because stop() and flush() are awaited and need the event loop to
        // resume them.
        co_await s.stop(false, false);
        co_await s.flush();
        QCoreApplication::quit();
      }(shaper));
    }
  });
  sampler.start();
  if (shaped) startDetached(shaper.start(false));
  const int rc = app.exec();
  // A shaper error is only printed; the exit code is the event loop's.
  std::fprintf(stderr, "shaper error: %s\n", shaper.error().value_or("none").c_str());
  return rc;
}
