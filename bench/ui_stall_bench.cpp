// Event-loop stalls of the real controller and screens, offscreen, through heavy flows: it starts
// with full stores (the result history file at its size cap, 100 incidents, ten day-long path
// runs and their file, a full change ledger), runs a connection test against the loopback worker
// with Home showing it, stops and saves a path run, opens the Watch section and rebuilds it on
// notifications, opens This PC, scans a generated tree of 200,000 files with it open and rebuilds
// it on notifications, and receives an AI Doctor chat reply at the answer's size cap from a
// loopback server. For each flow it prints the longest stall of the UI thread and the 99th percentile of the stall meter's
// firings, beside the same figures of an idle event loop on a thread of its own (the reference:
// how late a loaded machine wakes a thread with nothing to do). The figures are for reading, not asserted: the program exits 0 whenever every flow ran
// to its end.
//
//   ui_stall_bench [--short] [--write-stores <folder>]
//                  [--only startup|connection-test|path-run-encode|path-run-save|watch|this-pc|
//                          storage-scan|ai-reply]
//
// watch prints the section's opening and its rebuilds apart, and the UI thread's processor time
// per rebuilding notification. startup prints first, as its reference, the time the history file
// takes to read on the UI thread. path-run-encode prints the processor time of the path-run
// save's encoding (on a worker in the program): the whole encode against the encoder that keeps
// finished runs' texts, over the ten day-long runs and a running one.
//
// --short: the path-run save alone, over two one-hour runs (a few seconds; CI runs this).
// --write-stores <folder>: writes the full stores into an existing folder and stops (a returning
// user's support folder for bench/first_window_bench --returning).
//
// The ten day-long runs are the history of a program that has been watching for ten days: the
// bench's path-run store reads the file they were saved to, as start-up does, but hands the
// monitor the runs as they were (a file of that size would not be read back whole), and writes
// through the program's own file store.

#include "app/core/background_work.h"
#include "app/core/date_time.h"
#include "app/core/event_loop_stall_meter.h"
#include "app/features/ai_doctor/diagnostic_chat_service.h"
#include "app/features/identity/desktop_billing_identity_store.h"
#include "app/features/system_settings/change_ledger.h"
#include "app/features/system_settings/changes_controller.h"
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
#include "tools/dev_worker/loopback_worker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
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

// A history file at its size cap: results as the history keeps them (thinned sample lists and
// a context), one every ten minutes up to now, as many as the file's cap holds.
void seedFullHistory(const std::filesystem::path& folder, SysClock::time_point now) {
  std::vector<std::string> entries;
  std::size_t bytes = std::string(R"({"version":1,"entries":[]})").size();
  for (int i = 0;; ++i) {
    std::string entry = bench::typicalResult(now - std::chrono::minutes(10 * (i + 1)), i).toJson().dump();
    if (bytes + entry.size() + 1 > ConnectionHistoryStore::kFileCapBytes) break;
    bytes += entry.size() + 1;
    entries.push_back(std::move(entry));
  }
  std::string text = R"({"version":1,"entries":[)";
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it != entries.rbegin()) text += ',';
    text += *it;
  }
  text += "]}";
  std::ofstream(folder / ConnectionHistoryStore::kFileName, std::ios::binary) << text;
  std::printf("fixtures: history %zu results, %.1f MB\n", entries.size(), double(text.size()) / 1e6);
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
  // The file is read as the program reads it at start; the monitor gets the runs as they were
  // before they were shrunk to the file.
  QCoro::Task<std::vector<PathRun>> load() override {
    auto reading = file_.load();
    static_cast<void>(co_await std::move(reading));
    co_return std::move(history_);
  }
  QCoro::Task<bool> save(SharedPathRuns runs) override {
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

// A connection test's phases, cut short as the screen tests have them.
test::ShortPhases benchPhases() {
  test::ShortPhases phases;
  phases.download = std::chrono::milliseconds(1500);
  phases.upload = std::chrono::milliseconds(1500);
  phases.combined = std::chrono::milliseconds(1000);
  phases.warmup = std::chrono::milliseconds(200);
  phases.downloadRequestBytes = 8 * 1024 * 1024;
  return phases;
}

// The screen tests' factory (short phases, no probe past loopback), with the bench's path-run
// store and a one-hop probe for the path monitor.
class BenchFactory final : public test::ShortTestFactory {
 public:
  BenchFactory(Settings settings, std::shared_ptr<BenchPathRunStore> store)
      : ShortTestFactory(std::move(settings), benchPhases()), store_(std::move(store)) {}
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

// A change ledger as a long-used program has it: entries of every source and status, with their
// restore steps, up to the file's read cap.
void seedChangeLedger(const std::filesystem::path& folder, SysClock::time_point now) {
  std::vector<ChangeEntry> entries;
  std::size_t bytes = 0;
  const ChangeEntrySource sources[] = {ChangeEntrySource::boost, ChangeEntrySource::optimizer,
                                       ChangeEntrySource::shaper, ChangeEntrySource::aiDoctor,
                                       ChangeEntrySource::gameSession};
  for (int i = 0; bytes < ChangesController::kMaxFileBytes * 9 / 10; ++i) {
    ChangeEntry entry;
    entry.key = "registry:HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\{" +
                std::to_string(100000 + i) + "}\\TcpAckFrequency";
    entry.kind = i % 3 == 0 ? ChangeKind::session : ChangeKind::persistent;
    entry.sources = {sources[i % 5]};
    entry.before = std::to_string(i % 4);
    entry.applied = "1";
    entry.current = "1";
    entry.latency = ChangeLatency{42.5 + i % 9, 18.25 + i % 7};
    entry.restore = {Json{{"kind", "registry"},
                          {"path", entry.key},
                          {"value", *entry.before},
                          {"type", "REG_DWORD"}}};
    entry.needsAdmin = i % 2 == 0;
    entry.status = i % 4 == 0 ? ChangeStatus::undone : ChangeStatus::active;
    entry.firstAt = DateTime::local(now - std::chrono::hours(2) - std::chrono::seconds(i));
    entry.lastAt = DateTime::local(now - std::chrono::hours(1) - std::chrono::seconds(i));
    if (entry.status == ChangeStatus::undone) entry.undoneAt = DateTime::local(now - std::chrono::minutes(30));
    bytes += entry.toJson().dump().size() + 1;
    entries.push_back(std::move(entry));
  }
  Json file = ChangeLedger(std::move(entries)).toJson();
  std::ofstream(folder / "changes.json") << file.dump();
}

// A tree of `folders` x `files` empty files under `root`.
void makeTree(const std::filesystem::path& root, int folders, int files) {
  for (int d = 0; d < folders; ++d) {
    const auto dir = root / ("folder-" + std::to_string(d));
    std::filesystem::create_directories(dir);
    for (int f = 0; f < files; ++f) std::ofstream(dir / ("file-" + std::to_string(f) + ".bin"));
  }
}

// An AI Doctor answer longer than the kept cap: headed paragraphs and numbered steps.
std::string longAnswer(std::size_t atLeast) {
  std::string text;
  for (int i = 1; text.size() < atLeast; ++i) {
    text += "## Finding " + std::to_string(i) + "\n\n";
    text += "Your upload queue grows by about " + std::to_string(80 + i % 40) +
            " ms while the line is busy, which is what a game or a call feels as lag. "
            "The router holds packets longer than the line can drain them; a limit just under "
            "the measured upload keeps the queue short.\n\n";
    for (int k = 1; k <= 3; ++k) {
      text += std::to_string(k) + ". Open Boost and set the upload limit to " +
              std::to_string(18 + k) + " Mbit/s, then run the test again and compare the rise.\n";
    }
    text += "\n";
  }
  return text;
}

class BenchIdentityStore final : public DesktopBillingIdentityStore {
 public:
  QCoro::Task<DesktopBillingIdentity> loadOrCreate() override {
    co_return DesktopBillingIdentity("11111111-2222-4333-8444-555555555555", "bench-token");
  }
};

// The AI Doctor's backend on loopback, on its own thread so its work is not the UI thread's: every
// request is answered with `answer` as plain text.
class ChatReplyServer final : public QThread {
 public:
  explicit ChatReplyServer(std::string answer) : answer_(std::move(answer)) {}
  ~ChatReplyServer() override {
    quit();
    wait();
  }
  quint16 startServing() {
    auto port = ready_.get_future();
    start();
    return port.get();
  }
  std::atomic<int> answered{0};

 protected:
  void run() override {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
      ready_.set_value(0);
      return;
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
      while (QTcpSocket* socket = server.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
          buffer->append(socket->readAll());
          const auto end = buffer->indexOf("\r\n\r\n");
          if (end < 0) return;
          qsizetype length = 0;
          for (const auto& line : buffer->left(end).split('\n')) {
            if (line.trimmed().toLower().startsWith("content-length:")) {
              length = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
          }
          if (buffer->size() < end + 4 + length) return;
          QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                             "Connection: close\r\nContent-Length: " +
                             QByteArray::number(qsizetype(answer_.size())) + "\r\n\r\n";
          reply += QByteArray::fromStdString(answer_);
          buffer->clear();
          socket->write(reply);
          socket->disconnectFromHost();
          ++answered;
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    ready_.set_value(server.serverPort());
    exec();
  }

 private:
  std::string answer_;
  std::promise<quint16> ready_;
};

struct Options {
  bool shortRun = false;
  std::string only;
  std::string storesOnly;  // write the full stores into this folder and stop
  bool wants(const std::string& flow) const { return only.empty() || only == flow; }
};

// The calling thread's processor time so far, in milliseconds.
double uiThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The same-run reference for the stall meter: an idle event loop on a thread of its own, metered
// alike. On a loaded machine its longest firing is how late the system wakes a thread that has
// nothing to do, which the UI thread's firings pay too.
class IdleLoopReference final : public QThread {
 public:
  ~IdleLoopReference() override {
    quit();
    wait();
  }
  void startMetering() {
    auto ready = ready_.get_future();
    start();
    ready.wait();
  }
  void reset() {
    QMetaObject::invokeMethod(meter_, [m = meter_] { m->reset(); }, Qt::BlockingQueuedConnection);
  }
  EventLoopStallMeter::Summary summary() const {
    EventLoopStallMeter::Summary result;
    QMetaObject::invokeMethod(
        meter_, [m = meter_, &result] { result = m->summary(); }, Qt::BlockingQueuedConnection);
    return result;
  }

 protected:
  void run() override {
    EventLoopStallMeter meter;
    meter.start();
    meter_ = &meter;
    ready_.set_value();
    exec();
    meter.stop();
  }

 private:
  EventLoopStallMeter* meter_ = nullptr;
  std::promise<void> ready_;
};

// The program's stall meter, and beside it the UI thread's processor time between two firings of
// a timer of the same period: on a loaded machine a late firing is often the thread waiting for
// a core, and the processor time tells the work the thread itself did in one stretch.
class BenchMeter {
 public:
  BenchMeter() {
    cpuTimer_.setInterval(EventLoopStallMeter::kPeriod);
    cpuTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&cpuTimer_, &QTimer::timeout, [this] { fired(); });
  }
  void start() {
    idle_.startMetering();
    stalls_.start();
    cpuTimer_.start();
    forgetCpu();
    since_ = monotonicSeconds();
  }
  void reset() {
    idle_.reset();
    stalls_.reset();
    forgetCpu();
    since_ = monotonicSeconds();
  }
  void stop() {
    stalls_.stop();
    cpuTimer_.stop();
  }
  EventLoopStallMeter::Summary summary() const { return stalls_.summary(); }
  EventLoopStallMeter::Summary idleSummary() const { return idle_.summary(); }
  double busiestCpuMs() const { return busiestCpuMs_; }
  // The monotonic clock (perf's) at the last start or reset: `perf report --time` cuts a
  // profile to one flow.
  double since() const { return since_; }
  static double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  }

 private:
  void forgetCpu() {
    busiestCpuMs_ = 0;
    lastCpuMs_ = uiThreadCpuMs();
  }
  void fired() {
    const double now = uiThreadCpuMs();
    busiestCpuMs_ = std::max(busiestCpuMs_, now - lastCpuMs_);
    lastCpuMs_ = now;
  }
  EventLoopStallMeter stalls_;
  IdleLoopReference idle_;
  QTimer cpuTimer_;
  double lastCpuMs_ = 0;
  double busiestCpuMs_ = 0;
  double since_ = 0;
};

void report(const char* flow, const BenchMeter& meter) {
  const auto s = meter.summary();
  const auto idle = meter.idleSummary();
  std::printf("%-16s longest stall %8.1f ms   99th percentile %7.1f ms   (%lld firings)   "
              "UI thread's longest stretch %6.1f ms of processor time   idle loop's longest "
              "stall %6.1f ms, 99th percentile %5.1f ms\n",
              flow, s.longestMs, s.p99Ms, static_cast<long long>(s.firings), meter.busiestCpuMs(),
              idle.longestMs, idle.p99Ms);
  std::fflush(stdout);
  std::fprintf(stderr, "%s: monotonic %.6f,%.6f\n", flow, meter.since(),
               BenchMeter::monotonicSeconds());
}

int run(const Options& options) {
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  const std::filesystem::path folder =
      options.storesOnly.empty() ? dir.path().toStdString() : options.storesOnly;
  const auto now = SysClock::now();
  const bool full = !options.shortRun;

  // The stores, full.
  std::vector<PathRun> runs;
  const int runCount = options.shortRun ? 2 : 10;
  for (int i = 0; i < runCount; ++i) {
    const auto end = now - std::chrono::hours(24 * (runCount - i));
    runs.push_back(options.shortRun ? watchedRun(end, std::chrono::minutes(60), 12, i)
                                    : watchedRun(end, std::chrono::hours(25), 15, i));
  }
  if (full) {
    seedFullHistory(folder, now);
    seedIncidents(folder, now, 100);
    seedChangeLedger(folder, now);
    // The path-run file as the ten runs left it (another store: the monitor's store encodes them
    // afresh at its first save).
    SharedPathRuns shared;
    for (const auto& run : runs) shared.push_back(std::make_shared<const PathRun>(run));
    runToEnd([](std::filesystem::path at, SharedPathRuns list) -> QCoro::Task<void> {
      FilePathRunStore file(std::move(at));
      co_await file.save(std::move(list));
    }(folder, std::move(shared)));
    std::error_code ec;
    std::printf("fixtures: incidents %.1f MB, ledger %.1f MB, path runs %.1f MB\n",
                double(std::filesystem::file_size(folder / "incidents.json", ec)) / 1e6,
                double(std::filesystem::file_size(folder / "changes.json", ec)) / 1e6,
                double(std::filesystem::file_size(folder / FilePathRunStore::kFileName, ec)) / 1e6);
    if (!options.storesOnly.empty()) return 0;
  }
  // The save's encoding on its worker, timed here on this thread: the whole encode and shrink of
  // every run (what each save did before the encoder kept finished runs' texts) against the
  // encoder's first save of these runs and a save after it, each with a running run of an hour.
  if (full && options.wants("path-run-encode")) {
    SharedPathRuns shared;
    for (const auto& run : runs) shared.push_back(std::make_shared<const PathRun>(run));
    auto active = watchedRun(now, std::chrono::minutes(60), 15, 99);
    active.endedAt.reset();
    shared.push_back(std::make_shared<const PathRun>(active));
    std::vector<PathRun> copies;
    double start = uiThreadCpuMs();
    for (const auto& run : shared) copies.push_back(*run);
    const std::size_t fullBytes =
        FilePathRunStore::encodeWithin(std::move(copies), FilePathRunStore::kReadCap).size();
    const double fullMs = uiThreadCpuMs() - start;
    PathRunFileEncoder encoder;
    start = uiThreadCpuMs();
    const std::size_t firstBytes = encoder.encode(shared, FilePathRunStore::kReadCap).size();
    const double firstMs = uiThreadCpuMs() - start;
    auto grown = watchedRun(now + std::chrono::seconds(30), std::chrono::minutes(61), 15, 99);
    grown.endedAt.reset();
    shared.back() = std::make_shared<const PathRun>(std::move(grown));
    start = uiThreadCpuMs();
    const std::size_t nextBytes = encoder.encode(shared, FilePathRunStore::kReadCap).size();
    const double nextMs = uiThreadCpuMs() - start;
    std::printf("path-run-encode  processor time: whole encode %.0f ms (%.1f MB); kept texts: "
                "first save %.0f ms (%.1f MB), next save %.0f ms (%.1f MB)\n",
                fullMs, double(fullBytes) / 1e6, firstMs, double(firstBytes) / 1e6, nextMs,
                double(nextBytes) / 1e6);
    std::fflush(stdout);
  }
  auto store = std::make_shared<BenchPathRunStore>(folder, std::move(runs));
  // The reference for start-up: the history file read and decoded on this thread, as start-up
  // did before it was read on a worker.
  if (full && options.wants("startup")) {
    const double start = uiThreadCpuMs();
    QElapsedTimer wall;
    wall.start();
    const std::size_t loaded = ConnectionHistoryStore(folder).load().size();
    std::printf("startup reference: the history read on this thread %.1f ms (%.1f ms of processor "
                "time), %zu results kept\n",
                double(wall.nsecsElapsed()) / 1e6, uiThreadCpuMs() - start, loaded);
  }
  LanguagePreference language(folder);
  runToEnd(language.select("en"));
  // The large tree the storage scan walks: 400 folders of 500 files in the home's Downloads.
  if (full && options.wants("storage-scan")) makeTree(folder / "home" / "Downloads" / "bench-tree", 400, 500);

  // The loopback speed-test worker (its own threads) and the AI Doctor's loopback backend.
  LoopbackWorker worker;
  std::string workerUrl;
  if (full && options.wants("connection-test")) {
    if (!worker.start()) {
      std::fprintf(stderr, "the loopback worker did not start\n");
      return 1;
    }
    workerUrl = worker.baseUrl().toString().toStdString();
  }
  ChatReplyServer chatServer(longAnswer(DiagnosticChatService::kMaxAnswerChars + 5000));
  std::shared_ptr<DiagnosticChatService> chat;
  if (full && options.wants("ai-reply")) {
    const quint16 port = chatServer.startServing();
    if (port == 0) {
      std::fprintf(stderr, "the chat server did not start\n");
      return 1;
    }
    chat = std::make_shared<DiagnosticChatService>("http://127.0.0.1:" + std::to_string(port),
                                                   std::make_shared<BenchIdentityStore>(),
                                                   "dev-local-app-key");
  }

  BenchMeter meter;
  meter.start();

  // Start-up in the program's order: the controller is made (its start-up runs from the next
  // turn of the event loop), the window and its shell are built and shown; the window appears
  // with its first frame (bench/first_window_bench measures that part). From then on the user
  // sees the window: the stores are read and Home rebuilt while it is on screen.
  QElapsedTimer firstFrame;
  firstFrame.start();
  const double firstFrameCpu = uiThreadCpuMs();
  auto environment = test::inertEnvironment(folder, std::make_shared<SilentTelemetry>());
  environment.diagnosticChat = chat;
  auto controller = std::make_unique<AppController>(
      std::move(environment),
      std::make_unique<BenchFactory>(test::shortTestSettings(folder, workerUrl), store));
  auto window = std::make_unique<QWidget>();
  new AppLocaleScope(language, window.get());
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  auto* shell = new DesktopShell(*controller, nullptr, window.get());
  layout->addWidget(shell);
  window->resize(1280, 720);
  window->show();
  window->repaint();
  if (options.wants("startup") && full) {
    std::printf("startup, before the first frame (the first window's part): %.1f ms, %.1f ms of "
                "processor time\n",
                double(firstFrame.nsecsElapsed()) / 1e6, uiThreadCpuMs() - firstFrameCpu);
  }
  meter.reset();
  if (!waitUntil([&] { return !controller->initializing(); }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "the controller did not finish starting\n");
    return 1;
  }
  waitUntil([&] { return controller->backgroundWork() == 0; }, std::chrono::seconds(60));
  settle(500);
  if (options.wants("startup") && full) report("startup", meter);

  // A connection test against the loopback worker, Home showing it.
  if (options.wants("connection-test") && full) {
    shell->select(DesktopSection::home);
    settle(300);
    meter.reset();
    runToEnd(controller->runConnectionTest());
    waitUntil([&] { return controller->backgroundWork() == 0; }, std::chrono::seconds(60));
    settle(500);
    report("connection-test", meter);
  }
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
  if (options.wants("watch") && full) {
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

  // This PC opens on its storage tab, a deep storage scan walks the large tree with it open,
  // then the section rebuilds on notifications while it shows the scan.
  if ((options.wants("this-pc") || options.wants("storage-scan")) && full) {
    meter.reset();
    shell->select(DesktopSection::thisPc);
    settle(800);
    if (options.wants("this-pc")) report("this-pc-open", meter);
  }
  if (options.wants("storage-scan") && full) {
    meter.reset();
    runToEnd(controller->storage().inspectStorage(true));
    waitUntil([&] { return controller->backgroundWork() == 0; }, std::chrono::seconds(60));
    settle(500);
    report("storage-scan", meter);
  }
  if (options.wants("this-pc") && full) {
    meter.reset();
    for (int i = 0; i < 10; ++i) {
      startDetached(controller->markSymptom());
      settle(150);
      startDetached(controller->clearSymptomMarker());
      settle(150);
    }
    report("this-pc-rebuild", meter);
  }

  // The AI Doctor: a question sent, the answer at the kept cap received and laid out.
  if (options.wants("ai-reply") && full) {
    shell->select(DesktopSection::aiDoctor);
    settle(800);
    auto* question = window->findChild<QPlainTextEdit*>(QStringLiteral("ai-doctor-question"));
    auto* send = window->findChild<QAbstractButton*>(QStringLiteral("ai-doctor-send"));
    if (question == nullptr || send == nullptr) {
      std::fprintf(stderr, "the AI Doctor's question field was not found\n");
      return 1;
    }
    question->setPlainText(QStringLiteral("Why does my game lag when someone uploads?"));
    settle(200);
    meter.reset();
    send->click();
    if (!waitUntil([&] { return chatServer.answered.load() > 0; }, std::chrono::seconds(60))) {
      std::fprintf(stderr, "the AI Doctor's question was not answered\n");
      return 1;
    }
    settle(1500);
    report("ai-reply", meter);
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
    } else if (std::strcmp(argv[i], "--write-stores") == 0 && i + 1 < argc) {
      options.storesOnly = argv[++i];
    } else {
      std::fprintf(stderr, "usage: ui_stall_bench [--short] [--only startup|connection-test|path-run-encode|path-run-save|watch|this-pc|storage-scan|ai-reply] [--write-stores <folder>]\n");
      return 2;
    }
  }
  return run(options);
}
