// Writes PNGs of the window as a person sees it: Home's overview, a running connection test, its
// result and a failed test, and the Watch section, at 1280 × 720 and at 800 pixels wide, in
// English and German. The controller is the real one over a temporary folder, testing against the
// loopback speed-test worker with short phases; Home's overview reads a seeded week of results.
//
//   lanternwick_screenshots [--out <folder>] [--fonts <folder>]
//                           [--only dial|investigate|sections|settings|watch]
//                           [--languages en,de,ru] [--widths 1600,900] [--sections watch,...]
//                           [--height 720] [--run-diagnostics]
//
// "sections" shoots every section in English and German at 1280 and 900 pixels (or the
// languages, widths and sections given) as 8-bit PNGs (the pictures in docs/images/sections/).

#include "app/features/monitoring/incident_models.h"
#include "app/features/monitoring/live_incident_monitor.h"
#include "app/features/monitoring/live_incident_store.h"
#include "app/features/monitoring/monitor_state_store.h"
#include "app/core/date_time.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_preference.h"
#include "app/features/telemetry/app_telemetry_service.h"
#include "app/features/connection_test/connection_history_store.h"
#include "app/session/app_controller.h"
#include "app/core/background_work.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/font_assets.h"
#include "app/ui/shell/dashboard_page.h"
#include "app/ui/shell/desktop_shell.h"
#include "app/ui/kit/shell_dialog.h"
#include "tests/support/short_test_controller.h"
#include "tools/dev_worker/loopback_worker.h"
#include "tools/screenshots/investigate_shots.h"
#include "app/features/device_care/device_care_view_model.h"
#include "app/features/diagnostics/diagnostics_view_model.h"
#include "app/features/device_care/frame_timing_source.h"
#include "app/features/device_care/memory_monitor.h"
#include "app/features/device_care/performance_monitor.h"
#include "host/platform/system_counters.h"

#include <QAbstractButton>
#include <fstream>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QHash>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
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
    r.timestamp = DateTime::local(now - std::chrono::hours(13 * i) - std::chrono::minutes(10));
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

// This machine's counters, read as the main program reads them for its performance channel.
class HostCounters final : public DesktopSystemCounters {
 public:
  QCoro::Task<Json> read(bool processes) override {
    const SystemCounters c = reader_->read(processes);
    Json map = Json::object();
    if (c.uptimeMicros) map["uptimeMicros"] = *c.uptimeMicros;
    if (c.cores) map["cores"] = *c.cores;
    if (c.cpuTicks) map["cpuTicks"] = Json(std::vector<std::int64_t>(c.cpuTicks->begin(), c.cpuTicks->end()));
    if (c.selfCpuMicros) map["selfCpuMicros"] = *c.selfCpuMicros;
    if (c.physicalBytes) map["physicalBytes"] = *c.physicalBytes;
    if (c.pressure) map["pressure"] = *c.pressure;
    if (c.swapBytes) map["swapBytes"] = *c.swapBytes;
    if (processes && c.apps) {
      Json apps = Json::array();
      for (const auto& p : *c.apps) apps.push_back(Json{{"id", p.id}, {"name", p.name}, {"bytes", p.bytes}});
      map["apps"] = std::move(apps);
    }
    co_return map;
  }

 private:
  std::unique_ptr<SystemCounterReader> reader_ = createSystemCounterReader();
};

// A home folder with caches, downloads and trash for the storage view to measure.
void seedHome(const std::filesystem::path& home) {
  auto put = [](const std::filesystem::path& path, std::size_t bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(bytes) - 1);
    out.put('\0');
  };
  put(home / "Downloads" / "installer.iso", 48u << 20);
  put(home / "Downloads" / "photos.zip", 12u << 20);
  put(home / ".cache" / "pip" / "wheels" / "numpy.whl", 21u << 20);
  put(home / ".npm" / "_cacache" / "content" / "blob", 9u << 20);
  put(home / ".gradle" / "caches" / "modules" / "jar", 33u << 20);
  put(home / ".local" / "share" / "Trash" / "files" / "old.mov", 6u << 20);
  put(home / ".config" / "lanternwick-screenshots" / "settings.ini", 1u << 10);
}

// Two recorded incidents of the seeded week for the Watch section: a long evening one with loss
// and a short one from this morning.
void seedIncidents(const std::filesystem::path& folder) {
  const auto week = seededWeek();
  const auto now = std::chrono::system_clock::now();
  Json incidents = Json::array();
  auto add = [&](std::chrono::minutes startAgo, std::chrono::minutes length,
                 std::vector<MonitorAlertKind> kinds, std::size_t around) {
    Incident incident;
    incident.id = "incident-shot-" + std::to_string(startAgo.count());
    incident.startedAt = DateTime::local(now - startAgo);
    incident.endedAt = DateTime::local(now - startAgo + length);
    incident.kinds = std::move(kinds);
    for (std::size_t i = around - 2; i < around; ++i) incident.contextBefore.push_back(week[i]);
    auto during = week[around];
    during.timestamp = *incident.endedAt;
    during.loadedLatencyUpMs = 212;
    during.packetLossPercent = 1.6;
    incident.samplesDuring.push_back(during);
    incidents.push_back(incident.toJson());
  };
  add(std::chrono::minutes(60 * 80), std::chrono::minutes(47),
      {MonitorAlertKind::latencyDegraded, MonitorAlertKind::packetLoss}, 5);
  add(std::chrono::minutes(60 * 27), std::chrono::minutes(18),
      {MonitorAlertKind::bufferbloatRegressed}, 9);
  std::ofstream(folder / "incidents.json") << incidents.dump();
}

// The week of the scheduled monitor: a check every six hours, the one two hours ago found the
// line cut (no answer) and the latest answered; the next is not due yet.
void seedMonitorState(const std::filesystem::path& folder) {
  const auto now = std::chrono::system_clock::now();
  MonitorState state;
  for (int i = 27; i >= 0; --i) {
    MonitorCheckRecord record;
    record.startedAt = DateTime::local(now - std::chrono::hours(6 * i) - std::chrono::minutes(50));
    record.endedAt = DateTime::local(now - std::chrono::hours(6 * i) - std::chrono::minutes(49));
    record.outcome = i == 1 ? MonitorCheckOutcome::failed : MonitorCheckOutcome::succeeded;
    record.bytes = i == 1 ? 41'000 : 38'000'000;
    if (i == 1) record.error = "Could not reach the test server. The connection may be down.";
    state.attempts.push_back(std::move(record));
  }
  state.lastRunAt = state.attempts.back().startedAt;
  std::ofstream(folder / "monitor_state.json") << FileMonitorStateStore::encode(state);
}

// The live log of a line that dropped: three short drops in the last hour and a two-minute
// outage twenty minutes ago.
void seedLiveIncidents(const std::filesystem::path& folder) {
  class Memory final : public LiveIncidentStore {
   public:
    QCoro::Task<LiveIncidentHistory> load() override { co_return LiveIncidentHistory{}; }
    QCoro::Task<void> save(std::vector<LiveIncident>, bool) override { co_return; }
  } store;
  LiveIncidentMonitor monitor(store);
  DateTime at = DateTime::local(std::chrono::system_clock::now() - std::chrono::minutes(55));
  auto ping = [&](bool ok, std::chrono::seconds step) {
    at.instant += step;
    monitor.record({at, ok ? 14.0 : 0.0, ok, 0, 0}, "ethernet", "ethernet:true:1", false, false,
                   "8.8.8.8");
  };
  // A healthy half minute closes an incident as recovered.
  auto healthy = [&] {
    for (int k = 0; k < 32; ++k) ping(true, std::chrono::seconds(1));
  };
  for (int i = 0; i < 3; ++i) {
    ping(false, std::chrono::seconds(1));
    ping(true, std::chrono::seconds(16 + 100 * i));
    healthy();
  }
  at.instant += std::chrono::minutes(25);
  for (int i = 0; i < 120; ++i) ping(false, std::chrono::seconds(1));
  healthy();
  auto incidents = monitor.incidents();
  std::reverse(incidents.begin(), incidents.end());
  std::ofstream(folder / "live-incidents.json") << FileLiveIncidentStore::encode(incidents, false);
}

struct Session {
  QTemporaryDir folder;
  std::unique_ptr<LanguagePreference> language;
  std::unique_ptr<AppController> controller;
  std::unique_ptr<QWidget> window;
  DesktopShell* shell = nullptr;
};

bool startSession(Session& session, const std::string& language, const QUrl& worker,
                  bool seedHistory, bool liveLog = false) {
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
  if (liveLog) {
    environment.liveIncidents =
        std::make_shared<LiveIncidentMonitor>(std::make_unique<FileLiveIncidentStore>(folder));
  }
  auto counters = std::make_shared<HostCounters>();
  environment.memoryMonitor = std::make_shared<MemoryMonitor>(counters);
  environment.performanceMonitor = std::make_shared<PerformanceMonitor>(
      nullptr, nullptr, counters, std::make_unique<QtFrameTimingSource>());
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
// Saves the window, then again scrolled to the end of the section's scroll body when it has one.
bool shootSection(QWidget& window, const QString& surfaceName, const QString& path) {
  // The section fades in once built; the Settings section takes longest to build.
  settle(1500);
  bool ok = save(window, path);
  QWidget* surface = window.findChild<QWidget*>(surfaceName);
  if (auto* body = surface ? surface->findChild<QScrollArea*>() : nullptr) {
    if (body->verticalScrollBar()->maximum() > 0) {
      body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
      settle(100);
      ok &= save(window, QString(path).replace(QStringLiteral(".png"), QStringLiteral("-end.png")));
    }
  }
  return ok;
}

// Settings and Account, English and German, wide and compact, with the deletion's confirmation.
bool shootSettings(const QString& out, const QUrl& worker) {
  bool ok = true;
  for (const std::string language : {"en", "de"}) {
    const QString tag = QString::fromStdString(language);
    for (const int width : {1280, 800}) {
      const QString size = QString::number(width);
      Session session;
      if (!startSession(session, language, worker, true)) return false;
      session.window->resize(width, 720);
      session.window->show();
      session.shell->select(DesktopSection::settings);
      ok &= shootSection(*session.window, QStringLiteral("settings-surface"),
                         QStringLiteral("%1/settings-%2-%3.png").arg(out, tag, size));
      // The helper service's row, in the middle of the privacy column.
      auto* settingsBody = session.window->findChild<QWidget*>(QStringLiteral("settings-surface"));
      auto* settingsScroll = settingsBody ? settingsBody->findChild<QScrollArea*>() : nullptr;
      auto* helper = session.window->findChild<QWidget*>(QStringLiteral("settings-helper"));
      if (settingsScroll && helper) {
        settingsScroll->verticalScrollBar()->setValue(
            helper->mapTo(settingsScroll->widget(), QPoint(0, 0)).y() - 300);
        settle(100);
        ok &= save(*session.window, QStringLiteral("%1/settings-helper-%2-%3.png").arg(out, tag, size));
      }
      session.shell->select(DesktopSection::account);
      ok &= shootSection(*session.window, QStringLiteral("account-surface"),
                         QStringLiteral("%1/account-%2-%3.png").arg(out, tag, size));
      if (auto* start = session.window->findChild<QAbstractButton*>(QStringLiteral("account-delete"))) {
        start->click();
        settle(200);
        // Armed, as the user sees it before the last press: "Delete permanently" in the error
        // colours.
        if (auto* field = session.window->findChild<QLineEdit*>(QStringLiteral("account-delete-confirm-field"))) {
          field->setText(QStringLiteral("DELETE"));
          settle(100);
        }
        ok &= save(*session.window, QStringLiteral("%1/account-delete-%2-%3.png").arg(out, tag, size));
        // Nothing is deleted: the confirmation is dismissed and its flow ends.
        if (auto* dialog = session.window->findChild<ShellDialog*>(QStringLiteral("account-delete-confirm")))
          dialog->dismiss();
        settle(300);
      }
      // The AI Doctor side panel over the account section: its header with the sparkle.
      session.shell->toggleAiPanel();
      settle(600);
      ok &= save(*session.window, QStringLiteral("%1/ai-panel-%2-%3.png").arg(out, tag, size));
      session.shell->toggleAiPanel();
      settle(300);
    }
  }
  return ok;
}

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

// A PNG with an 8-bit palette: a screen has few colours, and the file stays small.
// The palette is the 256 colours that cover most pixels (the surfaces, bands and text); the
// rest, mostly the edges of smoothed text, take the nearest of them.
bool saveSmall(QWidget& window, const QString& path) {
  const QImage full = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  QHash<QRgb, qint64> counts;
  for (int y = 0; y < full.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(full.constScanLine(y));
    for (int x = 0; x < full.width(); ++x) ++counts[line[x]];
  }
  std::vector<std::pair<qint64, QRgb>> byCount;
  byCount.reserve(static_cast<std::size_t>(counts.size()));
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) byCount.emplace_back(it.value(), it.key());
  std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  QList<QRgb> table;
  for (std::size_t i = 0; i < byCount.size() && i < 256; ++i) table.push_back(byCount[i].second);
  const QImage image =
      full.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither | Qt::AvoidDither);
  const bool ok = image.save(path);
  QTextStream(stdout) << (ok ? "wrote " : "could not write ") << path << Qt::endl;
  return ok;
}

// The section's scroll body: the visible scroll area of the page with the most to scroll.
QScrollArea* sectionBody(DesktopShell& shell) {
  QScrollArea* best = nullptr;
  if (QWidget* page = shell.page()) {
    for (auto* area : page->findChildren<QScrollArea*>()) {
      if (!area->isVisible()) continue;
      if (!best || area->verticalScrollBar()->maximum() > best->verticalScrollBar()->maximum())
        best = area;
    }
  }
  return best;
}

// Every section of the window in English and German, 1280 and 900 pixels wide, 720 high (or as
// given), over a seeded week (results, incidents, the scheduled checks with one that found the
// line cut, a live log with drops and an outage, a measured home folder): the section as opened
// and, when it scrolls, at its end; and Home with the AI side panel open. Written as 8-bit PNGs.
bool shootEverySection(const QString& out, const QUrl& worker, const QStringList& languages,
                       const QList<int>& widths, const QStringList& only, int height,
                       bool runDiagnostics) {
  bool ok = true;
  const std::pair<DesktopSection, const char*> sections[] = {
      {DesktopSection::home, "home"},         {DesktopSection::fix, "fix"},
      {DesktopSection::investigate, "investigate"}, {DesktopSection::watch, "watch"},
      {DesktopSection::gaming, "gaming"},     {DesktopSection::thisPc, "this-pc"},
      {DesktopSection::account, "account"},   {DesktopSection::settings, "settings"},
      {DesktopSection::aiDoctor, "ai-doctor"}};
  for (const QString& tag : languages) {
    const std::string language = tag.toStdString();
    for (const int width : widths) {
      const QString size = QString::number(width);
      Session session;
      const std::filesystem::path folder = session.folder.path().toStdString();
      seedIncidents(folder);
      seedMonitorState(folder);
      seedLiveIncidents(folder);
      seedHome(folder / "home");
      if (!startSession(session, language, worker, true, true)) return false;
      DeviceCareViewModel& care = session.controller->deviceCareView();
      startDetached(care.inspectStorage(false));
      waitUntil([&] { return care.lastStorageInsight().has_value() && !care.isStorageBusy(); },
                std::chrono::seconds(60));
      session.window->resize(width, height);
      session.window->show();
      settle(400);
      for (const auto& [section, name] : sections) {
        if (!only.isEmpty() && !only.contains(QLatin1String(name))) continue;
        if (section == DesktopSection::investigate && runDiagnostics) {
          // A real run of this machine's diagnostics: in a network namespace with nothing but
          // loopback it shows how a cut line reads.
          DiagnosticsViewModel& diagnostics = session.controller->diagnosticsView();
          startDetached(diagnostics.runDiagnostics());
          waitUntil([&] { return !diagnostics.isRunningDiagnostics(); }, std::chrono::seconds(120));
        }
        session.shell->select(section);
        settle(1500);  // past the fade-in; Settings builds longest
        const QString path =
            QStringLiteral("%1/%2-%3-%4.png").arg(out, QLatin1String(name), tag, size);
        ok &= saveSmall(*session.window, path);
        if (QScrollArea* body = sectionBody(*session.shell);
            body && body->verticalScrollBar()->maximum() > 0) {
          body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
          settle(150);
          ok &= saveSmall(*session.window,
                          QString(path).replace(QStringLiteral(".png"), QStringLiteral("-end.png")));
          body->verticalScrollBar()->setValue(0);
        }
        if (section == DesktopSection::thisPc) {
          // The memory and performance tabs, two samples in (5 s apart).
          for (const char* tab : {"memory", "performance"}) {
            if (auto* button = session.window->findChild<QAbstractButton*>(
                    QStringLiteral("this-pc-tab-") + QString::fromLatin1(tab))) {
              button->click();
              settle(5600);
              ok &= saveSmall(*session.window, QStringLiteral("%1/this-pc-%2-%3-%4.png")
                                                   .arg(out, QLatin1String(tab), tag, size));
            }
          }
          if (auto* button = session.window->findChild<QAbstractButton*>(
                  QStringLiteral("this-pc-tab-storage")))
            button->click();
        }
      }
      if (!only.isEmpty() && !only.contains(QStringLiteral("home"))) continue;
      session.shell->select(DesktopSection::home);
      settle(600);
      session.shell->toggleAiPanel();
      settle(800);
      ok &= saveSmall(*session.window,
                      QStringLiteral("%1/home-ai-panel-%2-%3.png").arg(out, tag, size));
      session.shell->toggleAiPanel();
      settle(200);
      // A running test as the phase list shows it, in its upload phase.
      startDetached(session.controller->setSpeedTestHeroArm(SpeedTestHeroArm::phaseList));
      startDetached(session.controller->runConnectionTest());
      waitUntil(
          [&] {
            const auto& p = session.controller->testProgress();
            return p.phase == ConnectionTestPhase::measuringUpload && p.loadedUpSamplesMs.size() >= 6;
          },
          std::chrono::seconds(60));
      settle(60);
      ok &= saveSmall(*session.window, QStringLiteral("%1/home-running-%2-%3.png").arg(out, tag, size));
      waitUntil([&] { return !session.controller->isTesting(); }, std::chrono::seconds(60));
      settle(400);
      ok &= saveSmall(*session.window, QStringLiteral("%1/home-result-%2-%3.png").arg(out, tag, size));
      waitUntil([&] { return session.controller->backgroundWork() == 0; }, std::chrono::seconds(20));
    }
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
  parser.addOption({QStringLiteral("only"),
                    QStringLiteral("Only these screens: dial, home, investigate, sections, settings or watch"),
                    QStringLiteral("screens")});
  parser.addOption({QStringLiteral("languages"),
                    QStringLiteral("With --only sections or investigate: the languages, comma separated (en,de)"),
                    QStringLiteral("codes")});
  parser.addOption({QStringLiteral("widths"),
                    QStringLiteral("With --only sections or investigate: the window widths, comma separated (1280,900)"),
                    QStringLiteral("pixels")});
  parser.addOption({QStringLiteral("height"),
                    QStringLiteral("With --only sections: the window height (720)"),
                    QStringLiteral("pixels"), QStringLiteral("720")});
  parser.addOption({QStringLiteral("run-diagnostics"),
                    QStringLiteral("With --only sections: run this machine's diagnostics before Investigate's "
                                   "shots (start the tool in a network namespace)")});
  parser.addOption({QStringLiteral("sections"),
                    QStringLiteral("With --only sections: only these sections, comma separated (home,watch,...)"),
                    QStringLiteral("names")});
  parser.addHelpOption();
  parser.process(app);
  registerLanternwickFonts(parser.value(QStringLiteral("fonts")).toStdString());
  AppTheme::apply(app);
  const QString out = parser.value(QStringLiteral("out"));
  QDir().mkpath(out);

  const QString only = parser.value(QStringLiteral("only"));
  auto listed = [&](const char* option, const QStringList& fallback) {
    const QString value = parser.value(QString::fromLatin1(option));
    return value.isEmpty() ? fallback : value.split(QLatin1Char(','), Qt::SkipEmptyParts);
  };
  auto listedWidths = [&](const QStringList& fallback) {
    QList<int> widths;
    for (const QString& width : listed("widths", fallback)) widths.push_back(width.toInt());
    return widths;
  };
  const QStringList englishGerman{QStringLiteral("en"), QStringLiteral("de")};
  if (only == QStringLiteral("investigate")) {
    return shootInvestigate(out, listed("languages", englishGerman),
                            listedWidths({QStringLiteral("1280"), QStringLiteral("900")}))
               ? 0
               : 1;
  }
  if (only == QStringLiteral("watch")) {
    // The Watch section over the seeded week, without running a test first.
    bool shot = true;
    for (const std::string language : {"en", "de"}) {
      for (const int width : {1280, 900}) {
        Session session;
        seedIncidents(session.folder.path().toStdString());
        if (!startSession(session, language, QUrl(QStringLiteral("http://127.0.0.1:9")), true)) {
          return 1;
        }
        session.shell->select(DesktopSection::watch);
        settle(600);  // past the section's fade-in
        const QString path = QStringLiteral("%1/watch-week-%2-%3.png")
                                 .arg(out, QString::fromStdString(language), QString::number(width));
        shot &= shoot(*session.window, width, path);
        // The middle: the latency chart and the recorded incidents.
        auto* body = session.window->findChild<QScrollArea*>(QStringLiteral("watch-body-scroll"));
        auto* chart = session.window->findChild<QWidget*>(QStringLiteral("watch-chart-row"));
        if (body && chart) {
          body->verticalScrollBar()->setValue(chart->mapTo(body->widget(), QPoint(0, 0)).y() - 16);
          settle(100);
          shot &= save(*session.window,
                       QString(path).replace(QStringLiteral(".png"), QStringLiteral("-chart.png")));
        }
        // The recorded incidents beside the alert thresholds with their icons.
        auto* detail = session.window->findChild<QWidget*>(QStringLiteral("watch-detail"));
        if (body && detail) {
          body->verticalScrollBar()->setValue(detail->mapTo(body->widget(), QPoint(0, 0)).y() - 16);
          settle(100);
          shot &= save(*session.window,
                       QString(path).replace(QStringLiteral(".png"), QStringLiteral("-detail.png")));
        }
        // The weekly report's hero with its two exports.
        auto* reports = session.window->findChild<QWidget*>(QStringLiteral("watch-reports-hero"));
        if (body && reports) {
          body->verticalScrollBar()->setValue(reports->mapTo(body->widget(), QPoint(0, 0)).y() - 16);
          settle(100);
          shot &= save(*session.window,
                       QString(path).replace(QStringLiteral(".png"), QStringLiteral("-reports.png")));
        }
      }
    }
    return shot ? 0 : 1;
  }

  LoopbackWorker worker;
  if (!worker.start()) {
    QTextStream(stderr) << "could not start the loopback worker: " << worker.errorString()
                        << Qt::endl;
    return 1;
  }

  if (only == QStringLiteral("sections")) {
    const bool shot = shootEverySection(out, worker.baseUrl(), listed("languages", englishGerman),
                                        listedWidths({QStringLiteral("1280"), QStringLiteral("900")}),
                                        listed("sections", {}),
                                        parser.value(QStringLiteral("height")).toInt(),
                                        parser.isSet(QStringLiteral("run-diagnostics")));
    worker.stop();
    return shot ? 0 : 1;
  }
  if (only == QStringLiteral("settings")) {
    const bool shot = shootSettings(out, worker.baseUrl());
    worker.stop();
    return shot ? 0 : 1;
  }
  if (only == QStringLiteral("dial")) {
    // A running test as the speed dial shows it, and Home while a scheduled check runs.
    bool shot = true;
    for (const std::string language : {"en", "de"}) {
      for (const int width : {1280, 800}) {
        const QString tag = QString::fromStdString(language);
        const QString size = QString::number(width);
        Session session;
        if (!startSession(session, language, worker.baseUrl(), true)) return 1;
        startDetached(session.controller->setSpeedTestHeroArm(SpeedTestHeroArm::gauge));
        startDetached(session.controller->runConnectionTest());
        waitUntil(
            [&] {
              const auto& p = session.controller->testProgress();
              return p.phase == ConnectionTestPhase::measuringDownload && p.currentMbps &&
                     *p.currentMbps > 0 && p.progress > 0.3;
            },
            std::chrono::seconds(60));
        session.window->resize(width, 720);
        settle(60);
        const QString path = QStringLiteral("%1/running-dial-%2-%3.png").arg(out, tag, size);
        shot &= session.window->grab().save(path);
        QTextStream(stdout) << "wrote " << path << Qt::endl;
        waitUntil([&] { return !session.controller->isTesting(); }, std::chrono::seconds(60));
      }
    }
    worker.stop();
    return shot ? 0 : 1;
  }
  bool ok = true;
  for (const std::string language : {"en", "de"}) {
    const QString tag = QString::fromStdString(language);
    for (const int width : {1280, 800}) {
      const QString size = QString::number(width);
      Session session;
      if (!startSession(session, language, worker.baseUrl(), true)) return 1;
      ok &= shoot(*session.window, width, QStringLiteral("%1/home-%2-%3.png").arg(out, tag, size));

      // The phase list (the dial has its own shots).
      startDetached(session.controller->setSpeedTestHeroArm(SpeedTestHeroArm::phaseList));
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

      // A test the worker refuses: the view after a failure.
      WorkerFaults refusing;
      refusing.webSocket = WebSocketMode::Refuse;
      refusing.statusByPath["/__down"] = 503;
      worker.setFaults(refusing);
      startDetached(session.controller->runConnectionTest());
      waitUntil([&] { return !session.controller->isTesting(); }, std::chrono::seconds(120));
      worker.clearFaults();
      ok &=
          shoot(*session.window, width, QStringLiteral("%1/failed-%2-%3.png").arg(out, tag, size));
      waitUntil([&] { return session.controller->backgroundWork() == 0; },
                std::chrono::seconds(20));
    }
  }
  // The This PC section (storage of a seeded home folder, this machine's memory and
  // performance) and the health scan's card on Home.
  for (const std::string language : {"en", "de"}) {
    const QString tag = QString::fromStdString(language);
    for (const int width : {1280, 960}) {
      const QString size = QString::number(width);
      Session session;
      seedHome(std::filesystem::path(session.folder.path().toStdString()) / "home");
      if (!startSession(session, language, worker.baseUrl(), true)) return 1;
      AppController& c = *session.controller;
      DeviceCareViewModel& care = c.deviceCareView();
      startDetached(care.inspectStorage(false));
      waitUntil([&] { return care.lastStorageInsight().has_value() && !care.isStorageBusy(); },
                std::chrono::seconds(60));
      session.shell->select(DesktopSection::thisPc);
      session.window->resize(width, 720);
      session.window->show();
      settle(400);
      ok &= save(*session.window, QStringLiteral("%1/this-pc-storage-%2-%3.png").arg(out, tag, size));
      QWidget* storage = session.window->findChild<QWidget*>(QStringLiteral("storage-surface"));
      if (auto* body = storage ? storage->findChild<QScrollArea*>() : nullptr) {
        body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
        settle(100);
        ok &= save(*session.window, QStringLiteral("%1/this-pc-storage-%2-%3-end.png").arg(out, tag, size));
      }
      for (const char* tab : {"memory", "performance"}) {
        auto* button = session.window->findChild<QAbstractButton*>(QStringLiteral("this-pc-tab-") + QString::fromLatin1(tab));
        if (button) button->click();
        settle(5600);  // two samples, 5 s apart, for the processor figures
        ok &= save(*session.window, QStringLiteral("%1/this-pc-%2-%3-%4.png").arg(out, QString::fromLatin1(tab), tag, size));
      }
      startDetached(c.runSmartCare());
      waitUntil([&] { return care.lastSmartCareScan().has_value() && !care.isRunningSmartCare(); },
                std::chrono::seconds(30));
      session.shell->select(DesktopSection::home);
      ok &= shoot(*session.window, width, QStringLiteral("%1/home-full-check-%2-%3.png").arg(out, tag, size));
    }
  }
  if (only.isEmpty()) ok &= shootSettings(out, worker.baseUrl());
  worker.stop();
  if (only.isEmpty()) {
    ok &= shootInvestigate(out, englishGerman, {1280, 900});
  }
  return ok ? 0 : 1;
}
