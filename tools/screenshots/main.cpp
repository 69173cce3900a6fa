// Writes PNGs of the window as a person sees it: Home's overview, a running connection test and
// its result and the Watch section, at 1280 × 720 and at a compact width, in English and
// German. The controller is the
// real one over a temporary folder, testing against the loopback speed-test worker with short
// phases; Home's overview reads a seeded week of results.
//
//   lanternwick_screenshots [--out <folder>] [--fonts <folder>]

#include "app/core/date_time.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_preference.h"
#include "app/features/telemetry/app_telemetry_service.h"
#include "app/features/connection_test/connection_history_store.h"
#include "app/session/app_controller.h"
#include "app/core/background_work.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/font_assets.h"
#include "app/ui/shell/desktop_shell.h"
#include "tests/support/short_test_controller.h"
#include "tools/dev_worker/loopback_worker.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

using namespace lanternwick;

namespace {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.hasExpired(timeout.count())) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

void settle(int ms = 300) {
  QElapsedTimer timer;
  timer.start();
  while (!timer.hasExpired(ms)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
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

// Stands in for the maker's backend, which the screenshots do without: every result is
// accepted, so the result screen shows its cloud sync line as after a normal upload.
class AcceptingUploader final : public ports::ResultUploader {
 public:
  QCoro::Task<void> upload(ConnectionTestResult result) override {
    timestamp_ = result.timestamp;
    set(ResultSyncStatus::saving);
    set(ResultSyncStatus::saved);
    co_return;
  }
  QCoro::Task<void> retry() override { co_return; }
  ResultSyncStatus status() const override { return status_; }
  std::optional<DateTime> lastUploadTimestamp() const override { return timestamp_; }
  int addStatusListener(StatusListener listener) override {
    listeners_.emplace(next_, std::move(listener));
    return next_++;
  }
  void removeStatusListener(int handle) override { listeners_.erase(handle); }

 private:
  void set(ResultSyncStatus status) {
    status_ = status;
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

// A week of results of a line whose latency rises under upload.
std::vector<ConnectionTestResult> seededWeek() {
  std::vector<ConnectionTestResult> results;
  const auto now = std::chrono::system_clock::now();
  for (int i = 11; i >= 0; --i) {
    ConnectionTestResult r;
    r.timestamp = DateTime::local(now - std::chrono::hours(13 * i + 2));
    const double wave = std::sin(i * 0.9);
    r.downloadMbps = 212 + 18 * wave;
    r.uploadMbps = 21.5 + 2 * std::cos(i * 1.3);
    r.downloadPeakMbps = r.downloadMbps + 14;
    r.uploadPeakMbps = r.uploadMbps + 2.5;
    r.idleLatencyMs = 17 + 2 * wave;
    r.idleBaselineMs = r.idleLatencyMs - 0.6;
    r.loadedLatencyDownMs = 41 + 6 * wave;
    r.loadedLatencyUpMs = 104 + 14 * std::cos(i * 0.7) + (11 - i) * 1.5;
    r.jitterMs = 3.2 + wave;
    r.packetLossPercent = i == 4 ? 0.4 : 0.0;
    r.context.isp = "Riverline Fibre";
    r.context.city = "Leeds";
    for (int k = 0; k < 24; ++k) {
      r.idleSamplesMs.push_back(r.idleLatencyMs + 1.8 * std::sin(k * 1.7 + i));
      r.loadedDownSamplesMs.push_back(r.loadedLatencyDownMs + 9 * std::sin(k * 0.6 + i) +
                                      std::min(k, 8) * 0.8);
      r.loadedUpSamplesMs.push_back(r.loadedLatencyUpMs - 30 + std::min(k, 10) * 4.5 +
                                    8 * std::sin(k * 0.9 + i));
    }
    r.latencySamples = 72;
    results.push_back(std::move(r));
  }
  return results;
}

struct Session {
  QTemporaryDir folder;
  std::unique_ptr<LanguagePreference> language;
  std::unique_ptr<AppController> controller;
  std::unique_ptr<QWidget> window;
  DesktopShell* shell = nullptr;
};

bool startSession(Session& session, const std::string& language, const QUrl& worker,
                  bool seedHistory) {
  const std::filesystem::path folder = session.folder.path().toStdString();
  if (seedHistory) {
    ConnectionHistoryStore store(folder);
    bool saved = false;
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
  waitUntil([&] { return selected; }, std::chrono::seconds(5));

  auto environment = test::inertEnvironment(folder, std::make_shared<SilentTelemetry>());
  environment.resultUpload = std::make_shared<AcceptingUploader>();
  session.controller = std::make_unique<AppController>(
      std::move(environment),
      std::make_unique<test::ShortTestFactory>(
          test::shortTestSettings(folder, worker.toString().toStdString()), screenshotPhases()));
  if (!waitUntil([&] { return !session.controller->initializing(); }, std::chrono::seconds(20))) {
    return false;
  }

  session.window = std::make_unique<QWidget>();
  session.window->setObjectName(QStringLiteral("screenshot-window"));
  new AppLocaleScope(*session.language, session.window.get());
  auto* layout = new QVBoxLayout(session.window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  session.shell = new DesktopShell(*session.controller, nullptr, session.window.get());
  layout->addWidget(session.shell);
  return true;
}

bool save(QWidget& window, const QString& path) {
  const bool ok = window.grab().save(path);
  QTextStream(stdout) << (ok ? "wrote " : "could not write ") << path << Qt::endl;
  return ok;
}

// The view as opened, then scrolled to its end (the metrics and the detail rows).
bool shoot(QWidget& window, int width, const QString& path) {
  window.resize(width, 720);
  window.show();
  settle(400);
  bool ok = save(window, path);
  QScrollArea* body = nullptr;
  for (const auto* name : {"home-overview", "speed-test-view", "watch-body-scroll"}) {
    if (!body) body = window.findChild<QScrollArea*>(QString::fromLatin1(name));
  }
  if (body) {
    body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
    settle(100);
    ok &= save(window, QString(path).replace(QStringLiteral(".png"), QStringLiteral("-end.png")));
    body->verticalScrollBar()->setValue(0);
    settle(50);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addOption({QStringLiteral("out"), QStringLiteral("Folder for the PNGs"),
                    QStringLiteral("folder"), QStringLiteral("screenshots")});
  parser.addOption({QStringLiteral("fonts"), QStringLiteral("Folder of the font files"),
                    QStringLiteral("folder"), QStringLiteral(LANTERNWICK_SCREENSHOT_FONT_DIR)});
  parser.addHelpOption();
  parser.process(app);
  registerLanternwickFonts(parser.value(QStringLiteral("fonts")).toStdString());
  AppTheme::apply(app);
  const QString out = parser.value(QStringLiteral("out"));
  QDir().mkpath(out);

  LoopbackWorker worker;
  if (!worker.start()) {
    QTextStream(stderr) << "could not start the loopback worker: " << worker.errorString()
                        << Qt::endl;
    return 1;
  }

  bool ok = true;
  for (const std::string language : {"en", "de"}) {
    const QString tag = QString::fromStdString(language);
    for (const int width : {1280, 960}) {
      const QString size = QString::number(width);
      Session session;
      if (!startSession(session, language, worker.baseUrl(), true)) return 1;
      ok &= shoot(*session.window, width, QStringLiteral("%1/home-%2-%3.png").arg(out, tag, size));

      startDetached(session.controller->runConnectionTest());
      waitUntil(
          [&] {
            const auto& p = session.controller->testProgress();
            return p.phase == ConnectionTestPhase::measuringUpload &&
                   p.loadedUpSamplesMs.size() >= 6;
          },
          std::chrono::seconds(60));
      session.window->resize(width, 720);
      settle(60);
      ok &= session.window->grab().save(QStringLiteral("%1/running-%2-%3.png").arg(out, tag, size));
      QTextStream(stdout) << "wrote " << QStringLiteral("%1/running-%2-%3.png").arg(out, tag, size)
                          << Qt::endl;

      waitUntil([&] { return !session.controller->isTesting(); }, std::chrono::seconds(60));
      ok &=
          shoot(*session.window, width, QStringLiteral("%1/result-%2-%3.png").arg(out, tag, size));
      // The Watch section after the test: a marked moment with the measurement before it.
      startDetached(session.controller->markSymptom());
      session.shell->select(DesktopSection::watch);
      ok &= shoot(*session.window, width, QStringLiteral("%1/watch-%2-%3.png").arg(out, tag, size));
      session.shell->select(DesktopSection::home);
      waitUntil([&] { return session.controller->backgroundWork() == 0; },
                std::chrono::seconds(20));
    }
  }
  worker.stop();
  return ok ? 0 : 1;
}
