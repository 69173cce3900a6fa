/*
 * Runs MonitoringController against mostly real services on a temporary folder, with the echo
 * probe, the connection test and outside commands scripted. ControllerRig gives the controller a
 * MonitoringHost whose callbacks write into the rig's own fields, and the tests read these fields
 * and the files written. A test either calls the controller or runs a scripted check on the
 * monitor, whose alerts pass through the recorder and come back to the controller. Much of that
 * work goes on after the call returns, so results are waited for with waitUntil. The script needs
 * one entry for each check before the check runs.
 */
#include "app/features/monitoring/monitoring_controller.h"
#include "app/core/background_work.h"

#include "app/features/reports/report_logo_fetcher.h"
#include "app/l10n/app_localizations_lookup.h"
#include "support/fixture_file.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <fstream>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// Gives 12 ms for each successful echo and 0 for another outcome. Tests change the outcome before
// the feed starts, which is how a dead connection is played.
class SteadyIcmpProbe final : public EchoProbe {
 public:
  EchoOutcome outcome = EchoOutcome::success;
  // Set: each echo moves this clock on a second, so the live-incident feed sees a steady ping.
  ManualClock* ticking = nullptr;
  QCoro::Task<EchoResult> probe(std::string /*target*/) override {
    if (ticking != nullptr) ticking->advance(std::chrono::seconds(1));
    co_return EchoResult{outcome, outcome == EchoOutcome::success ? 12.0 : 0.0};
  }
};

// A save replaces the whole list, so saved is the last list written and not a sum of all saves.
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
  // Member order matters: the services below refer to the folder, clock, runner, probe and stores,
  // which must be built before them and destroyed after them.
  test::TempDir dir;
  ManualClock clock{std::chrono::system_clock::now()};
  test::ScriptedCommandRunner runner;
  SteadyIcmpProbe probe;
  PingMonitorService pings{probe, clock, 10ms, "8.8.8.8"};
  FileLiveIncidentStore liveStore{dir.path()};
  LiveIncidentMonitor live{liveStore};
  MemoryIncidentStore incidentStore;
  // The real incident file in the rig's folder, for the rigs built with it.
  std::unique_ptr<FileIncidentStore> fileIncidents;
  FileMonitorStateStore monitorStore{dir.path()};
  // One entry per scheduled check, taken from the front. An empty optional makes the check throw,
  // as a test server that does not answer would.
  std::deque<std::optional<ConnectionTestResult>> script;
  ConnectionMonitorService monitor{[this]() -> QCoro::Task<ConnectionTestResult> {
                                     // front() on an empty deque is undefined, so a test must push
                                     // an entry before each check it sets off, including the one
                                     // that syncMonitoring starts.
                                     auto next = script.front();
                                     script.pop_front();
                                     if (!next) throw std::runtime_error("unreachable");
                                     co_return *next;
                                   },
                                   []() -> QCoro::Task<bool> { co_return false; },
                                   [] { return std::int64_t{0}; }, monitorStore, clock};
  IncidentRecorder recorder{clock};
  FileSymptomMarkerStore markers{dir.path(), clock};
  WindowsNetworkEventService events{runner};
  WeeklyReportService weekly{std::make_unique<FileWeeklyReportDeliveryStore>(dir.path())};
  // The trend reading's backend: it records each request and has no reading to give.
  test::LoopbackHttpServer trendBackend{
      [](const test::RecordedRequest&) { return test::answer(503); }};
  TrendAnalysisApiClient trends{trendBackend.url(QString()), "k"};
  NetworkIntelligenceFacade inventory{
      std::make_unique<PassiveNetworkProvider>(runner, clock, NeighbourSystem::windows), [] {
        return lookupAppLocalizations(AppLocale{"en", "", ""});
      }};
  std::vector<ConnectionTestResult> history;
  std::vector<ConnectionTestResult> recorded;  // the traffic-priority history's entries
  bool enabled = true;
  std::string language = "en";  // the language the user chose
  int notifications = 0;
  std::vector<std::pair<std::string, std::string>> shown;
  // Names and properties are pushed together, so the same index in eventProperties belongs to the
  // same event.
  std::vector<std::string> events_;
  std::vector<Json> eventProperties;
  std::vector<std::pair<std::string, std::optional<std::string>>> copies;  // incident id, cause
  std::filesystem::path reportFolder;
  std::optional<ReportBrand> brand;
  std::optional<NetworkPathSnapshot> path;
  std::vector<std::optional<EcnPathResult>> ecn;
  std::function<QCoro::Task<std::optional<ReportLogo>>(std::string)> fetchLogo;
  std::optional<std::string> installationId;
  int backgroundStarted = 0;
  int backgroundRunning = 0;
  // Declared last because it uses nearly everything above; the destructor releases it first for
  // the same reason.
  std::unique_ptr<MonitoringController> controller;

  // `counted`: the rig is the owner that counts the controller's background work.
  explicit ControllerRig(bool incidentFile = false, bool counted = false) {
    // This has to come before the controller is built, since the services take a reference to the
    // chosen store. Without the flag the store in memory is used and no incident file is written.
    if (incidentFile) {
      fileIncidents =
          std::make_unique<FileIncidentStore>(dir.path(), IncidentRecorder::kMaxIncidents, clock);
    }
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
    // The results go into the same vector that host.history returns, so a finished check is at
    // once part of what the reports and analyses read.
    host.appendResults = [this](std::vector<ConnectionTestResult> r) -> QCoro::Task<void> {
      history.insert(history.end(), r.begin(), r.end());
      co_return;
    };
    host.recomputeHealthScore = [] {};
    // Left unset for other rigs, which stand for an owner that does not count the work.
    if (counted) {
      host.startBackground = [this](QCoro::Task<void> work) {
        ++backgroundStarted;
        // Counted before the work starts, because a coroutine that never suspends would finish,
        // and count itself down, inside startDetached.
        ++backgroundRunning;
        // The lambda captures nothing and takes the task and counter as parameters. Parameters are
        // kept in the coroutine's frame, while captures would sit in this temporary lambda, gone
        // before the work ends. Catching everything makes the count go down after a failure too.
        startDetached([](QCoro::Task<void> w, int* running) -> QCoro::Task<void> {
          try {
            co_await std::move(w);
          } catch (...) {
          }
          --*running;
        }(std::move(work), &backgroundRunning));
      };
    }
    host.recordMeasurement = [this](const ConnectionTestResult& r) { recorded.push_back(r); };
    host.history = [this]() -> const std::vector<ConnectionTestResult>& { return history; };
    host.lastResult = [] { return std::shared_ptr<const ConnectionTestResult>(); };
    host.networkChangeNotices = [] { return std::vector<NetworkChangeNotice>{}; };
    host.monitoringEnabled = [this] { return enabled; };
    host.canNotify = [] { return true; };
    host.measuring = [] { return false; };
    host.syncLaunchAtLogin = []() -> QCoro::Task<void> { co_return; };
    // Answers that no browser could be opened, which the symptom retest relies on.
    host.openUrl = [](const std::string&) { return false; };
    // The language is looked up at each call, so a test may set it after the rig is built.
    host.strings = [this] { return lookupAppLocalizations(AppLocale{language, "", ""}); };
    host.installationId = [this]() -> QCoro::Task<std::optional<std::string>> {
      co_return std::optional<std::string>(installationId);
    };
    host.redact = [](const std::string& t) { return t; };
    reportFolder = dir.path() / "Downloads";
    // This callback and those for the brand, path, ECN results and logo read the rig's fields when
    // called. A test can therefore change them between two calls on the same controller.
    host.reportFolder = [this] { return reportFolder; };
    host.reportBrand = [this] { return brand; };
    host.uploadIncident = [this](const Incident& incident, std::optional<std::string> cause) {
      copies.emplace_back(incident.id, std::move(cause));
    };
    host.websiteBaseUrl = "https://lanternwick.example";
    host.networkPath = [this] { return path; };
    host.ecnPathResults = [this] { return ecn; };
    host.fetchReportLogo = [this](std::string url) -> QCoro::Task<std::optional<ReportLogo>> {
      // Without a fetcher set by the test the answer is no logo, so other exports need no server.
      if (!fetchLogo) co_return std::nullopt;
      auto fetching = fetchLogo(std::move(url));
      co_return co_await std::move(fetching);
    };
    controller = std::make_unique<MonitoringController>(
        MonitoringServices{
            pings, &live, monitor, recorder,
            fileIncidents ? static_cast<IncidentStore&>(*fileIncidents) : incidentStore, markers,
            events, weekly, trends, inventory},
        std::move(host), clock);
  }
  // The saves still under way finish before the stores go.
  ~ControllerRig() {
    // The controller goes first so that it cannot start more saves while the monitor and the live
    // incidents settle. The last wait has a condition that is never true: it simply lets 50 ms
    // pass for detached work that has no settled() to wait on.
    controller.reset();
    test::runTask(monitor.settled());
    test::runTask(live.settled());
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
  }
};

// A healthy result except for the loss, the one value the tests vary. In these tests 4 percent
// raises an alert and 0 ends it.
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
  // Turning monitoring on runs a first check, which takes this entry.
  rig.script.push_back(rigResult(DateTime::local(rig.clock.now()), 0));
  test::runTask(rig.controller->syncMonitoring());
  EXPECT_TRUE(rig.controller->liveFeedRunning());
  EXPECT_TRUE(rig.pings.holds(MonitoringController::kLiveOwner));
  EXPECT_TRUE(rig.controller->monitorRunning());
  ASSERT_TRUE(test::waitUntil([&] { return rig.controller->liveLatencyMs().has_value(); }));
  EXPECT_EQ(*rig.controller->liveLatencyMs(), 12);
  // The controller learns of the switch only when syncMonitoring is called again; it then gives up
  // its hold on the pings, and as nobody else holds them they stop.
  rig.enabled = false;
  test::runTask(rig.controller->syncMonitoring());
  EXPECT_FALSE(rig.controller->liveFeedRunning());
  EXPECT_FALSE(rig.pings.running());
  EXPECT_FALSE(rig.controller->monitorRunning());
  EXPECT_EQ(rig.events_, (std::vector<std::string>{"monitoring.started", "monitoring.stopped"}));
  // True means the target changed. An address that is not accepted and the address already in use
  // both give false.
  EXPECT_FALSE(rig.controller->setLivePingTarget("9.9.9.9"));
  EXPECT_TRUE(rig.controller->setLivePingTarget("1.1.1.1"));
  EXPECT_FALSE(rig.controller->setLivePingTarget("1.1.1.1"));
}

TEST(MonitoringController, AlertsBecomeIncidentsNotificationsAndAnAnalysis) {
  ControllerRig rig;
  // Five clean checks come first as the normal state, the sixth loses 4 percent and the seventh is
  // clean again, which closes the incident. All seven results are made before the clock moves, so
  // they carry the same timestamp although the checks run six hours apart.
  for (int i = 0; i < 5; ++i) rig.script.push_back(rigResult(DateTime::local(rig.clock.now()), 0));
  rig.script.push_back(rigResult(DateTime::local(rig.clock.now()), 4));
  rig.script.push_back(rigResult(DateTime::local(rig.clock.now()), 0));
  for (int i = 0; i < 7; ++i) {
    test::runTask(rig.monitor.runCheck());
    rig.clock.advance(6h);
  }
  // The analysis is made once the incident has closed, so waiting for it also means that both
  // alerts have been handled.
  ASSERT_TRUE(test::waitUntil([&] { return rig.controller->lastIncidentAnalysis().has_value(); }));
  EXPECT_EQ(rig.history.size(), 7u);
  ASSERT_EQ(rig.controller->incidents().size(), 1u);
  EXPECT_TRUE(rig.controller->incidents()[0]->endedAt.has_value());
  ASSERT_TRUE(test::waitUntil([&] { return rig.shown.size() == 2; }));
  EXPECT_EQ(rig.shown[0], (std::pair<std::string, std::string>{"Connection problem detected",
                                                               "Packet loss detected: 4.0%"}));
  EXPECT_EQ(rig.shown[1].first, "Connection back to normal");
  EXPECT_FALSE(rig.incidentStore.saved.empty());
  // The incident is copied to the account as it opens, without a cause, and again when it
  // closes, with its primary cause.
  ASSERT_TRUE(test::waitUntil([&] { return rig.copies.size() == 2; }));
  EXPECT_EQ(rig.copies[0].first, rig.controller->incidents()[0]->id);
  EXPECT_EQ(rig.copies[0].second, std::nullopt);
  EXPECT_EQ(rig.copies[1].first, rig.controller->incidents()[0]->id);
  // Every scheduled check joined the traffic-priority history.
  ASSERT_EQ(rig.recorded.size(), 7u);
  // Index 5 is the sixth check, the one with loss.
  EXPECT_EQ(rig.recorded[5].packetLossPercent, 4);
  // Windows event evidence was asked for once, for the degraded alert.
  ASSERT_TRUE(test::waitUntil([&] { return rig.runner.calls.size() >= 3; }));
}

// A connection that stopped answering: its notification is said whole in the chosen language,
// none of it in the monitor's English sentence.
TEST(MonitoringController, TheUnreachableNotificationSpeaksTheChosenLanguage) {
  struct Case {
    const char* language;
    const char* title;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"en", "Connection problem detected",
       "Connection unreachable: The test server did not answer. The connection may be down."},
      {"de", "Verbindungsproblem erkannt",
       "Verbindung nicht erreichbar: Der Testserver hat nicht geantwortet. Die Verbindung ist "
       "möglicherweise unterbrochen."},
      {"ru", "Обнаружена проблема с подключением",
       "Соединение недоступно: Тестовый сервер не ответил. Возможно, подключение прервано."},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    // A new rig for each language, so that shown holds this language's notification alone and no
    // incident is left open from the row before.
    ControllerRig rig;
    rig.language = c.language;
    rig.script.push_back(std::nullopt);  // the check gets no answer at all
    test::runTask(rig.monitor.runCheck());
    ASSERT_TRUE(test::waitUntil([&] { return rig.shown.size() == 1; }));
    EXPECT_EQ(rig.shown[0].first, c.title);
    EXPECT_EQ(rig.shown[0].second, c.body);
    // This holds for the English row too: its body is the translated text and not the monitor's
    // own constant, so a sentence passed through untranslated would show here.
    EXPECT_EQ(rig.shown[0].second.find(ConnectionMonitorService::kUnreachableMessage),
              std::string::npos);
  }
}

// An incident reopened within its window is written to the incident file at once: a program
// that ends during the outage finds it open at the next start, not closed as before the reopen.
TEST(MonitoringController, AReopenedIncidentIsSavedAtOnce) {
  ControllerRig rig(true);
  // The entry is pushed just before its check, so each result carries the clock's time at that
  // check, unlike a script filled in advance.
  auto check = [&](double loss) {
    rig.script.push_back(rigResult(DateTime::local(rig.clock.now()), loss));
    test::runTask(rig.monitor.runCheck());
  };
  // A new store reads the file each time, so this shows what the next start of the program would
  // find and not what the recorder holds in memory.
  auto saved = [&] {
    FileIncidentStore reader(rig.dir.path(), IncidentRecorder::kMaxIncidents, rig.clock);
    return test::runTask(reader.load());
  };
  // Clean checks first, so the 4 percent that follows is measured against a normal connection.
  for (int i = 0; i < 5; ++i) {
    check(0);
    rig.clock.advance(6h);
  }
  check(4);  // opens
  ASSERT_TRUE(test::waitUntil([&] { return saved().size() == 1; }));
  rig.clock.advance(1min);
  check(0);  // closes
  ASSERT_TRUE(test::waitUntil([&] {
    const auto incidents = saved();
    return incidents.size() == 1 && incidents[0].endedAt.has_value();
  }));
  // The second copy is made when the close is handled. Waiting for it keeps the close's own work
  // from being taken for the effect of the reopening.
  ASSERT_TRUE(test::waitUntil([&] { return rig.copies.size() == 2; }));
  rig.clock.advance(5min);
  check(4);  // reopens the same incident
  // The pointer is checked here because the last line reads the id through it.
  ASSERT_TRUE(test::waitUntil([&] { return rig.controller->activeIncident() != nullptr; }));
  ASSERT_TRUE(test::waitUntil([&] {
    const auto incidents = saved();
    // Still one incident, but without an end: the file's closed entry was replaced and no second
    // one was added.
    return incidents.size() == 1 && !incidents[0].endedAt.has_value();
  }));
  EXPECT_EQ(saved()[0].id, rig.controller->activeIncident()->id);
}

// The work a degraded alert starts (its notification, the system evidence, the saves of the
// incident) is the owner's to count and wait for, as a scheduled check's own work is: none of
// it outlives the controller detached.
TEST(MonitoringController, AnAlertsWorkIsCountedByItsOwner) {
  ControllerRig rig(true, /*counted=*/true);
  auto check = [&](double loss) {
    rig.script.push_back(rigResult(DateTime::local(rig.clock.now()), loss));
    test::runTask(rig.monitor.runCheck());
  };
  for (int i = 0; i < 5; ++i) {
    check(0);
    rig.clock.advance(6h);
  }
  // Work left from the clean checks is waited out before the count is noted, so the difference
  // below belongs to the check with loss.
  ASSERT_TRUE(test::waitUntil([&] { return rig.backgroundRunning == 0; }));
  const int before = rig.backgroundStarted;
  check(4);  // a degraded alert opens an incident
  ASSERT_TRUE(test::waitUntil([&] { return !rig.shown.empty(); }));
  // The check's own record and save, then the alert's notification and evidence and the new
  // incident's save.
  EXPECT_GE(rig.backgroundStarted - before, 5);
  // The alert itself has been shown by now; coming back to zero proves that the evidence and the
  // saves have ended too, as each task lowers the count only when it is done.
  ASSERT_TRUE(test::waitUntil([&] { return rig.backgroundRunning == 0; }));
}

// The recorder and the monitor outlive the controller, and the recorder's notices are queued: a
// notice of an incident opened after the controller is gone reaches no freed controller.
TEST(MonitoringController, NoticesAfterTheControllerIsGoneReachNothing) {
  ControllerRig rig;
  rig.controller.reset();
  MonitorAlert alert;
  alert.kind = MonitorAlertKind::packetLoss;
  alert.state = MonitorAlertState::degraded;
  alert.at = DateTime::local(rig.clock.now());
  // The incident is recorded within this call, while the notice of it waits in the event queue.
  rig.recorder.handleAlert(alert, std::nullopt);
  ASSERT_EQ(rig.recorder.incidents().size(), 1u);
  // Delivers the queued notice now that its receiver is gone. Without this turn of the event loop
  // the checks below would pass simply because nothing had been delivered.
  QCoreApplication::processEvents();
  EXPECT_TRUE(rig.shown.empty());
  EXPECT_TRUE(rig.copies.empty());
}

// The device card's "supported" answer: none before the first read, then whether the platform
// could list the network.
TEST(MonitoringController, DeviceReadSaysWhetherThePlatformCanListDevices) {
  ControllerRig rig;
  EXPECT_FALSE(rig.controller->networkDevicesSupported().has_value());
  // Scripted answers are used in order: the Wi-Fi query fails first, then the neighbour table
  // answers. The read still counts as supported, because it is the table that lists the devices.
  rig.runner.then(test::ScriptedStep::answer(1, ""));  // no Wi-Fi
  rig.runner.then(test::ScriptedStep::answer(
      0,
      "Interface: 192.168.1.20 --- 0x7\n  Internet Address      Physical Address      Type\n"
      "  192.168.1.1           a0-b1-c2-d3-e4-f5     dynamic\n"));
  test::runTask(rig.controller->refreshNetworkDevices());
  ASSERT_TRUE(rig.controller->networkDevicesSupported().has_value());
  EXPECT_TRUE(*rig.controller->networkDevicesSupported());
  EXPECT_EQ(rig.controller->networkDevices().size(), 1u);

  // A system without a neighbour table answers "unsupported", never an empty network.
  PassiveNetworkProvider none(rig.runner, rig.clock, NeighbourSystem::unsupported);
  EXPECT_EQ(test::runTask(none.snapshot()).context.networkId, "unsupported");
}

TEST(MonitoringController, WeeklyExportAndMarkers) {
  ControllerRig rig;
  // With no results there is no report: the call gives nothing and leaves its sentence in
  // lastError, which the successful export below clears.
  EXPECT_FALSE(test::runTask(rig.controller->exportWeeklyReport()));
  EXPECT_EQ(rig.controller->lastError(),
            "Run at least one test this week to create a weekly report.");
  rig.history.push_back(rigResult(DateTime::local(rig.clock.now()), 0));
  const auto path = test::runTask(rig.controller->exportWeeklyReport());
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(std::filesystem::exists(*path));
  EXPECT_FALSE(rig.controller->lastError());

  test::runTask(rig.controller->markSymptom());
  ASSERT_TRUE(rig.controller->symptomMarker().has_value());
  EXPECT_TRUE(rig.controller->symptomMarkerSaved());
  // The marker is already saved at this point, so a browser that does not open costs only the
  // retest and not the marker.
  rig.controller->openSymptomRetest();
  EXPECT_FALSE(rig.controller->symptomRetestOpened());  // the browser could not be opened
  test::runTask(rig.controller->clearSymptomMarker());
  EXPECT_FALSE(rig.controller->symptomMarker().has_value());
  EXPECT_FALSE(std::filesystem::exists(rig.dir.file("symptom-marker.json")));
  // Both latencies end in a half and are rounded up: 40.5 gives 41 and 14.5 gives 15. Rounding
  // halves to the even number would give 40 and 14.
  EXPECT_EQ(
      MonitoringController::monitorAlertDetail(
          {MonitorAlertKind::latencyDegraded, MonitorAlertState::degraded, {}, "", 40.5, 14.5}),
      "41ms, usually 15ms");
}

// Delivering the weekly report asks for the week's trend reading, sent with this installation's
// id as the subscriber when there is one.
TEST(MonitoringController, WeeklyTrendReadingCarriesTheInstallationId) {
  struct Case {
    const char* name;
    std::optional<std::string> id;
  };
  const Case cases[] = {{"known installation", "inst-42"}, {"no identity", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerRig rig;
    rig.installationId = c.id;
    const DateTime now = DateTime::local(rig.clock.now());
    // Five results at 1, 6, 11, 16 and 21 hours ago, all well inside the week the report covers.
    for (int i = 0; i < 5; ++i) {
      rig.history.push_back(
          rigResult(DateTime{now.instant - std::chrono::hours(1 + 5 * i), false}, 0));
    }
    test::runTask(rig.controller->maybeDeliverWeeklyReport());
    // Noted after the delivery's own notifications, so a higher count can only come from the trend
    // request that is still under way. Once that has happened, the request is sure to have reached
    // the backend.
    const int delivered = rig.notifications;
    // The failed reading is dropped and the section told once more.
    ASSERT_TRUE(test::waitUntil([&] { return rig.notifications > delivered; }));
    ASSERT_EQ(rig.trendBackend.requests().size(), 1u);
    const auto& request = rig.trendBackend.requests().front();
    EXPECT_EQ(request.path(), QByteArray("/api/trend-analysis"));
    // Without an id the header is left out altogether and not sent empty. header() gives an empty
    // value in both cases, so hasHeader is what tells them apart.
    EXPECT_EQ(request.hasHeader("x-lanternwick-subscriber-id"), c.id.has_value());
    EXPECT_EQ(request.header("x-lanternwick-subscriber-id"),
              c.id ? QByteArray("inst-42") : QByteArray());
  }
}

TEST(MonitoringController, EvidenceReportExport) {
  ControllerRig rig;
  EXPECT_FALSE(rig.controller->canExportEvidenceReport());
  EXPECT_FALSE(test::runTask(rig.controller->exportEvidenceReport(std::nullopt)));
  EXPECT_EQ(rig.controller->lastError(),
            "Not enough measurements yet to produce a report worth sending.");

  const DateTime now = DateTime::local(rig.clock.now());
  // Two results 50 hours apart make two full days, which is the "days":2 expected in the event's
  // properties below.
  rig.history.push_back(rigResult(DateTime{now.instant - 50h, false}, 0));
  rig.history.push_back(rigResult(now, 1));
  rig.brand = ReportBrand::create("Acme <Support>", std::nullopt);
  EXPECT_TRUE(rig.controller->canExportEvidenceReport());
  const auto files = test::runTask(rig.controller->exportEvidenceReport(std::nullopt));
  ASSERT_TRUE(files.has_value());
  // Every file written is named, the page a person opens first; each of them is there.
  std::vector<std::string> named;
  for (const auto& file : *files) {
    // The report folder does not exist when the rig is built, so finding the files in it shows
    // that the export made it.
    EXPECT_EQ(std::filesystem::path(file).parent_path(), rig.reportFolder);
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    named.push_back(std::filesystem::path(file).extension().string());
  }
  EXPECT_EQ(named, (std::vector<std::string>{".html", ".md", ".csv"}));
  EXPECT_EQ(rig.controller->lastEvidenceReportFolder(), rig.reportFolder.string());
  EXPECT_FALSE(rig.controller->lastError());
  EXPECT_FALSE(rig.controller->isExportingEvidenceReport());
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(rig.reportFolder))
    written.push_back(entry.path().extension().string());
  // A directory iterator has no fixed order, so the names are sorted before they are compared; the
  // list the export returns has an order of its own and is compared as it stands.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{".csv", ".html", ".md"}));
  ASSERT_FALSE(rig.events_.empty());
  EXPECT_EQ(rig.events_.back(), "evidence_report.exported");
  EXPECT_EQ(rig.eventProperties.back().dump(), R"({"samples":2,"days":2})");

  // The CSV alone when only the CSV is asked for.
  std::filesystem::remove_all(rig.reportFolder);
  const auto csv =
      test::runTask(rig.controller->exportEvidenceReport(std::nullopt, {ReportFormat::csv}));
  ASSERT_TRUE(csv.has_value());
  ASSERT_EQ(csv->size(), 1u);
  EXPECT_EQ(std::filesystem::path(csv->front()).extension(), ".csv");
  written.clear();
  // The folder was emptied before this export, so a stray .html or .md here could only come from
  // the export that asked for the CSV alone.
  for (const auto& entry : std::filesystem::directory_iterator(rig.reportFolder))
    written.push_back(entry.path().extension().string());
  EXPECT_EQ(written, (std::vector<std::string>{".csv"}));

  // A folder that cannot be made: the export's own sentence, and nothing reported.
  std::ofstream(rig.dir.file("blocked")) << "a file";
  // A folder cannot be made beneath a regular file, so the export fails before it writes anything.
  rig.reportFolder = rig.dir.file("blocked") / "Downloads";
  EXPECT_FALSE(test::runTask(rig.controller->exportEvidenceReport(std::nullopt)));
  ASSERT_TRUE(rig.controller->lastError().has_value());
  // rfind with position 0 looks only at the start, so this checks how the sentence begins; the
  // rest depends on the temporary path.
  EXPECT_EQ(rig.controller->lastError()->rfind("Could not create ", 0), 0u)
      << *rig.controller->lastError();
  EXPECT_FALSE(rig.controller->isExportingEvidenceReport());
  EXPECT_EQ(rig.events_.back(), "evidence_report.exported");
  // Two exports succeeded and the failed one added no event.
  EXPECT_EQ(std::count(rig.events_.begin(), rig.events_.end(), "evidence_report.exported"), 2);
}

TEST(MonitoringController, LiveIncidentsCarryTheNetworkPathAndEndWhenItChanges) {
  ControllerRig rig;
  // Unanswered pings open an incident without a usual latency, so the test needs no healthy pings
  // first.
  rig.probe.outcome = EchoOutcome::failed;
  // Each echo moves the shared clock on by one second, so the pings look steady to the monitor
  // however quickly they really follow each other.
  rig.probe.ticking = &rig.clock;
  rig.path = NetworkPathSnapshot{NetworkConnectionKind::wifi, true, false, false, 3};
  rig.script.push_back(rigResult(DateTime::local(rig.clock.now()), 0));
  test::runTask(rig.controller->syncMonitoring());
  ASSERT_TRUE(test::waitUntil([&] { return rig.live.openIncident() != nullptr; }));
  // The key joins the kind of connection, the first flag of the path and its revision, so the path
  // set above gives wifi:true:3.
  EXPECT_EQ(rig.live.openIncident()->networkKey, "wifi:true:3");
  EXPECT_EQ(rig.live.openIncident()->connectionKind, "wifi");

  // A new revision of the path (another network, a lost route) ends the incident early.
  rig.path->revision = 4;
  ASSERT_TRUE(test::waitUntil([&] {
    // All incidents are searched, because the pings go on failing and a new one may open before
    // this look at the list.
    const auto all = rig.live.incidents();
    return std::any_of(all.begin(), all.end(), [](const LiveIncident& i) {
      return i.interruption == "Probe target, network path, or sampling continuity changed";
    });
  }));
  // The failures continue on the new path, so another incident opens, now under a key that ends in
  // 4.
  ASSERT_TRUE(test::waitUntil([&] { return rig.live.openIncident() != nullptr; }));
  EXPECT_EQ(rig.live.openIncident()->networkKey, "wifi:true:4");

  EXPECT_EQ(MonitoringController::networkKey(std::nullopt), "null:null:null");
  EXPECT_EQ(MonitoringController::networkKey(
                NetworkPathSnapshot{NetworkConnectionKind::ethernet, false, false, false, 12}),
            "ethernet:false:12");
  // Stops the echoes before the rig is taken down; otherwise the feed would go on probing and
  // moving the clock during the teardown.
  rig.enabled = false;
  test::runTask(rig.controller->syncMonitoring());
}

TEST(MonitoringController, PathChangesStampTheTimeAndRefreshTheInventoryOnce) {
  ControllerRig rig;
  test::runTask(rig.controller->refreshNetworkDevices());
  // One refresh is measured and used as the unit, so the test does not depend on how many commands
  // a refresh runs.
  const std::size_t oneRefresh = rig.runner.calls.size();
  ASSERT_GT(oneRefresh, 0u);

  // The first notice only tells the controller which path it starts on, so it is not taken for a
  // change and sets no time.
  rig.controller->onNetworkPathChanged();  // the path at start
  EXPECT_FALSE(rig.controller->lastNetworkChangeAt());
  rig.clock.advance(5min);
  // Two notices in a row make the burst; a refresh for each would bring the count to three times
  // oneRefresh.
  rig.controller->onNetworkPathChanged();
  rig.controller->onNetworkPathChanged();
  ASSERT_TRUE(rig.controller->lastNetworkChangeAt());
  EXPECT_EQ(rig.controller->lastNetworkChangeAt()->instant,
            DateTime::local(rig.clock.now()).instant);
  // A burst of notices within 350 ms refreshes the inventory once.
  ASSERT_TRUE(test::waitUntil([&] { return rig.runner.calls.size() >= 2 * oneRefresh; }));
  // Waits 600 ms, longer than the 350 ms window, so that a second refresh begun late would still
  // be counted below.
  test::waitUntil([] { return false; }, 600ms);
  EXPECT_EQ(rig.runner.calls.size(), 2 * oneRefresh);
  EXPECT_FALSE(rig.controller->isRefreshingNetworkDevices());
}

TEST(MonitoringController, EvidenceReportCarriesEcnChecksAndTheEmbeddedBrandLogo) {
  ControllerRig rig;
  const DateTime now = DateTime::local(rig.clock.now());
  rig.history.push_back(rigResult(now, 0));
  // The probe was sent with ECT(1), value 1. The first hop still reports 1 and the second reports
  // 0, so the mark was lost between them and the report has something to say.
  const std::vector<EcnHopObservation> hops{{1, "192.168.1.1", {1}}, {2, "203.0.113.9", {0}}};
  // The empty entry stands for a check without a result; the section must still appear for the one
  // that has it.
  rig.ecn = {analyzeEcnPath(hops, now, false, EcnCodepoint::ect1, "1.1.1.1"), std::nullopt};
  // The length is given because the data ends in two zero bytes, where a plain C string would
  // stop: eight bytes of PNG signature and the two zeros make 10. The same ten bytes appear in
  // base64 in the page below.
  const QByteArray png("\x89PNG\r\n\x1a\n\0\0", 10);
  test::LoopbackHttpServer server(
      [&](const test::RecordedRequest&) { return test::answer(200, png); });
  ReportLogoFetcher::Options loopback;
  // The test server speaks plain HTTP on the loopback address, which the fetcher takes only with
  // this option.
  loopback.allowLoopbackHttp = true;
  ReportLogoFetcher fetcher(loopback);
  std::vector<std::string> asked;
  // The brand's https address stands for the loopback server that serves its image.
  rig.fetchLogo = [&](std::string url) {
    asked.push_back(url);
    return fetcher.fetch(server.url(QStringLiteral("/logo.png")).toString().toStdString());
  };
  rig.brand = ReportBrand::create("Acme", "https://acme.example/logo.png");

  const auto folder = test::runTask(rig.controller->exportEvidenceReport(std::nullopt));
  ASSERT_TRUE(folder);
  EXPECT_EQ(rig.controller->lastEvidenceReportFolder(), rig.reportFolder.string());
  // One request, with the address from the brand: the image is fetched once for the export.
  EXPECT_EQ(asked, std::vector<std::string>{"https://acme.example/logo.png"});
  std::string html, markdown;
  for (const auto& entry : std::filesystem::directory_iterator(rig.reportFolder)) {
    if (entry.path().extension() == ".html") html = test::readWholeFile(entry.path());
    if (entry.path().extension() == ".md") markdown = test::readWholeFile(entry.path());
  }
  EXPECT_NE(html.find("<h2>ECN marking</h2>"), std::string::npos);
  EXPECT_NE(markdown.find("## ECN marking"), std::string::npos);
  EXPECT_NE(html.find("src=\"data:image/png;base64,iVBORw0KGgoAAA==\""), std::string::npos);
  // The image is embedded and its address is not written into the page, so opening the report asks
  // nothing of the brand's server.
  EXPECT_EQ(html.find("acme.example"), std::string::npos);

  // A logo that cannot be had leaves the page without one; the export still succeeds.
  rig.fetchLogo = [](std::string) -> QCoro::Task<std::optional<ReportLogo>> {
    co_return std::nullopt;
  };
  std::filesystem::remove_all(rig.reportFolder);
  ASSERT_TRUE(test::runTask(rig.controller->exportEvidenceReport(std::nullopt)));
  // The folder was emptied before the second export, so html is overwritten with the new page and
  // not read from the earlier one.
  for (const auto& entry : std::filesystem::directory_iterator(rig.reportFolder)) {
    if (entry.path().extension() == ".html") html = test::readWholeFile(entry.path());
  }
  // No image tag at all, so the reader does not see a broken picture in its place.
  EXPECT_EQ(html.find("<img"), std::string::npos);
}

}  // namespace
}  // namespace lanternwick
