#include "app/features/monitoring/ui/live_incident_card.h"
#include "app/features/monitoring/ui/watch_surface.h"

#include "app/l10n/app_localizations_lookup.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

class MemoryWatchLiveStore final : public LiveIncidentStore {
 public:
  QCoro::Task<LiveIncidentHistory> load() override { co_return LiveIncidentHistory{}; }
  QCoro::Task<void> save(std::vector<LiveIncident>, bool) override { co_return; }
};

// The Watch section's view model as plain fields.
class FakeWatchViewModel final : public ChangeNotifier, public WatchViewModel {
 public:
  bool compact = false;
  std::vector<ConnectionTestResult> history;
  bool monitoring = true;
  std::string target = "8.8.8.8";
  bool alerts = true;
  bool metered = false;
  MonitorUsage usage;
  std::vector<std::shared_ptr<const Incident>> incidents;
  MemoryWatchLiveStore liveStore;
  LiveIncidentMonitor live{liveStore};
  bool feed = true;
  std::optional<SymptomMarker> marker;
  bool saved = true;
  bool retestOpened = true;
  std::optional<WeeklyReport> report;
  bool exporting = false;
  std::optional<std::string> lastPath;
  std::vector<std::string> calls;

  void changed() { notifyListeners(); }
  ListenerId addListener(Listener listener) override {
    return ChangeNotifier::addListener(std::move(listener));
  }
  void removeListener(ListenerId id) override { ChangeNotifier::removeListener(id); }
  bool compactLayout() const override { return compact; }
  const std::vector<ConnectionTestResult>& connectionHistory() const override { return history; }
  bool monitoringEnabled() const override { return monitoring; }
  QCoro::Task<void> setMonitoringEnabled(bool value) override {
    calls.push_back(value ? "monitoring:on" : "monitoring:off");
    co_return;
  }
  const std::string& livePingTarget() const override { return target; }
  QCoro::Task<void> setLivePingTarget(std::string t) override {
    calls.push_back("target:" + t);
    co_return;
  }
  bool notifyConnectionDegraded() const override { return alerts; }
  void setNotifyConnectionDegraded(bool value) override {
    calls.push_back(value ? "alerts:on" : "alerts:off");
  }
  bool monitorPausedForMeteredConnection() const override { return metered; }
  MonitorUsage monitorUsageThisMonth() const override { return usage; }
  std::vector<std::shared_ptr<const Incident>> watchIncidents() const override { return incidents; }
  LiveIncidentMonitor* liveIncidentMonitor() override { return &live; }
  bool liveIncidentFeedRunning() const override { return feed; }
  const std::optional<SymptomMarker>& symptomMarker() const override { return marker; }
  bool symptomMarkerSaved() const override { return saved; }
  bool symptomRetestOpened() const override { return retestOpened; }
  QCoro::Task<void> markSymptom() override {
    calls.push_back("mark");
    co_return;
  }
  QCoro::Task<void> clearSymptomMarker() override {
    calls.push_back("clear");
    co_return;
  }
  void openSymptomRetest() override { calls.push_back("retest"); }
  std::optional<WeeklyReport> weeklyReport() const override { return report; }
  bool isExportingWeeklyReport() const override { return exporting; }
  const std::optional<std::string>& lastWeeklyReportPath() const override { return lastPath; }
  QCoro::Task<std::optional<std::string>> exportWeeklyReport() override {
    calls.push_back("export");
    co_return std::nullopt;
  }
  bool canExportEvidenceReport() const override { return !history.empty(); }
  QCoro::Task<std::optional<std::string>> exportEvidenceReport() override {
    calls.push_back("evidence");
    co_return std::nullopt;
  }
};

QString watchTextOf(QWidget* root, const QString& name) {
  auto* text = root->findChild<StyledText*>(name);
  return text ? text->text() : QString();
}

TEST(WatchSurface, WeekStatsAndConsequence) {
  const auto now = DateTime::local(std::chrono::system_clock::now());
  auto result = [&](std::chrono::hours ago, double worst) {
    ConnectionTestResult r;
    r.timestamp = DateTime{now.instant - ago, false};
    r.loadedLatencyDownMs = worst;
    return r;
  };
  const auto stats = computeWatchWeekStats(
      {result(24h * 8, 500), result(48h, 90), result(24h, 90), result(2h, 80)}, {}, now);
  EXPECT_EQ(stats.tests, 3);
  EXPECT_EQ(stats.over80, 2);
  EXPECT_EQ(*stats.worstLoadedMs, 90);
  EXPECT_EQ(*stats.worstAt, result(48h, 0).timestamp);  // the older of two equal maxima
  const auto strings = lookupAppLocalizations(AppLocale{"en", "", ""});
  FakeWatchViewModel model;
  model.monitoring = false;
  model.metered = true;
  EXPECT_EQ(watchMonitoringConsequence(model, *strings),
            QStringLiteral("Watches your connection on a schedule and records what happened when it breaks."));
  model.monitoring = true;
  model.usage = {3, 1, 450'000'000};
  EXPECT_EQ(watchMonitoringConsequence(model, *strings).split(QLatin1Char('\n')).size(), 3);
}

TEST(LiveIncidentCard, ListsTheNewestTenAndClears) {
  MemoryWatchLiveStore store;
  LiveIncidentMonitor monitor(store);
  DateTime at = DateTime::local(std::chrono::system_clock::now() - 1h);
  auto ping = [&](double ms, bool ok, std::chrono::seconds step = 1s) {
    at.instant += step;
    monitor.record({at, ok ? ms : 0, ok, 0, 0}, "ethernet", "k", false, false, "8.8.8.8");
  };
  for (int i = 0; i < 11; ++i) {
    ping(0, false);
    ping(10, true, 16s);  // a gap interrupts it: eleven separate incidents
  }
  LiveIncidentCard card(&monitor, false);
  EXPECT_EQ(watchTextOf(&card, QStringLiteral("watch-live-status")),
            QStringLiteral("Enable connection monitoring to record live incidents."));
  EXPECT_EQ(card.findChildren<QWidget*>(QStringLiteral("watch-live-incident")).size(), 10);
  const auto newest = monitor.incidents().front();
  EXPECT_EQ(LiveIncidentCard::titleFor(newest), QStringLiteral("Isolated probe failure"));
  EXPECT_TRUE(LiveIncidentCard::subtitleFor(newest).endsWith(QStringLiteral(" \u00B7 Interrupted")));
  card.findChild<KitButton*>(QStringLiteral("watch-live-clear"))->click();
  ASSERT_TRUE(test::waitUntil([&] {
    return !watchTextOf(&card, QStringLiteral("watch-live-empty")).isEmpty();
  }));
}

}  // namespace
}  // namespace lanternwick
