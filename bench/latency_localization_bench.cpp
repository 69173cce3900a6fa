// Runs one latency localization (the default gateway and an anchor, idle and under the speed-
// test worker's downloads) and prints the result's JSON on standard output.
//
//   latency_localization_bench --worker URL --anchor ADDRESS
//
// It uses this system's tools (iproute2 for the default route, iputils ping); bench/multihop_bed
// drives it inside its client namespace with the bed's server as the anchor.

#include "app/features/diagnostics/icmp_packet.h"
#include "app/features/diagnostics/latency_localization_service.h"
#include "app/features/diagnostics/linux_network_platform_adapter.h"
#include "app/platform/process_desktop_command_runner.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <string>
#include <variant>

namespace lanternwick {
namespace {

// Turns the command line into checked options, then runs one measurement as a coroutine on Qt's
// event loop. The parser yields either the options or an error text, which main prints with the
// usage before returning 2. Otherwise the work is queued until the loop runs, and its return value
// reaches main through a pointer.
struct LocalizationBenchOptions {
  QUrl worker;
  std::string anchor = "1.1.1.1";
};

const char* kLocalizationBenchUsage =
    "usage: latency_localization_bench --worker URL [--anchor ADDRESS]\n";

std::variant<LocalizationBenchOptions, std::string> parseLocalizationBench(
    const QStringList& args) {
  LocalizationBenchOptions options;
  bool haveWorker = false;
  // Options come in pairs, so i also steps over the value: with "--anchor A" the name is read at
  // 1, the value at 2, and the loop goes on at 3. A repeated option overwrites the earlier value.
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& name = args[i];
    if (i + 1 >= args.size()) return "missing value for " + name.toStdString();
    const QString value = args[++i];
    if (name == QStringLiteral("--anchor")) {
      if (!IcmpPacket::parseIpv4(value.toStdString())) {
        return "--anchor must be an IPv4 address, not \"" + value.toStdString() + "\"";
      }
      options.anchor = value.toStdString();
    } else if (name == QStringLiteral("--worker")) {
      options.worker = QUrl(value, QUrl::StrictMode);
      if (!options.worker.isValid() || options.worker.host().isEmpty()) {
        return "--worker must be an http or https address, not \"" + value.toStdString() + "\"";
      }
      haveWorker = true;
    } else {
      return "unknown option " + name.toStdString();
    }
  }
  if (!haveWorker) return std::string("--worker is required");
  return options;
}

QCoro::Task<int> runLocalizationBench(LocalizationBenchOptions options) {
  // The adapter and the service live in the coroutine's frame and so last across the co_await; the
  // adapter is declared first, so it is destroyed after the service.
  const LinuxNetworkPlatformAdapter adapter;
  LatencyLocalizationService::Settings settings;
  settings.anchor = options.anchor;
  LatencyLocalizationService service(adapter, ProcessDesktopCommandRunner::shared(), options.worker,
                                     SystemClock::instance(), settings);
  const LatencyLocalizationResult result = co_await service.localize();
  std::fprintf(stdout, "%s\n", result.toJson().dump().c_str());
  std::fflush(stdout);
  // Zero means that the run finished and printed, whatever the result holds.
  co_return 0;
}

}  // namespace
}  // namespace lanternwick

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const auto parsed = lanternwick::parseLocalizationBench(QCoreApplication::arguments());
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "latency_localization_bench: %s\n%s", error->c_str(),
                 lanternwick::kLocalizationBenchUsage);
    return 2;
  }
  // Stays 1 if the loop ends before the coroutine has stored its value.
  int code = 1;
  QTimer::singleShot(0, [&] {
    // The lambda captures nothing because it is gone once the timer's callback returns; the
    // parameters are copied into the coroutine's frame instead.
    auto runner = [](lanternwick::LocalizationBenchOptions options, int* out) -> QCoro::Task<void> {
      *out = co_await lanternwick::runLocalizationBench(std::move(options));
      QCoreApplication::exit(0);
    };
    runner(std::get<lanternwick::LocalizationBenchOptions>(parsed), &code);
  });
  QCoreApplication::exec();
  return code;
}
