// Runs one connection test against a speed-test worker and prints the result's history-entry
// JSON (one line) on standard output; progress, the summary and errors go to standard error.
//
//   connection_test_bench --worker URL --duration SECONDS --streams N --adaptive true|false
//
// The shaped-link test bed (bench/testbed) drives it; it is also handy by hand against the
// development worker.

#include "app/features/connection_test/connection_test_service.h"
#include "app/records/bufferbloat_grade.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <variant>

namespace lanternwick {
namespace {

struct BenchOptions {
  QUrl worker;
  int durationSeconds = 10;
  int streams = 16;
  bool adaptive = true;
};

const char* kUsage =
    "usage: connection_test_bench --worker URL --duration SECONDS --streams N "
    "--adaptive true|false\n";

std::optional<int> wholeNumber(const QString& text, int min, int max) {
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok || value < min || value > max) return std::nullopt;
  return value;
}

// The options, or an error sentence.
std::variant<BenchOptions, std::string> parse(const QStringList& args) {
  BenchOptions options;
  bool haveWorker = false;
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& name = args[i];
    if (i + 1 >= args.size()) return "missing value for " + name.toStdString();
    const QString value = args[++i];
    if (name == QStringLiteral("--worker")) {
      options.worker = QUrl(value, QUrl::StrictMode);
      if (!options.worker.isValid() || options.worker.host().isEmpty() ||
          (options.worker.scheme() != QStringLiteral("http") &&
           options.worker.scheme() != QStringLiteral("https"))) {
        return "--worker must be an http or https address, not \"" + value.toStdString() + "\"";
      }
      haveWorker = true;
    } else if (name == QStringLiteral("--duration")) {
      const auto seconds = wholeNumber(value, 1, 60);
      if (!seconds) return "--duration must be a whole number of seconds from 1 to 60";
      options.durationSeconds = *seconds;
    } else if (name == QStringLiteral("--streams")) {
      const auto streams = wholeNumber(value, 1, 32);
      if (!streams) return "--streams must be a whole number from 1 to 32";
      options.streams = *streams;
    } else if (name == QStringLiteral("--adaptive")) {
      if (value != QStringLiteral("true") && value != QStringLiteral("false")) {
        return "--adaptive must be true or false";
      }
      options.adaptive = value == QStringLiteral("true");
    } else {
      return "unknown option " + name.toStdString();
    }
  }
  if (!haveWorker) return std::string("--worker is required");
  return options;
}

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void printProgress(const ConnectionTestProgress& event) {
  // Wall-clock seconds first, so a test bed can line the phases up with its own probes.
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Each latency sample on a line of its own, as the test bed compares them with ICMP beside
  // the test over time; worded so that it never reads as a progress line.
  if (event.latencyMs) {
    std::fprintf(stderr, "[%.3f] sample of %s %.1f ms\n", now,
                 std::string(connectionTestPhaseName(event.phase)).c_str(), *event.latencyMs);
  }
  // Rate ticks and samples are plentiful; phase changes and rates are what a person follows.
  static std::optional<ConnectionTestPhase> lastPhase;
  if (event.latencyMs && lastPhase == event.phase) return;
  std::fprintf(stderr, "[%.3f] %-18s %5.1f%%", now,
               std::string(connectionTestPhaseName(event.phase)).c_str(), event.progress * 100);
  if (event.currentMbps) std::fprintf(stderr, "  %9.2f Mbit/s", *event.currentMbps);
  std::fputc('\n', stderr);
  lastPhase = event.phase;
}

QCoro::Task<int> runBench(BenchOptions options) {
  ConnectionTestServiceOptions serviceOptions;
  serviceOptions.workerBaseUrl = options.worker;
  ConnectionTestService service(std::move(serviceOptions));
  const ConnectionTestConfig config =
      ConnectionTestConfig::forUserTest(options.durationSeconds, options.streams, options.adaptive);
  const double cpuBefore = processCpuSeconds();
  try {
    const ConnectionTestResult result = co_await service.run(config, printProgress);
    const double cpu = processCpuSeconds() - cpuBefore;
    const double gigabytes = static_cast<double>(result.bytesTransferred.value_or(0)) / 1e9;
    std::fprintf(stderr,
                 "download %.2f Mbit/s, upload %.2f Mbit/s, idle %.2f ms, increase %.2f ms, "
                 "grade %s, pool workers %d, %.3f GB moved, %.3f CPU s (%.3f CPU s/GB)\n",
                 result.downloadMbps, result.uploadMbps, result.idleLatencyMs,
                 result.latencyIncreaseMs(),
                 std::string(bufferbloatGradeLabel(result.bufferbloatGrade())).c_str(),
                 service.poolWorkers(), gigabytes, cpu, gigabytes > 0 ? cpu / gigabytes : 0.0);
    const std::string json = result.toJson().dump();
    std::fprintf(stdout, "%s\n", json.c_str());
    std::fflush(stdout);
    co_return 0;
  } catch (const ConnectionTestException& error) {
    std::fprintf(stderr, "connection_test_bench: %s\n", error.message().c_str());
    co_return 1;
  }
}

}  // namespace
}  // namespace lanternwick

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const auto parsed = lanternwick::parse(QCoreApplication::arguments());
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "connection_test_bench: %s\n%s", error->c_str(), lanternwick::kUsage);
    return 2;
  }
  int code = 1;
  QTimer::singleShot(0, [&] {
    auto runner = [](lanternwick::BenchOptions options, int* out) -> QCoro::Task<void> {
      *out = co_await lanternwick::runBench(std::move(options));
      QCoreApplication::exit(0);
    };
    runner(std::get<lanternwick::BenchOptions>(parsed), &code);
  });
  QCoreApplication::exec();
  return code;
}
