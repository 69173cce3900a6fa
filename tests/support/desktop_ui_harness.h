#pragma once

// The real controller over a temporary folder for the screen tests: its connection test runs
// against the loopback worker with short phases, its other components are the inert ones of
// this build. Screens are shown offscreen and looked up by their element keys.

#include "app/features/connection_test/connection_history_store.h"
#include "app/features/home/home_view_model.h"
#include "app/features/telemetry/app_telemetry_service.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_preference.h"
#include "app/session/app_controller.h"
#include "support/run_task.h"
#include "support/short_test_controller.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lanternwick::test {

inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return waitUntil(done, timeout);
}

// Lets deferred work (after-frame callbacks, coalesced rebuilds) run.
inline void settle(int rounds = 5) {
  for (int i = 0; i < rounds; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

class ScreenTelemetry final : public AppTelemetryService {
 public:
  std::vector<std::pair<std::string, Json>> events;
  int count(const std::string& name) const {
    int n = 0;
    for (const auto& [event, properties] : events) n += event == name ? 1 : 0;
    return n;
  }
  QCoro::Task<bool> isEnabled() override { co_return true; }
  QCoro::Task<void> setEnabled(bool) override { co_return; }

 protected:
  QCoro::Task<void> recordEvent(std::string name, Json properties, std::string) override {
    events.emplace_back(std::move(name), std::move(properties));
    co_return;
  }
  QCoro::Task<void> recordError(TelemetryError, std::optional<std::string>, bool, Json) override {
    co_return;
  }
};

// Phases short enough that a whole test takes a few seconds.
inline ShortPhases screenTestPhases() {
  ShortPhases phases;
  phases.download = std::chrono::milliseconds(900);
  phases.upload = std::chrono::milliseconds(900);
  // As long as the single directions: a shorter combined phase sometimes saw no download byte
  // on a loaded machine, and the test failed as unmeasured.
  phases.combined = std::chrono::milliseconds(900);
  phases.warmup = std::chrono::milliseconds(200);
  phases.downloadRequestBytes = 4 * 1024 * 1024;
  return phases;
}

// Phases that end once their streams have moved a set number of bytes, their lengths only a
// guard against a hang: on a fully loaded machine a 0.9 s phase sometimes moved no byte in one
// direction and the test failed; this way how busy the machine is decides only how long it runs.
inline ShortPhases byteEndedTestPhases() {
  ShortPhases phases = screenTestPhases();
  phases.download = std::chrono::milliseconds(60'000);
  phases.upload = std::chrono::milliseconds(60'000);
  phases.combined = std::chrono::milliseconds(60'000);
  phases.byteLimit = 24'000'000;
  return phases;
}

// A controller, a language choice and a window holding the screen under test.
struct ScreenHarness {
  TempDir dir;
  std::shared_ptr<ScreenTelemetry> telemetry = std::make_shared<ScreenTelemetry>();
  // The process's identity store as the controller hands it on; none unless a test sets one.
  std::shared_ptr<DesktopBillingIdentityStore> identity;
  // The AI doctor's client; none unless a test sets one.
  std::shared_ptr<DiagnosticChatService> diagnosticChat;
  // The live-incident log; none unless a test sets one (before `start`).
  std::shared_ptr<LiveIncidentMonitor> liveIncidents;
  std::unique_ptr<LanguagePreference> language;
  std::unique_ptr<AppController> controller;
  std::unique_ptr<QWidget> window;
  // The platform object the controller asks (set before `start`); none: this system's own.
  std::shared_ptr<const SystemPlatform> platform;
  // The commands' runner (set before `start`); none: the process's own.
  DesktopCommandRunner* runner = nullptr;
  // The maker's backend for the setting recommendations (set before `start`); empty: none.
  std::string apiBaseUrl;
  // How the controller's connection test is cut short (set before `start`).
  ShortPhases phases = screenTestPhases();

  // `workerUrl` empty: every test fails as if the worker could not be reached.
  void start(const std::string& workerUrl, const std::vector<ConnectionTestResult>& history = {}) {
    auto settings = shortTestSettings(dir.path(), workerUrl);
    settings.platform = platform;
    if (runner) settings.runner = runner;
    if (!apiBaseUrl.empty()) settings.apiBaseUrl = apiBaseUrl;
    if (!history.empty()) runTask(ConnectionHistoryStore(dir.path()).save(history));
    language = std::make_unique<LanguagePreference>(dir.path());
    auto environment = inertEnvironment(dir.path(), telemetry);
    environment.identityStore = identity;
    environment.diagnosticChat = diagnosticChat;
    if (liveIncidents) environment.liveIncidents = liveIncidents;
    controller = std::make_unique<AppController>(
        std::move(environment), std::make_unique<ShortTestFactory>(std::move(settings), phases));
    waitFor([this] { return !controller->initializing() && controller->backgroundWork() == 0; });
    window = std::make_unique<QWidget>();
    new AppLocaleScope(*language, window.get());
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
  }

  void selectLanguage(const std::string& value) { runTask(language->select(value)); }

  template <typename Screen, typename... Args>
  Screen* show(int width, Args&&... args) {
    return showOver<Screen>(*controller, width, std::forward<Args>(args)...);
  }

  // A screen over one of the controller's view models (`controller->gamingView()` ...).
  template <typename Screen, typename Model, typename... Args>
  Screen* showOver(Model& model, int width, Args&&... args) {
    auto* screen = new Screen(model, std::forward<Args>(args)..., window.get());
    window->layout()->addWidget(screen);
    window->resize(width, 720);
    window->show();
    settle();
    return screen;
  }

  template <typename T = QWidget>
  T* find(const QString& key) const {
    return window->findChild<T*>(key);
  }

  void finish() {
    // Work a screen started without waiting ends before the controller goes.
    if (controller) {
      waitFor([this] {
        return !controller->isTesting() && controller->backgroundWork() == 0 &&
               !controller->homeView().cityStatsLoading();
      });
    }
    window.reset();
    settle();  // views that left the window are deleted before the controller
    controller.reset();
  }
  ~ScreenHarness() { finish(); }
};

}  // namespace lanternwick::test
