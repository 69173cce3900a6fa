// Runs one queue-locator round against a target through the speed-test worker's load and prints
// its analysis as one JSON line on standard output: the worst locus, both findings and every
// hop with its medians and rises. Errors go to standard error.
//
//   queue_locator_bench --target ADDRESS --worker URL
//
// bench/multihop_bed drives it inside its client namespace; the process needs datagram ICMP
// sockets (net.ipv4.ping_group_range must include its group).

#include "app/features/diagnostics/darwin_icmp_probe.h"
#include "app/features/diagnostics/icmp_packet.h"
#include "app/features/diagnostics/native_hop_probe.h"
#include "app/features/diagnostics/queue_locator.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <variant>

namespace lanternwick {
namespace {

// Checks the command line, then runs one locator round as a coroutine on Qt's event loop and adds
// figures to the result's own JSON before printing it. Bad options end in main with 2, before the
// loop starts. A round that is unsupported or carries an error still prints its JSON but returns
// 1, which main picks up through a pointer once the loop has ended.
struct QueueBenchOptions {
  std::string target;
  QUrl worker;
};

const char* kQueueBenchUsage = "usage: queue_locator_bench --target ADDRESS --worker URL\n";

std::variant<QueueBenchOptions, std::string> parseQueueBench(const QStringList& args) {
  QueueBenchOptions options;
  bool haveWorker = false;
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& name = args[i];
    // This comes before the name is looked at, so an unknown option standing last is reported as
    // missing its value.
    if (i + 1 >= args.size()) return "missing value for " + name.toStdString();
    const QString value = args[++i];
    if (name == QStringLiteral("--target")) {
      if (!IcmpPacket::parseIpv4(value.toStdString())) {
        return "--target must be an IPv4 address, not \"" + value.toStdString() + "\"";
      }
      options.target = value.toStdString();
    } else if (name == QStringLiteral("--worker")) {
      options.worker = QUrl(value, QUrl::StrictMode);
      if (!options.worker.isValid() || options.worker.host().isEmpty() ||
          (options.worker.scheme() != QStringLiteral("http") &&
           options.worker.scheme() != QStringLiteral("https"))) {
        return "--worker must be an http or https address, not \"" + value.toStdString() + "\"";
      }
      haveWorker = true;
    } else {
      return "unknown option " + name.toStdString();
    }
  }
  // The target starts empty, so it needs no flag of its own. With neither option given, this is
  // the error reported.
  if (options.target.empty()) return std::string("--target is required");
  if (!haveWorker) return std::string("--worker is required");
  return options;
}

QCoro::Task<int> runQueueBench(QueueBenchOptions options) {
  // Shared with the locator, because the backend's name is read from it after the round.
  const auto probe = std::make_shared<DarwinIcmpProbe>();
  QueueLocator locator(probe, std::make_unique<WorkerQueueLoad>(options.worker));
  const auto started = std::chrono::steady_clock::now();
  const QueueLocatorResult result = co_await locator.run(options.target);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  Json analysis = result.toJson();
  const QueueFinding* worst = result.worst();
  // A null locus means that the round named no worst finding.
  analysis["locus"] = worst ? Json(queueLocusName(worst->locus)) : Json(nullptr);
  // The rises are matched to the JSON's hops by index, so toJson must list the hops in the order
  // of result.hops.
  for (std::size_t i = 0; i < result.hops.size(); ++i) {
    const auto& hop = result.hops[i];
    // A missing rise becomes null, which keeps it apart from a measured rise of 0.
    const auto rise = [&hop](QueueLoadDirection d) {
      const auto value = hop.riseMs(d);
      return value ? Json(*value) : Json(nullptr);
    };
    analysis["hops"][i]["downloadRiseMs"] = rise(QueueLoadDirection::download);
    analysis["hops"][i]["uploadRiseMs"] = rise(QueueLoadDirection::upload);
  }
  analysis["probe"] = probe->backendName();
  analysis["seconds"] = seconds;
  std::fprintf(stdout, "%s\n", analysis.dump().c_str());
  std::fflush(stdout);
  // Tested after printing, so standard output holds the JSON on failure too. The fallback text
  // covers an unsupported probe that left no error.
  if (!result.supported || result.error) {
    std::fprintf(stderr, "queue_locator_bench: %s\n",
                 result.error.value_or("the native probe is not available here").c_str());
    co_return 1;
  }
  co_return 0;
}

}  // namespace
}  // namespace lanternwick

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const auto parsed = lanternwick::parseQueueBench(QCoreApplication::arguments());
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "queue_locator_bench: %s\n%s", error->c_str(),
                 lanternwick::kQueueBenchUsage);
    return 2;
  }
  int code = 1;
  // Queued rather than called directly, since QCoreApplication::exit does nothing before exec has
  // started the loop.
  QTimer::singleShot(0, [&] {
    auto runner = [](lanternwick::QueueBenchOptions options, int* out) -> QCoro::Task<void> {
      *out = co_await lanternwick::runQueueBench(std::move(options));
      // This only ends the loop; the process returns code, which is why the result is stored
      // first.
      QCoreApplication::exit(0);
    };
    runner(std::get<lanternwick::QueueBenchOptions>(parsed), &code);
  });
  QCoreApplication::exec();
  return code;
}
