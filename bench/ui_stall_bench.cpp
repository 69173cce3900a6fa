// Event-loop stalls of the real controller and screens, offscreen, through heavy flows: it starts
// with full stores (the result history at its cap, 100 incidents, ten day-long path runs), then
// a path run is stopped and saved, then the Watch section opens and rebuilds on notifications.
// For each flow it prints the longest stall of the UI thread and the 99th percentile of the
// stall meter's firings. The figures are for reading, not asserted: the program exits 0 whenever
// every flow ran to its end.
//
//   ui_stall_bench [--short] [--only startup|path-run-save|watch]
//
// watch prints the section's opening and its rebuilds apart, and the UI thread's processor time
// per rebuilding notification.
//
// --short: the path-run save alone, over two one-hour runs (a few seconds; CI runs this).
//
// The ten day-long runs are the history of a program that has been watching for ten days: the
// bench's path-run store hands them to the monitor as its restored history (a file of that size
// would not be read back whole) and writes through the program's own file store.

#include "app/core/background_work.h"
#include "app/core/date_time.h"
#include "app/core/event_loop_stall_meter.h"
#include "app/features/connection_test/connection_history_store.h"
#include "bench/bench_results.h"
#include "app/features/monitoring/incident_models.h"
#include "app/features/path_monitor/path_run_store.h"
#include "app/features/telemetry/app_telemetry_service.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_preference.h"
#include "app/session/app_controller.h"
#include "app/ui/shell/desktop_shell.h"
#include "tests/support/short_test_controller.h"
#include "tests/support/wait_until.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace lanternwick;

namespace {

using SysClock = std::chrono::system_clock;

using test::waitUntil;

void settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!timer.hasExpired(ms)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
}

void runToEnd(QCoro::Task<void> task) {
  bool done = false;
  auto wrapped = [](QCoro::Task<void> inner, bool& flag) -> QCoro::Task<void> {
    co_await std::move(inner);
    flag = true;
  };
  startDetached(wrapped(std::move(task), done));
  waitUntil([&] { return done; }, std::chrono::seconds(60));
}

class SilentTelemetry final : public AppTelemetryService {
 public:
  QCoro::Task<bool> isEnabled() override { co_return false; }
  QCoro::Task<void> setEnabled(bool) override { co_return; }

 protected:
  QCoro::Task<void> recordEvent(std::string, Json, std::string) override { co_return; }
  QCoro::Task<void> recordError(TelemetryError, std::optional<std::string>, bool, Json) override {
    co_return;
  }
};

// A result as the history keeps it: thinned sample lists and a context.

std::vector<ConnectionTestResult> fullHistory(SysClock::time_point now) {
  std::vector<ConnectionTestResult> results;
  for (std::size_t i = 0; i < ConnectionHistoryStore::kDefaultMaxEntries; ++i) {
    results.push_back(bench::typicalResult(now - std::chrono::hours(2 * (100 - int(i))), int(i)));
  }
  return results;
}

void seedIncidents(const std::filesystem::path& folder, SysClock::time_point now, int count) {
  Json incidents = Json::array();
  for (int i = 0; i < count; ++i) {
    Incident incident;
    const auto start = now - std::chrono::hours(3 * (count - i));
    incident.id = "incident-bench-" + std::to_string(i);
    incident.startedAt = DateTime::local(start);
    incident.endedAt = DateTime::local(start + std::chrono::minutes(20));
    incident.kinds = {MonitorAlertKind::latencyDegraded, MonitorAlertKind::packetLoss};
    for (int k = 0; k < 5; ++k) {
      incident.contextBefore.push_back(bench::typicalResult(start - std::chrono::minutes(5 * (5 - k)), k));
    }
    for (int k = 0; k < 20; ++k) {
      auto during = bench::typicalResult(start + std::chrono::minutes(k), k);
      during.loadedLatencyUpMs = 212;
      during.packetLossPercent = 1.6;
      incident.samplesDuring.push_back(std::move(during));
    }
    incidents.push_back(incident.toJson());
  }
  std::ofstream(folder / "incidents.json") << incidents.dump();
}

// A run watched for `length` that ended at `end`, one probe a second: the last hour raw, the
// hours before it in minute buckets (up to a day), three end-to-end series of the last hour.
PathRun watchedRun(SysClock::time_point end, std::chrono::minutes length, int hopCount, int seed) {
  PathRun run;
  const auto start = end - length;
  run.id = "path-" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        start.time_since_epoch())
                                        .count());
  run.target = "192.0.2.1";
  run.startedAt = DateTime::utc(start);
  run.endedAt = DateTime::utc(end);
  run.probeMethod = "in-process";
  const auto rawStart = std::max(start, end - std::chrono::hours(1));
  const auto rawSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(end - rawStart).count();
  const auto bucketMinutes = std::min<std::int64_t>(
      1440, std::chrono::duration_cast<std::chrono::minutes>(rawStart - start).count());
  for (int h = 0; h < hopCount; ++h) {
    HopSeries series;
    series.hop.ttl = h + 1;
    series.hop.address =
        h + 1 == hopCount ? run.target : "10." + std::to_string(seed) + "." + std::to_string(h) + ".1";
    const double base = 1.0 + h * 2.5;
    for (std::int64_t s = 0; s < rawSeconds; ++s) {
      HopSample sample;
      sample.at = DateTime::utc(rawStart + std::chrono::seconds(s) +
                                std::chrono::microseconds(137 * (s % 1000)));
      if ((s + h) % 97 != 0) sample.ms = base + 0.731 * std::sin(double(s) * 0.37 + h) + 0.0013 * double(s % 17);
      series.samples.push_back(sample);
    }
    const auto firstMinute = std::chrono::floor<std::chrono::minutes>(rawStart) -
                             std::chrono::minutes(bucketMinutes);
    for (std::int64_t m = 0; m < bucketMinutes; ++m) {
      HopBucket bucket;
      bucket.start = DateTime::utc(firstMinute + std::chrono::minutes(m));
      bucket.stats.sent = 60;
      bucket.stats.answered = 59;
      bucket.stats.min = base - 0.7312;
      bucket.stats.median = base + 0.0137 * double(m % 11);
      bucket.stats.max = base + 3.1931 + 0.01 * double(m % 7);
      bucket.stats.jitter = 0.4172 + 0.001 * double(m % 13);
      series.buckets.push_back(bucket);
    }
    run.hops.push_back(std::move(series));
  }
  const char* endpoints[] = {"icmp", "443/tcp", "53/udp"};
  const ProbeTransport transports[] = {ProbeTransport::icmp, ProbeTransport::tcp,
                                       ProbeTransport::udp};
  for (int p = 0; p < 3; ++p) {
    ProtocolSeries series;
    series.endpoint = endpoints[p];
    series.transport = transports[p];
    series.samples = run.hops.back().samples;
    run.protocols.push_back(std::move(series));
  }
  return run;
}

// The monitor's store: the restored history is the generated one, saves go to the program's file
// store, and the bench sees when each has finished.
class BenchPathRunStore final : public PathRunStore {
 public:
  BenchPathRunStore(std::filesystem::path folder, std::vector<PathRun> history)
      : file_(std::move(folder)), history_(std::move(history)) {}
  QCoro::Task<std::vector<PathRun>> load() override { co_return std::move(history_); }
  QCoro::Task<bool> save(std::vector<PathRun> runs) override {
    auto saving = file_.save(std::move(runs));
    const bool ok = co_await std::move(saving);
    ++savesDone;
    co_return ok;
  }
  int savesDone = 0;

 private:
  FilePathRunStore file_;
  std::vector<PathRun> history_;
};

class BenchFactory final : public test::QuietMonitoringFactory {
 public:
  BenchFactory(Settings settings, std::shared_ptr<BenchPathRunStore> store)
      : QuietMonitoringFactory(std::move(settings)), store_(std::move(store)) {}
  std::unique_ptr<PathMonitorService> pathMonitorService() override {
    PathMonitorService::Dependencies deps;
    deps.nativeProbe = std::make_shared<test::OneHopPathProbe>();
    deps.store = store_;
    deps.clock = settings().clock;
    return std::make_unique<PathMonitorService>(std::move(deps));
  }

 private:
  std::shared_ptr<BenchPathRunStore> store_;
};

struct Options {
  bool shortRun = false;
  std::string only;
  bool wants(const std::string& flow) const { return only.empty() || only == flow; }
};

// The calling thread's processor time so far, in milliseconds.
double uiThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

void report(const char* flow, const EventLoopStallMeter& meter) {
  const auto s = meter.summary();
  std::printf("%-14s longest stall %8.1f ms   99th percentile %7.1f ms   (%lld firings)\n", flow,
              s.longestMs, s.p99Ms, static_cast<long long>(s.firings));
  std::fflush(stdout);
}

int run(const Options& options) {
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  const std::filesystem::path folder = dir.path().toStdString();
  const auto now = SysClock::now();

  // The stores, full.
  std::vector<PathRun> runs;
  const int runCount = options.shortRun ? 2 : 10;
  for (int i = 0; i < runCount; ++i) {
    const auto end = now - std::chrono::hours(24 * (runCount - i));
    runs.push_back(options.shortRun ? watchedRun(end, std::chrono::minutes(60), 12, i)
                                    : watchedRun(end, std::chrono::hours(25), 15, i));
  }
  auto store = std::make_shared<BenchPathRunStore>(folder, std::move(runs));
  if (!options.shortRun) {
    runToEnd(ConnectionHistoryStore(folder).save(fullHistory(now)));
    seedIncidents(folder, now, 100);
  }
  LanguagePreference language(folder);
  runToEnd(language.select("en"));

  EventLoopStallMeter meter;
  meter.start();

  // Start-up: the controller reads every store, the shell builds Home.
  auto environment = test::inertEnvironment(folder, std::make_shared<SilentTelemetry>());
  auto controller = std::make_unique<AppController>(
      std::move(environment),
      std::make_unique<BenchFactory>(test::shortTestSettings(folder, ""), store));
  if (!waitUntil([&] { return !controller->initializing(); }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "the controller did not finish starting\n");
    return 1;
  }
  auto window = std::make_unique<QWidget>();
  new AppLocaleScope(language, window.get());
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  auto* shell = new DesktopShell(*controller, nullptr, window.get());
  layout->addWidget(shell);
  window->resize(1280, 720);
  window->show();
  waitUntil([&] { return controller->backgroundWork() == 0; }, std::chrono::seconds(60));
  settle(500);
  if (options.wants("startup") && !options.shortRun) report("startup", meter);

  // A path run stops and the history (the new run and the ten before it) is saved.
  if (options.wants("path-run-save") || options.shortRun) {
    runToEnd(controller->startPathMonitor("127.0.0.1"));
    settle(1500);
    const int before = store->savesDone;
    meter.reset();
    startDetached(controller->stopPathMonitor());
    if (!waitUntil([&] { return store->savesDone > before; }, std::chrono::seconds(120))) {
      std::fprintf(stderr, "the path-run history was not saved\n");
      return 1;
    }
    settle(300);
    report("path-run-save", meter);
  }

  // The Watch section opens and rebuilds on every notification.
  if (options.wants("watch") && !options.shortRun) {
    meter.reset();
    shell->select(DesktopSection::watch);
    settle(800);
    report("watch-open", meter);
    // The rebuilds on notifications alone: the section is open. On a loaded machine the wall
    // clock stalls include the time the UI thread waits for a core, so the UI thread's own
    // processor time is given too, against the same event loop running as long with nothing
    // to do (the reference, in the same run).
    const double idleStart = uiThreadCpuMs();
    settle(3000);
    const double idle = uiThreadCpuMs() - idleStart;
    meter.reset();
    const double busyStart = uiThreadCpuMs();
    for (int i = 0; i < 10; ++i) {
      startDetached(controller->markSymptom());
      settle(150);
      startDetached(controller->clearSymptomMarker());
      settle(150);
    }
    const double busy = uiThreadCpuMs() - busyStart;
    report("watch-rebuild", meter);
    std::printf("watch-rebuild  UI thread %.1f ms of processor time per mark or clear (idle loop: "
                "%.1f ms over the same 3 s, subtracted)\n",
                (busy - idle) / 20.0, idle);
  }

  meter.stop();
  waitUntil([&] { return controller->backgroundWork() == 0; }, std::chrono::seconds(60));
  window.reset();
  settle(100);
  controller.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--short") == 0) {
      options.shortRun = true;
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      options.only = argv[++i];
    } else {
      std::fprintf(stderr, "usage: ui_stall_bench [--short] [--only startup|path-run-save|watch]\n");
      return 2;
    }
  }
  return run(options);
}
