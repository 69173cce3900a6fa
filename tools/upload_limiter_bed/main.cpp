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
  parser.addOption({QStringLiteral("dev"), QStringLiteral("egress device"), QStringLiteral("name")});
  parser.addOption({QStringLiteral("probe"), QStringLiteral("echo address"), QStringLiteral("ip")});
  parser.addOption({QStringLiteral("port"), QStringLiteral("echo port"), QStringLiteral("port"), QStringLiteral("5353")});
  parser.addOption({QStringLiteral("capacity-mbps"), QStringLiteral("measured upload"), QStringLiteral("mbps")});
  parser.addOption({QStringLiteral("seconds"), QStringLiteral("run length"), QStringLiteral("s"), QStringLiteral("90")});
  parser.addOption({QStringLiteral("csv"), QStringLiteral("output"), QStringLiteral("file")});
  parser.addOption({QStringLiteral("shaper"), QStringLiteral("on or off"), QStringLiteral("mode"), QStringLiteral("on")});
  parser.process(app);

  const std::string dev = parser.value(QStringLiteral("dev")).toStdString();
  const QHostAddress probeAddress(parser.value(QStringLiteral("probe")));
  const auto probePort = static_cast<std::uint16_t>(parser.value(QStringLiteral("port")).toInt());
  const double capacity = parser.value(QStringLiteral("capacity-mbps")).toDouble() * 1e6;
  const int seconds = parser.value(QStringLiteral("seconds")).toInt();
  const bool shaped = parser.value(QStringLiteral("shaper")) == QStringLiteral("on");

  TcTrafficPort port(dev);
  UdpDnsProbe shaperProbe(probeAddress, probePort);
  UdpDnsProbe logProbe(probeAddress, probePort);
  const auto folder = std::filesystem::temp_directory_path() / "lanternwick-upload-limiter-bed";
  std::filesystem::create_directories(folder);
  UploadShaper::Dependencies deps;
  deps.helper = &port;
  deps.probe = &shaperProbe;
  deps.capacity = [capacity] { return std::optional<double>(capacity); };
  deps.settingsFile = folder / "upload-limit.json";
  deps.ownExecutable = "lanternwick.exe";  // the application's name, whose probe is exempt
  UploadShaper shaper(deps);

  std::ofstream csv(parser.value(QStringLiteral("csv")).toStdString());
  csv << "second,rtt_ms,machine_mbps,cross_mbps,limit_mbps\n";
  int second = 0;
  QTimer sampler;
  sampler.setInterval(1000);
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    port.sample();
    const double machine = port.lastSecondBytes() * 8.0 / 1e6;
    const auto limit = shaper.limitBps();
    const int now = second++;
    startDetached([](UdpDnsProbe& probe, std::ofstream& out, int at, double up,
                     std::optional<double> lim) -> QCoro::Task<void> {
      const auto rtt = co_await probe.measure();
      out << at << "," << rtt.value_or(2000) << "," << up << ",0," << (lim ? *lim / 1e6 : 0.0) << "\n";
      out.flush();
    }(logProbe, csv, now, machine, limit));
    if (second > seconds) {
      startDetached([](UploadShaper& s) -> QCoro::Task<void> {
        co_await s.stop(false, false);
        co_await s.flush();
        QCoreApplication::quit();
      }(shaper));
    }
  });
  sampler.start();
  if (shaped) startDetached(shaper.start(false));
  const int rc = app.exec();
  std::fprintf(stderr, "shaper error: %s\n", shaper.error().value_or("none").c_str());
  return rc;
}
