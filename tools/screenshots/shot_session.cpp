// A screenshot's session: the controller, its stand-ins and its window.

#include "tools/screenshots/shot_session.h"

#include "app/core/background_work.h"
#include "app/core/date_time.h"
#include "app/features/connection_test/connection_history_store.h"
#include "app/features/device_care/frame_timing_source.h"
#include "app/features/device_care/memory_monitor.h"
#include "app/features/device_care/performance_monitor.h"
#include "app/features/monitoring/live_incident_monitor.h"
#include "app/features/monitoring/live_incident_store.h"
#include "app/features/telemetry/app_telemetry_service.h"
#include "app/l10n/app_strings.h"
#include "host/platform/system_counters.h"
#include "tests/support/short_test_controller.h"
#include "tools/screenshots/shot_fixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QVBoxLayout>

#include <map>
#include <optional>
#include <vector>

namespace lanternwick::screenshots {
namespace {

// Every call finishes at once and nothing is kept: isEnabled() stays false even after
// setEnabled(true).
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

// Stands in for the maker's backend, which the screenshots do without: every result is
// accepted, so the result screen shows its cloud sync line as after a normal upload.
class AcceptingUploader final : public ports::ResultUploader {
 public:
  QCoro::Task<void> upload(ConnectionTestResult result) override {
    // Stored before the status changes, so a listener that asks for the last upload's time already
    // gets this result's. Nothing here suspends, so listeners hear saving and saved one straight
    // after the other.
    timestamp_ = result.timestamp;
    set(ResultSyncStatus::saving);
    set(ResultSyncStatus::saved);
    co_return;
  }
  QCoro::Task<void> retry() override { co_return; }
  ResultSyncStatus status() const override { return status_; }
  std::optional<DateTime> lastUploadTimestamp() const override { return timestamp_; }
  int addStatusListener(StatusListener listener) override {
    // Handles count up from 1 and are not reused, so removing an old handle cannot hit a later
    // listener.
    listeners_.emplace(next_, std::move(listener));
    return next_++;
  }
  void removeStatusListener(int handle) override { listeners_.erase(handle); }

 private:
  void set(ResultSyncStatus status) {
    // Set before the listeners run, so status() agrees with the value they are given.
    status_ = status;
    // Iterates over a copy, because a listener may add or remove listeners, itself included, while
    // it is called. One removed during a round is still called in that round.
    const auto listeners = listeners_;
    for (const auto& [handle, listener] : listeners) listener(status);
  }

  ResultSyncStatus status_ = ResultSyncStatus::idle;
  std::optional<DateTime> timestamp_;
  std::map<int, StatusListener> listeners_;
  int next_ = 1;
};

// The real test service with its phases cut short.
test::ShortPhases screenshotPhases() {
  test::ShortPhases phases;
  phases.download = std::chrono::milliseconds(2500);
  phases.upload = std::chrono::milliseconds(2500);
  phases.combined = std::chrono::milliseconds(1500);
  phases.warmup = std::chrono::milliseconds(300);
  phases.downloadRequestBytes = 8 * 1024 * 1024;
  return phases;
}

// This machine's counters, read as the main program reads them for its performance channel.
class HostCounters final : public DesktopSystemCounters {
 public:
  QCoro::Task<Json> read(bool processes) override {
    // The reader runs synchronously on the calling thread. A counter it could not supply is left
    // out of the map rather than written as zero, so a reader of the map must allow for absent
    // keys.
    const SystemCounters c = reader_->read(processes);
    Json map = Json::object();
    if (c.uptimeMicros) map["uptimeMicros"] = *c.uptimeMicros;
    if (c.cores) map["cores"] = *c.cores;
    if (c.cpuTicks)
      map["cpuTicks"] = Json(std::vector<std::int64_t>(c.cpuTicks->begin(), c.cpuTicks->end()));
    if (c.selfCpuMicros) map["selfCpuMicros"] = *c.selfCpuMicros;
    if (c.physicalBytes) map["physicalBytes"] = *c.physicalBytes;
    if (c.pressure) map["pressure"] = *c.pressure;
    if (c.swapBytes) map["swapBytes"] = *c.swapBytes;
    // The list of apps needs both: the caller asked for processes and the reader returned them. An
    // empty list still gives an "apps" key.
    if (processes && c.apps) {
      Json apps = Json::array();
      for (const auto& p : *c.apps)
        apps.push_back(Json{{"id", p.id}, {"name", p.name}, {"bytes", p.bytes}});
      map["apps"] = std::move(apps);
    }
    co_return map;
  }

 private:
  std::unique_ptr<SystemCounterReader> reader_ = createSystemCounterReader();
};

}  // namespace

// The condition is tested before the timeout in each round, so one that already holds returns true
// without handling any event, and one met during the last round still counts. Handlers run inside
// this call, so whatever `done` reads may change between rounds.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.hasExpired(timeout.count())) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Keeps the loop from using a full core when no events are pending.
    QThread::msleep(2);
  }
  return true;
}

// For changes without a condition to wait on, such as a fade. It takes the full time even when
// nothing is left to do; prefer waitUntil() where there is something to test.
void settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!timer.hasExpired(ms)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
}

namespace {

// The controller tests' components; with this machine's diagnostics asked for, those walk the
// route with the system's own hop probe and run its own commands, where the tests' factory has
// an in-process probe that answers from every target one hop away.
class ShotFactory final : public test::ShortTestFactory {
 public:
  ShotFactory(Settings settings, test::ShortPhases phases, bool machineDiagnostics)
      : ShortTestFactory(std::move(settings), phases), machineDiagnostics_(machineDiagnostics) {}
  std::shared_ptr<NativeHopProbe> routeWalker() override {
    // The qualified call skips the tests' factory and uses the base implementation. This and the
    // adapter below follow the same flag, so the probe and the commands come from the same side.
    return machineDiagnostics_ ? ControllerComponentFactory::routeWalker()
                               : ShortTestFactory::routeWalker();
  }
  const NetworkPlatformAdapter& networkPlatformAdapter() const override {
    return machineDiagnostics_ ? ControllerComponentFactory::networkPlatformAdapter()
                               : ShortTestFactory::networkPlatformAdapter();
  }

 private:
  bool machineDiagnostics_;
};

}  // namespace

// The history and the language are stored in the session's folder before the controller is built
// over it. A live log is not seeded here, whatever `liveLog` says. False means the controller was
// still initializing after 20 seconds; the window and the shell are then not built.
bool startSession(Session& session, const std::string& language, const QUrl& worker,
                  bool seedHistory, bool liveLog, bool machineDiagnostics) {
  const std::filesystem::path folder = session.folder.path().toStdString();
  if (seedHistory) {
    ConnectionHistoryStore store(folder);
    bool saved = false;
    // The coroutine works through references to `store` and `saved` and through this lambda's
    // captures, so the block must not end before it has finished; hence the wait below.
    auto save = [&]() -> QCoro::Task<void> {
      co_await store.save(seededWeek());
      saved = true;
    };
    startDetached(save());
    waitUntil([&] { return saved; }, std::chrono::seconds(10));
  }
  session.language = std::make_unique<LanguagePreference>(folder);
  bool selected = false;
  auto choose = [&]() -> QCoro::Task<void> {
    co_await session.language->select(language);
    selected = true;
  };
  startDetached(choose());
  // The selection has to be made before the window's locale scope is built from this preference.
  waitUntil([&] { return selected; }, std::chrono::seconds(5));

  auto environment = test::inertEnvironment(folder, std::make_shared<SilentTelemetry>());
  environment.resultUpload = std::make_shared<AcceptingUploader>();
  // Without `liveLog` the environment keeps what inertEnvironment() put there.
  if (liveLog) {
    environment.liveIncidents =
        std::make_shared<LiveIncidentMonitor>(std::make_unique<FileLiveIncidentStore>(folder));
  }
  // One reader of the machine's counters serves both monitors.
  auto counters = std::make_shared<HostCounters>();
  environment.memoryMonitor = std::make_shared<MemoryMonitor>(counters);
  environment.performanceMonitor = std::make_shared<PerformanceMonitor>(
      nullptr, nullptr, counters, std::make_unique<QtFrameTimingSource>());
  session.controller = std::make_unique<AppController>(
      std::move(environment), std::make_unique<ShotFactory>(
                                  test::shortTestSettings(folder, worker.toString().toStdString()),
                                  screenshotPhases(), machineDiagnostics));
  // Initialization advances only while the event loop runs, which waitUntil() sees to.
  if (!waitUntil([&] { return !session.controller->initializing(); }, std::chrono::seconds(20))) {
    return false;
  }

  // Session declares the window after the controller and the language, so it is destroyed before
  // them, and the shell inside it does not outlive what it refers to. The folder goes last.
  session.window = std::make_unique<QWidget>();
  session.window->setObjectName(QStringLiteral("screenshot-window"));
  new AppLocaleScope(*session.language, session.window.get());
  auto* layout = new QVBoxLayout(session.window.get());
  // Without margins the shell fills the window, so a shot of a given width shows the shell at that
  // width.
  layout->setContentsMargins(0, 0, 0, 0);
  // The window is the parent and owns the shell; the session's pointer is valid only as long as
  // the window.
  session.shell = new DesktopShell(*session.controller, nullptr, session.window.get());
  layout->addWidget(session.shell);
  return true;
}

}  // namespace lanternwick::screenshots
