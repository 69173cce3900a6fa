#pragma once

#include "support/quiet_monitoring.h"

#include "app/features/connection_test/connection_test_ports.h"
#include "app/features/identity/desktop_billing_identity_store.h"
#include "app/features/telemetry/app_telemetry_service.h"
#include "app/records/result_sync_ports.h"
#include "app/session/app_controller.h"
#include "app/session/controller_component_factory.h"
#include "support/fixture_file.h"
#include "support/scripted_command_runner.h"
#include "support/wait_until.h"

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace lanternwick::test {

// A file's whole text, as bytes ("" when it cannot be read).
inline std::string readText(const std::filesystem::path& path) {
  return test::readWholeFile(path);
}

// Writes `text` as the whole file, making its folder first.
inline void writeText(const std::filesystem::path& path, const std::string& text) {
  // Folders that already exist are no error here, so the same path can be written repeatedly.
  std::filesystem::create_directories(path.parent_path());
  // Binary mode keeps newline bytes as given on every platform. The temporary stream closes at the
  // end of the statement, so the text has left its buffer before a caller reads the file.
  std::ofstream(path, std::ios::binary) << text;
}

// Keeps the events and errors that reach the two protected hooks, in order of arrival. The hooks
// do not look at `enabled`; they record whatever they are passed.
class RecordingTelemetry final : public AppTelemetryService {
 public:
  struct Event {
    std::string name;
    Json properties;
    std::string severity;
  };
  struct Error {
    TelemetryError error;
    bool fatal;
    Json context;
  };

  std::vector<Event> events;
  std::vector<Error> errors;
  bool enabled = true;

  QCoro::Task<bool> isEnabled() override { co_return enabled; }
  QCoro::Task<void> setEnabled(bool value) override {
    enabled = value;
    co_return;
  }

  // Gives the first match, or null when there is none. The pointer leads into `events`, so another
  // recorded event can make it dangle; use it before the controller does more work.
  const Event* findEvent(const std::string& name) const {
    for (const auto& e : events) {
      if (e.name == name) return &e;
    }
    return nullptr;
  }
  int countEvents(const std::string& name) const {
    int n = 0;
    for (const auto& e : events) n += e.name == name ? 1 : 0;
    return n;
  }
  // Matches on the "operation" text in the context, not on the error itself. A context without
  // that key counts as an empty string, so searching for "" finds the first such error.
  const Error* findError(const std::string& operation) const {
    for (const auto& e : errors) {
      if (e.context.value("operation", std::string()) == operation) return &e;
    }
    return nullptr;
  }

 protected:
  QCoro::Task<void> recordEvent(std::string name, Json properties, std::string severity) override {
    events.push_back({std::move(name), std::move(properties), std::move(severity)});
    co_return;
  }
  // The unnamed optional string is dropped, so tests cannot check it through `errors`.
  QCoro::Task<void> recordError(TelemetryError error, std::optional<std::string>, bool fatal,
                                Json context) override {
    errors.push_back({std::move(error), fatal, std::move(context)});
    co_return;
  }
};

// Returns the same identity on each call and stores nothing, so repeated loads agree.
class FixedIdentityStore final : public DesktopBillingIdentityStore {
 public:
  QCoro::Task<DesktopBillingIdentity> loadOrCreate() override {
    co_return DesktopBillingIdentity("11111111-2222-4333-8444-555555555555", "secret-token");
  }
};

// Status and timestamp are both worked out from `uploads`: idle and no time while it is empty,
// then saved and the time of the result added last, even if an earlier entry has a later time.
// Listeners are not kept or called, so a status change has to be polled.
class RecordingUploader final : public ports::ResultUploader {
 public:
  std::vector<ConnectionTestResult> uploads;
  QCoro::Task<void> upload(ConnectionTestResult result) override {
    uploads.push_back(std::move(result));
    co_return;
  }
  QCoro::Task<void> retry() override { co_return; }
  ResultSyncStatus status() const override {
    return uploads.empty() ? ResultSyncStatus::idle : ResultSyncStatus::saved;
  }
  std::optional<DateTime> lastUploadTimestamp() const override {
    if (uploads.empty()) return std::nullopt;
    return uploads.back().timestamp;
  }
  int addStatusListener(StatusListener) override { return 0; }
  void removeStatusListener(int) override {}
};

// A test service that answers with a prepared result (or failure) at once.
class ScriptedTestRunner final : public ports::ConnectionTestRunner {
 public:
  // Must be set before run(), since calling an empty std::function throws. It may throw on purpose
  // to play a failed test; the exception then reaches whoever awaits the task.
  std::function<ConnectionTestResult(const ConnectionTestConfig&)> answer;
  std::vector<ConnectionTestConfig> configs;
  ProgressListener listener;

  // The config is stored and one progress report sent before `answer` is called, so both can be
  // checked even when the answer is an exception.
  QCoro::Task<ConnectionTestResult> run(ConnectionTestConfig config) override {
    configs.push_back(config);
    if (listener) listener(ConnectionTestProgress{ConnectionTestPhase::measuringLatency, 0.05});
    co_return answer(config);
  }
  void setProgressListener(ProgressListener l) override { listener = std::move(l); }
  std::int64_t lastRunBytes() const override { return 0; }
};

// The real components over a test folder, with hooks for the ones a test replaces.
class TestComponentFactory : public test::QuietMonitoringFactory {
 public:
  using test::QuietMonitoringFactory::QuietMonitoringFactory;

  // A hook left empty gives the default in its override below. Set it before the controller asks
  // for that component, as it is looked up at the moment of the call.
  std::function<std::unique_ptr<ports::ConnectionTestRunner>()> makeTestService;
  std::function<std::unique_ptr<SupportBundleService>()> makeSupportBundles;
  std::function<std::unique_ptr<ports::CityStatsSource>()> makeCityStats;
  std::function<std::unique_ptr<LatencyLocalizationService>()> makeLocalization;
  std::vector<std::string> built;

  // Copies the name into a string, because the view may not outlive the call. `built` therefore
  // shows which components were announced, and in what order.
  void willBuild(std::string_view component) override { built.emplace_back(component); }
  std::unique_ptr<ports::ConnectionTestRunner> connectionTestService() override {
    if (makeTestService) return makeTestService();
    // The qualified name calls this class's version directly, passing over any override in
    // between.
    return ControllerComponentFactory::connectionTestService();
  }
  std::unique_ptr<SupportBundleService> supportBundleService() override {
    if (makeSupportBundles) return makeSupportBundles();
    return ControllerComponentFactory::supportBundleService();
  }
  std::function<std::unique_ptr<SupportBundleUploader>()> makeSupportUploader;
  std::unique_ptr<SupportBundleUploader> supportBundleUploader() override {
    if (makeSupportUploader) return makeSupportUploader();
    return ControllerComponentFactory::supportBundleUploader();
  }
  // No controller under test may probe the internet: its ECN path check has no probe.
  std::unique_ptr<EcnPathCheck> ecnPathCheck() override {
    return std::make_unique<EcnPathCheck>(nullptr, *settings().clock);
  }
  std::unique_ptr<ports::CityStatsSource> cityStatsService() override {
    if (makeCityStats) return makeCityStats();
    return ControllerComponentFactory::cityStatsService();
  }
  // The localization after each test finds no tools (nothing is pinged) and loads the worker
  // only briefly.
  ScriptedCommandRunner localizationRunner;
  std::unique_ptr<LatencyLocalizationService> latencyLocalizationService() override {
    if (makeLocalization) return makeLocalization();
    // Only these three values differ from the service's own defaults; the download is 64 * 1024 =
    // 65,536 bytes. The Windows adapters are used whatever system the tests run on.
    LatencyLocalizationService::Settings brief;
    brief.loadDuration = std::chrono::milliseconds(200);
    brief.loadLead = std::chrono::milliseconds(50);
    brief.downloadBytes = 64 * 1024;
    return std::make_unique<LatencyLocalizationService>(
        NetworkPlatformAdapters::windows(), localizationRunner,
        QUrl(QString::fromStdString(settings().workerBaseUrl)), *settings().clock, brief);
  }
};

// Puts the home folder inside the test folder: /tmp/t gives /tmp/t/home. The path is only named
// here, not created.
inline ControllerComponentFactory::Settings factorySettings(const std::filesystem::path& folder) {
  ControllerComponentFactory::Settings settings;
  settings.supportFolder = folder;
  settings.executablePath = "/opt/lanternwick/Lanternwick";
  settings.homeFolder = (folder / "home").string();
  return settings;
}

// Finishes as soon as it is awaited; it fills both watchdog hooks, which take a function.
inline QCoro::Task<void> nothingToDo() {
  co_return;
}

// The process entry's components for a controller under test.
struct ControllerEnvironment {
  // These pointers are shared with the environment that make() returns, so a test reads the
  // controller's records through its own struct.
  std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
  std::shared_ptr<RecordingUploader> uploader = std::make_shared<RecordingUploader>();
  std::shared_ptr<PerformanceMonitor> performance =
      std::make_shared<PerformanceMonitor>(nullptr, nullptr, nullptr, nullptr);
  std::shared_ptr<DesktopCommandService> commands = std::make_shared<DesktopCommandService>();
  // This and the next pointer stay null unless a test fills them in.
  std::shared_ptr<ProfileSettingsService> profileSettings;
  std::shared_ptr<RemoteWindowUploadService> remoteWindowUpload;
  std::shared_ptr<DesktopBillingIdentityStore> identityStore;  // none unless a test gives one

  // Fill in the fields first: a pointer replaced afterwards does not reach an environment already
  // made. Two calls share the recorders, commands and performance monitor, but each gets its own
  // account deletion, memory monitor and preference store.
  AppControllerEnvironment make(const std::filesystem::path& folder) const {
    AppControllerEnvironment env;
    env.identityStore = identityStore;
    env.telemetry = telemetry;
    env.accountDeletion = std::make_shared<AccountDeletionService>("", nullptr, "");
    env.desktopCommands = commands;
    env.liveIncidents = nullptr;  // no live-incident history in these tests
    env.memoryMonitor = std::make_shared<MemoryMonitor>(nullptr);
    env.performanceMonitor = performance;
    env.profileSettings = profileSettings;
    env.resultUpload = uploader;
    env.anonymousResults = std::make_shared<AnonymousResultsPreferenceStore>(folder);
    env.remoteWindowUpload = remoteWindowUpload;
    env.watchdogEnd = &nothingToDo;
    env.watchdogBegin = &nothingToDo;
    return env;
  }
};

// Waits for the first run of `initialize` and all work started without waiting.
inline bool waitForIdle(const AppController& controller,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  // Both conditions are needed: the background count may still be zero while initialize has yet to
  // start that work.
  return waitUntil([&] { return !controller.initializing() && controller.backgroundWork() == 0; },
                   timeout);
}

}  // namespace lanternwick::test
