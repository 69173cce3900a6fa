#include "app/features/monitoring/monitoring_controller.h"

#include "app/l10n/app_localizations_lookup.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

class SteadyIcmpProbe final : public EchoProbe {
 public:
  QCoro::Task<EchoResult> probe(std::string /*target*/) override {
    co_return EchoResult{EchoOutcome::success, 12};
  }
};

class MemoryIncidentStore final : public IncidentStore {
 public:
  std::vector<Incident> saved;
  QCoro::Task<std::vector<Incident>> load() override { co_return saved; }
  QCoro::Task<void> save(std::vector<Incident> incidents) override {
    saved = std::move(incidents);
    co_return;
  }
};

// The monitoring members over real services on a temporary folder, with a scripted monitor test.
struct ControllerRig {
  test::TempDir dir;
  ManualClock clock{std::chrono::system_clock::now()};
  test::ScriptedCommandRunner runner;
  SteadyIcmpProbe probe;
  PingMonitorService pings{probe, clock, 10ms, "8.8.8.8"};
  FileLiveIncidentStore liveStore{dir.path()};
  LiveIncidentMonitor live{liveStore};
  MemoryIncidentStore incidentStore;
  FileMonitorStateStore monitorStore{dir.path()};
  std::deque<std::optional<ConnectionTestResult>> script;
  ConnectionMonitorService monitor{
      [this]() -> QCoro::Task<ConnectionTestResult> {
        auto next = script.front();
        script.pop_front();
        if (!next) throw std::runtime_error("unreachable");
        co_return *next;
      },
      []() -> QCoro::Task<bool> { co_return false; }, [] { return std::int64_t{0}; },
      monitorStore, clock};
  IncidentRecorder recorder{clock};
  FileSymptomMarkerStore markers{dir.path(), clock};
  WindowsNetworkEventService events{runner};
  WeeklyReportService weekly{std::make_unique<FileWeeklyReportDeliveryStore>(dir.path())};
  TrendAnalysisApiClient trends{QUrl(QStringLiteral("http://127.0.0.1:9")), "k"};
  NetworkIntelligenceFacade inventory{std::make_unique<PassiveNetworkProvider>(runner, clock),
                                      [] { return lookupAppLocalizations(AppLocale{"en", "", ""}); }};
  std::vector<ConnectionTestResult> history;
  bool enabled = true;
  int notifications = 0;
  std::vector<std::pair<std::string, std::string>> shown;
  std::vector<std::string> events_;
  std::vector<Json> eventProperties;
  std::vector<std::pair<std::string, std::optional<std::string>>> copies;  // incident id, cause
  std::filesystem::path reportFolder;
  std::optional<ReportBrand> brand;
  std::unique_ptr<MonitoringController> controller;

  ControllerRig() {
    MonitoringHost host;
    host.notify = [this] { ++notifications; };
    host.event = [this](std::string name, Json properties, std::string) {
      events_.push_back(name);
      eventProperties.push_back(std::move(properties));
    };
    host.showNotification = [this](std::string title, std::string body) -> QCoro::Task<void> {
      shown.emplace_back(title, body);
      co_return;
    };
    host.appendResults = [this](std::vector<ConnectionTestResult> r) -> QCoro::Task<void> {
      history.insert(history.end(), r.begin(), r.end());
      co_return;
    };
    host.recomputeHealthScore = [] {};
    host.history = [this]() -> const std::vector<ConnectionTestResult>& { return history; };
    host.lastResult = [] { return std::shared_ptr<const ConnectionTestResult>(); };
    host.networkChangeNotices = [] { return std::vector<NetworkChangeNotice>{}; };
    host.monitoringEnabled = [this] { return enabled; };
    host.canNotify = [] { return true; };
    host.measuring = [] { return false; };
    host.syncLaunchAtLogin = []() -> QCoro::Task<void> { co_return; };
    host.openUrl = [](const std::string&) { return false; };
    host.strings = [] { return lookupAppLocalizations(AppLocale{"en", "", ""}); };
    host.installationId = [] { return std::optional<std::string>(); };
    host.redact = [](const std::string& t) { return t; };
    reportFolder = dir.path() / "Downloads";
    host.reportFolder = [this] { return reportFolder; };
    host.reportBrand = [this] { return brand; };
    host.uploadIncident = [this](const Incident& incident, std::optional<std::string> cause) {
      copies.emplace_back(incident.id, std::move(cause));
    };
    host.websiteBaseUrl = "https://lanternwick.example";
    controller = std::make_unique<MonitoringController>(
        MonitoringServices{pings, &live, monitor, recorder, incidentStore, markers, events, weekly,
                           trends, inventory},
        std::move(host), clock);
  }
  // The saves still under way finish before the stores go.
  ~ControllerRig() {
    controller.reset();
    test::runTask(monitor.settled());
    test::runTask(live.settled());
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
  }
};

ConnectionTestResult rigResult(const DateTime& at, double loss) {
  ConnectionTestResult r;
  r.timestamp = at;
  r.idleLatencyMs = 15;
  r.loadedLatencyDownMs = r.loadedLatencyUpMs = 25;
  r.downloadMbps = 100;
  r.packetLossPercent = loss;
  return r;
}

TEST(MonitoringController, MonitoringSwitchStartsAndStopsTheFeedAndTheMonitor) {
  ControllerRig rig;
  rig.script.push_back(rigResult(DateTime::local(rig.clock.now()), 0));
  test::runTask(rig.controller->syncMonitoring());
  EXPECT_TRUE(rig.controller->liveFeedRunning());
  EXPECT_TRUE(rig.pings.holds(MonitoringController::kLiveOwner));
  EXPECT_TRUE(rig.controller->monitorRunning());
  ASSERT_TRUE(test::waitUntil([&] { return rig.controller->liveLatencyMs().has_value(); }));
  EXPECT_EQ(*rig.controller->liveLatencyMs(), 12);
  rig.enabled = false;
  test::runTask(rig.controller->syncMonitoring());
  EXPECT_FALSE(rig.controller->liveFeedRunning());
  EXPECT_FALSE(rig.pings.running());
  EXPECT_FALSE(rig.controller->monitorRunning());
  EXPECT_EQ(rig.events_, (std::vector<std::string>{"monitoring.started", "monitoring.stopped"}));
  EXPECT_FALSE(rig.controller->setLivePingTarget("9.9.9.9"));
  EXPECT_TRUE(rig.controller->setLivePingTarget("1.1.1.1"));
  EXPECT_FALSE(rig.controller->setLivePingTarget("1.1.1.1"));
}

TEST(MonitoringController, AlertsBecomeIncidentsNotificationsAndAnAnalysis) {
  ControllerRig rig;
  for (int i = 0; i < 5; ++i) rig.script.push_back(rigResult(DateTime::local(rig.clock.now()), 0));
  rig.script.push_back(rigResult(DateTime::local(rig.clock.now()), 4));
  rig.script.push_back(rigResult(DateTime::local(rig.clock.now()), 0));
  for (int i = 0; i < 7; ++i) {
    test::runTask(rig.monitor.runCheck());
    rig.clock.advance(6h);
  }
  ASSERT_TRUE(test::waitUntil([&] { return rig.controller->lastIncidentAnalysis().has_value(); }));
  EXPECT_EQ(rig.history.size(), 7u);
  ASSERT_EQ(rig.controller->incidents().size(), 1u);
  EXPECT_TRUE(rig.controller->incidents()[0]->endedAt.has_value());
  ASSERT_TRUE(test::waitUntil([&] { return rig.shown.size() == 2; }));
  EXPECT_EQ(rig.shown[0], (std::pair<std::string, std::string>{
                              "Connection problem detected", "Packet loss detected: 4.0%"}));
  EXPECT_EQ(rig.shown[1].first, "Connection back to normal");
  EXPECT_FALSE(rig.incidentStore.saved.empty());
  // The closed incident is copied to the account once, with its primary cause.
  ASSERT_EQ(rig.copies.size(), 1u);
  EXPECT_EQ(rig.copies[0].first, rig.controller->incidents()[0]->id);
  // Windows event evidence was asked for once, for the degraded alert.
  ASSERT_TRUE(test::waitUntil([&] { return rig.runner.calls.size() >= 3; }));
}

TEST(MonitoringController, WeeklyExportAndMarkers) {
  ControllerRig rig;
  EXPECT_FALSE(test::runTask(rig.controller->exportWeeklyReport()));
  EXPECT_EQ(rig.controller->lastError(), "Run at least one test this week to create a weekly report.");
  rig.history.push_back(rigResult(DateTime::local(rig.clock.now()), 0));
  const auto path = test::runTask(rig.controller->exportWeeklyReport());
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(std::filesystem::exists(*path));
  EXPECT_FALSE(rig.controller->lastError());

  test::runTask(rig.controller->markSymptom());
  ASSERT_TRUE(rig.controller->symptomMarker().has_value());
  EXPECT_TRUE(rig.controller->symptomMarkerSaved());
  rig.controller->openSymptomRetest();
  EXPECT_FALSE(rig.controller->symptomRetestOpened());  // the browser could not be opened
  test::runTask(rig.controller->clearSymptomMarker());
  EXPECT_FALSE(rig.controller->symptomMarker().has_value());
  EXPECT_FALSE(std::filesystem::exists(rig.dir.file("symptom-marker.json")));
  EXPECT_EQ(MonitoringController::monitorAlertDetail(
                {MonitorAlertKind::latencyDegraded, MonitorAlertState::degraded, {}, "", 40.5, 14.5}),
            "41ms, usually 15ms");
}

TEST(MonitoringController, EvidenceReportExport) {
  ControllerRig rig;
  EXPECT_FALSE(rig.controller->canExportEvidenceReport());
  EXPECT_FALSE(test::runTask(rig.controller->exportEvidenceReport(std::nullopt)));
  EXPECT_EQ(rig.controller->lastError(), "Not enough measurements yet to produce a report worth sending.");

  const DateTime now = DateTime::local(rig.clock.now());
  rig.history.push_back(rigResult(DateTime{now.instant - 50h, false}, 0));
  rig.history.push_back(rigResult(now, 1));
  rig.brand = ReportBrand::create("Acme <Support>", std::nullopt);
  EXPECT_TRUE(rig.controller->canExportEvidenceReport());
  const auto folder = test::runTask(rig.controller->exportEvidenceReport(std::nullopt));
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(*folder, rig.reportFolder.string());
  EXPECT_FALSE(rig.controller->lastError());
  EXPECT_FALSE(rig.controller->isExportingEvidenceReport());
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(rig.reportFolder))
    written.push_back(entry.path().extension().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{".csv", ".html", ".md"}));
  ASSERT_FALSE(rig.events_.empty());
  EXPECT_EQ(rig.events_.back(), "evidence_report.exported");
  EXPECT_EQ(rig.eventProperties.back().dump(), R"({"samples":2,"days":2})");

  // A folder that cannot be made: the export's own sentence, and nothing reported.
  std::ofstream(rig.dir.file("blocked")) << "a file";
  rig.reportFolder = rig.dir.file("blocked") / "Downloads";
  EXPECT_FALSE(test::runTask(rig.controller->exportEvidenceReport(std::nullopt)));
  ASSERT_TRUE(rig.controller->lastError().has_value());
  EXPECT_EQ(rig.controller->lastError()->rfind("Could not create ", 0), 0u) << *rig.controller->lastError();
  EXPECT_FALSE(rig.controller->isExportingEvidenceReport());
  EXPECT_EQ(rig.events_.back(), "evidence_report.exported");
  EXPECT_EQ(std::count(rig.events_.begin(), rig.events_.end(), "evidence_report.exported"), 1);
}

}  // namespace
}  // namespace lanternwick
