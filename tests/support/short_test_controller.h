#pragma once

#include "quiet_monitoring.h"

// The real controller with its connection test cut short, for programs that drive a whole test
// against the loopback speed-test worker in a few seconds: the screen tests, the controller's
// flow test and the screenshot tool. Header only, so a tool can use it without gtest.

#include "app/features/telemetry/app_telemetry_service.h"
#include "app/session/app_controller.h"
#include "app/session/connection_test_adapters.h"
#include "app/session/controller_component_factory.h"
#include "scripted_command_runner.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace lanternwick::test {

// How long each phase of a shortened test runs; unset: the phase keeps its own length.
struct ShortPhases {
  std::chrono::milliseconds download{0};
  std::chrono::milliseconds upload{0};
  std::optional<std::chrono::milliseconds> combined;
  std::chrono::milliseconds warmup{0};
  std::int64_t downloadRequestBytes = 0;
  // Set: each phase ends once its streams have moved this many bytes.
  std::optional<std::int64_t> byteLimit;
};

// The real test service with its phases cut short.
class ShortTestRunner final : public ports::ConnectionTestRunner {
 public:
  ShortTestRunner(std::unique_ptr<ConnectionTestServiceRunner> inner, ShortPhases phases)
      : inner_(std::move(inner)), phases_(phases) {}
  QCoro::Task<ConnectionTestResult> run(ConnectionTestConfig config) override {
    config.downloadDuration = phases_.download;
    config.uploadDuration = phases_.upload;
    if (phases_.combined) config.combinedDuration = *phases_.combined;
    config.warmup = phases_.warmup;
    config.downloadRequestBytes = phases_.downloadRequestBytes;
    if (phases_.byteLimit) config.byteLimit = phases_.byteLimit;
    return inner_->run(std::move(config));
  }
  void setProgressListener(ProgressListener listener) override {
    inner_->setProgressListener(std::move(listener));
  }
  std::int64_t lastRunBytes() const override { return inner_->lastRunBytes(); }

 private:
  std::unique_ptr<ConnectionTestServiceRunner> inner_;
  ShortPhases phases_;
};

// A shortened test service against the factory's worker, run through the factory's runner.
inline std::unique_ptr<ports::ConnectionTestRunner> makeShortTestRunner(
    const ControllerComponentFactory& factory, ShortPhases phases) {
  ConnectionTestServiceOptions options;
  options.workerBaseUrl = QUrl(QString::fromStdString(factory.settings().workerBaseUrl));
  return std::make_unique<ShortTestRunner>(
      std::make_unique<ConnectionTestServiceRunner>(std::move(options), factory.runner()), phases);
}

// The inert components of this build, with a shortened test service when a worker is set (none:
// every test fails as if the worker could not be reached). The stall bench extends it.
class ShortTestFactory : public QuietMonitoringFactory {
 public:
  ShortTestFactory(Settings settings, ShortPhases phases)
      : QuietMonitoringFactory(std::move(settings)), phases_(phases) {}
  std::unique_ptr<ports::ConnectionTestRunner> connectionTestService() override {
    if (settings().workerBaseUrl.empty())
      return ControllerComponentFactory::connectionTestService();
    return makeShortTestRunner(*this, phases_);
  }
  // No controller under test may probe the internet: its ECN path check has no probe.
  std::unique_ptr<EcnPathCheck> ecnPathCheck() override {
    return std::make_unique<EcnPathCheck>(nullptr, *settings().clock);
  }
  // The localization after each test finds no tools (nothing is pinged) and loads the worker
  // only briefly.
  std::unique_ptr<LatencyLocalizationService> latencyLocalizationService() override {
    LatencyLocalizationService::Settings brief;
    brief.loadDuration = std::chrono::milliseconds(200);
    brief.loadLead = std::chrono::milliseconds(50);
    brief.downloadBytes = 64 * 1024;
    return std::make_unique<LatencyLocalizationService>(
        NetworkPlatformAdapters::windows(), localizationRunner_,
        QUrl(QString::fromStdString(settings().workerBaseUrl)), *settings().clock, brief);
  }

 private:
  ShortPhases phases_;
  ScriptedCommandRunner localizationRunner_;
};

inline QCoro::Task<void> noWatchdog() {
  co_return;
}

// Factory settings over `folder`, as an installed program under /opt would have them.
inline ControllerComponentFactory::Settings shortTestSettings(const std::filesystem::path& folder,
                                                              const std::string& workerUrl) {
  ControllerComponentFactory::Settings settings;
  settings.supportFolder = folder;
  settings.workerBaseUrl = workerUrl;
  settings.executablePath = "/opt/lanternwick/Lanternwick";
  settings.homeFolder = (folder / "home").string();
  return settings;
}

// The controller's environment with the given telemetry and inert ports everywhere else.
inline AppControllerEnvironment inertEnvironment(const std::filesystem::path& folder,
                                                 std::shared_ptr<AppTelemetryService> telemetry) {
  AppControllerEnvironment env;
  env.telemetry = std::move(telemetry);
  env.accountDeletion = std::make_shared<AccountDeletionService>("", nullptr, "");
  env.desktopCommands = std::make_shared<DesktopCommandService>();
  env.liveIncidents = nullptr;  // no live-incident history in these tests
  env.memoryMonitor = std::make_shared<MemoryMonitor>(nullptr);
  env.performanceMonitor = std::make_shared<PerformanceMonitor>(nullptr, nullptr, nullptr, nullptr);
  env.anonymousResults = std::make_shared<AnonymousResultsPreferenceStore>(folder);
  env.watchdogEnd = &noWatchdog;
  env.watchdogBegin = &noWatchdog;
  return env;
}

}  // namespace lanternwick::test
