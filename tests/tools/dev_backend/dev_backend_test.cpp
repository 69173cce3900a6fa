/*
 * Runs the program's own service clients against a DevBackend and checks both what they read back
 * and what the backend counted or kept. The client tests build a BackendFixture, which starts a
 * backend on a free port and holds one installation identity, then run the clients' coroutines to
 * their end through runTask. Where the raw reply matters, a hand-made Request goes straight to
 * handle, with no socket between. A backend lives for one test, so the exact counts expected come
 * from that test's own calls.
 */
#include "tools/dev_backend/dev_backend.h"

#include "app/features/account/account_deletion_service.h"
#include "app/features/account/remote_window_upload_service.h"
#include "app/features/ai_doctor/diagnostic_chat_service.h"
#include "app/features/device_care/storage_assessment_policy.h"
#include "app/features/device_care/storage_explanation_service.h"
#include "app/features/feedback/feedback_service.h"
#include "app/features/gaming/crash_analysis_api_client.h"
#include "app/features/identity/backend_request_headers.h"
#include "app/features/identity/file_desktop_billing_identity_store.h"
#include "app/features/monitoring/trend_analysis_api_client.h"
#include "app/features/remote_commands/desktop_command_service.h"
#include "app/features/result_sync/result_upload_service.h"
#include "app/features/support/support_bundle_uploader.h"
#include "app/features/system_settings/optimizer_catalog.h"
#include "app/features/system_settings/os_settings_api_client.h"
#include "app/features/system_settings/windows_command_service.h"
#include "app/features/telemetry/file_telemetry_preference_store.h"
#include "app/features/telemetry/http_app_telemetry_service.h"
#include "app/features/updates/desktop_update_service.h"
#include "app/net/http_client.h"
#include "app/session/profile_settings_service.h"
#include "lanternwick/build_settings.h"

#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>

#include <fstream>
#include <memory>

namespace lanternwick {
namespace {

// The order of the members matters: the folder is made first because the identity store is given
// its path, and it is removed last, after the store and the backend are gone.
struct BackendFixture {
  test::TempDir dir;
  DevBackend backend{build_settings::kAppKey};
  std::shared_ptr<FileDesktopBillingIdentityStore> identity =
      std::make_shared<FileDesktopBillingIdentityStore>(dir.path());

  // Port 0 lets the system pick a free port, so baseUrl has to be read after this. A constructor
  // cannot use ASSERT_TRUE, which returns a value, so a failed listen is recorded and the test
  // goes on.
  BackendFixture() { EXPECT_TRUE(backend.listen(0)); }

  ResultUploadService::IdentityHeadersLoader headersLoader() {
    // The loader takes its own share of the store instead of capturing the fixture. The captures
    // of a coroutine lambda live in the closure and not in the coroutine's frame, so the service
    // must keep the loader until the headers have arrived.
    auto store = identity;
    return [store]() -> QCoro::Task<HttpHeaders> {
      const auto loaded = co_await store->loadOrCreate();
      co_return backend_request::identityHeaders(loaded);
    };
  }
};

// Builds a result stamped with the present moment in which upload is a tenth of download, so 100
// down gives 10 up. The country is DE whatever the city, which the city query below relies on.
ConnectionTestResult resultIn(const char* city, const char* isp, double download) {
  ConnectionTestResult r;
  r.timestamp = DateTime::local(std::chrono::system_clock::now());
  r.platform = "linux";
  r.downloadMbps = download;
  r.uploadMbps = download / 10;
  r.idleLatencyMs = 15;
  r.context.city = city;
  r.context.country = "DE";
  r.context.isp = isp;
  return r;
}

TEST(DevBackend, UploadedResultsAreSavedAndMakeTheCityAverages) {
  BackendFixture f;
  ResultUploadService upload(f.backend.baseUrl(), f.headersLoader(), [] { return true; });
  // Three of the four results belong to Berlin, one of them spelled in lower case, so the count of
  // 3 below also proves that the case of a city name is ignored.
  for (const auto& result : {resultIn("Berlin", "Alpha Net", 100), resultIn("Berlin", "Beta", 50),
                             resultIn("berlin", "Alpha Net", 200), resultIn("Köln", "Beta", 9)}) {
    EXPECT_TRUE(test::runTask(upload.upload(result)));
    EXPECT_EQ(upload.status(), ResultSyncStatus::saved);
  }

  CityStatsService cities(f.backend.baseUrl());
  const auto berlin = test::runTask(cities.fetch("Berlin", std::string("DE")));
  EXPECT_TRUE(berlin.hasData);
  EXPECT_EQ(berlin.testCount, 3);
  // The Berlin downloads are 100, 50 and 200: they add up to 350, and the middle one is 100. The
  // average is compared exactly, so it has to come through the JSON reply as the same double.
  EXPECT_EQ(berlin.download.avg, 350.0 / 3);
  EXPECT_EQ(berlin.download.median, 100);
  ASSERT_EQ(berlin.ispRankings.size(), 2u);
  // Alpha Net has two of the three Berlin results, 100 and 200, against one of 50 for Beta, so it
  // leads by count as well as by speed.
  EXPECT_EQ(berlin.ispRankings[0].name, "Alpha Net");
  EXPECT_EQ(berlin.ispRankings[0].testCount, 2);
  EXPECT_EQ(berlin.ispRankings[0].rank, 1);

  // The ampersand has to be escaped in the query: left bare, it would end the city's value after
  // "Köln", a city that does have a saved result. The full name matches nothing, which reads as a
  // reply without data and not as an error.
  const auto elsewhere = test::runTask(cities.fetch("Köln & Bonn", std::nullopt));
  EXPECT_FALSE(elsewhere.hasData);
  EXPECT_EQ(elsewhere.testCount, 0);
}

TEST(DevBackend, PortableSettingsAreKeptPerInstallation) {
  BackendFixture f;
  ProfileSettingsService service(f.backend.baseUrl(), f.identity, build_settings::kAppKey);
  // An installation that never saved anything still gets an answer, with exists set to false. The
  // later checks keep the same two steps apart: first that a reply came, then what it says.
  const auto before = test::runTask(service.load());
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->exists);

  AppPreferences preferences;
  preferences.runTestOnLaunch = true;
  preferences.notifyTestComplete = true;
  const auto saved = test::runTask(service.save(preferences));
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->exists);
  EXPECT_TRUE(saved->updatedAt);

  const auto after = test::runTask(service.load());
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->exists);
  EXPECT_TRUE(after->settings.runTestOnLaunch);
  EXPECT_TRUE(after->settings.notifyTestComplete);

  // Another installation has none of them.
  test::TempDir other;
  // The second store lives in a folder of its own and so has its own identity, while backend and
  // key stay the same. Whatever differs in the reply can come from the identity alone.
  ProfileSettingsService stranger(f.backend.baseUrl(),
                                  std::make_shared<FileDesktopBillingIdentityStore>(other.path()),
                                  build_settings::kAppKey);
  const auto theirs = test::runTask(stranger.load());
  ASSERT_TRUE(theirs);
  EXPECT_FALSE(theirs->exists);
}

TEST(DevBackend, TelemetryAndFeedbackAreAccepted) {
  BackendFixture f;
  HttpAppTelemetryService telemetry(
      f.backend.baseUrl(), f.identity, FileTelemetryPreferenceStore::telemetry(f.dir.path()),
      TelemetryRedactor(), SystemClock::instance(), build_settings::kAppKey);
  test::runTask(telemetry.event("app.started"));
  // The count is read as soon as the task ends, so the event has to be delivered by then and not
  // left in a batch for later.
  EXPECT_EQ(f.backend.stats().telemetryRecords, 1);

  FeedbackService feedback(f.backend.baseUrl(), f.identity);
  EXPECT_TRUE(test::runTask(feedback.send("home", std::nullopt, "It works.")));
  // The length is passed explicitly: one byte for the escape, three letters and the two line-end
  // characters make 6. Both reports raise feedbackReports, but just this one carries an image,
  // hence the counts 2 and 1.
  EXPECT_TRUE(test::runTask(feedback.send("home", QByteArray("\x89PNG\r\n", 6), "See this.")));
  EXPECT_EQ(f.backend.stats().feedbackReports, 2);
  EXPECT_EQ(f.backend.stats().feedbackScreenshots, 1);
}

TEST(DevBackend, SupportBundlesIncidentsAndAccountDeletionRoundTrip) {
  BackendFixture f;
  const auto bundle = f.dir.file("bundle.json");
  // The stream is a temporary that is closed at the end of this statement, so the text is on disk
  // before the uploader opens the file.
  std::ofstream(bundle) << R"({"schema": 1})";
  SupportBundleUploader uploader(f.backend.baseUrl() + "/bundle", true);
  // A result of 0 from rfind means that the returned text begins with the prefix; the rest of it
  // is left open.
  EXPECT_EQ(test::runTask(uploader.upload(bundle.string())).rfind("DEV-", 0), 0u);

  RemoteWindowUploadService copies(f.backend.baseUrl(), f.identity, build_settings::kAppKey,
                                   [] { return true; });
  Incident incident;
  incident.id = "i-1";
  incident.startedAt = DateTime::local(std::chrono::system_clock::now());
  EXPECT_TRUE(test::runTask(copies.uploadIncident(incident, "wifi")));

  ResultUploadService upload(f.backend.baseUrl(), f.headersLoader(), [] { return true; });
  // One result is saved under the fixture's identity first, so that the deletion under the same
  // identity has exactly one to report.
  EXPECT_TRUE(test::runTask(upload.upload(resultIn("Berlin", "Example ISP", 100))));
  AccountDeletionService deletion(f.backend.baseUrl(), f.identity, build_settings::kAppKey);
  const AccountDeletionResult result = test::runTask(deletion.deleteAccount());
  ASSERT_TRUE(std::holds_alternative<AccountDeleted>(result));
  const auto removed = std::get<AccountDeleted>(result).removed();
  ASSERT_EQ(removed.size(), 2u);
  const std::pair<std::string, std::int64_t> saved{"speed_test_results", 1};
  // The pair is searched for because the test does not fix the order of the removed entries. Of
  // the two entries this one is pinned down, by name and by count.
  EXPECT_NE(std::find(removed.begin(), removed.end(), saved), removed.end());
}

// The program's own command poller takes a queued command from the backend, runs it and reports
// it back; the backend hands it out only until it is taken.
TEST(DevBackend, QueuedDesktopCommandsAreFetchedRunAndReported) {
  BackendFixture f;
  // The id returned here is the key under which the command's outcome later shows up in
  // commandStatuses.
  const std::string id = f.backend.queueCommand("check_now");
  DesktopCommandService commands(f.backend.baseUrl(), f.headersLoader(), build_settings::kAppKey);
  int checks = 0;
  // The handlers are given by position. The first one belongs to check_now and counts its runs;
  // the other two give no result, and nothing in this test queues a command for them.
  commands.attachHandlers(DesktopCommandHandlers{
      [&checks]() -> QCoro::Task<std::optional<std::string>> {
        ++checks;
        co_return std::optional<std::string>("result-1");
      },
      [](std::string) -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; },
      []() -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; }});
  test::runTask(commands.poll());
  QElapsedTimer waited;
  waited.start();
  // The end of poll does not promise that the outcome has reached the backend, so the event loop
  // is run until it has, for at most 20 seconds. The count is tested first because at throws while
  // the id is still missing.
  while (f.backend.commandStatuses().count(id) == 0 ||
         f.backend.commandStatuses().at(id) != "completed") {
    ASSERT_LT(waited.elapsed(), 20000) << "the command's outcome never arrived";
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_EQ(checks, 1);
  test::runTask(commands.poll());
  // Asks for the list directly, with headers written by hand, so that the raw commands array can
  // be seen. The second poll alone would not show whether the backend had offered the command
  // again.
  DevBackend::Request list{"GET",
                           "/api/desktop/commands",
                           {{"authorization", "Bearer abcdefgh"},
                            {"x-lanternwick-installation-id", "id-1"},
                            {"x-lanternwick-app-key", build_settings::kAppKey}},
                           {}};
  EXPECT_TRUE(f.backend.handle(list).body["commands"].empty())
      << "a taken command is not handed out again";
}

// A result whose latency rises by `rise` ms under load and that loses `lossPercent` of packets.
ConnectionTestResult resultWith(double idle, double rise, double lossPercent) {
  ConnectionTestResult r = resultIn("Berlin", "Example ISP", 100);
  r.idleLatencyMs = idle;
  r.loadedLatencyDownMs = idle + rise;
  // Upload rises by half as much, so the download side sets the larger figure. With idle 18 and
  // rise 80 the loaded latencies are 98 and 58, and the rise to be reported is 80.
  r.loadedLatencyUpMs = idle + rise / 2;
  r.packetLossPercent = lossPercent;
  return r;
}

// Matches a part of a line, so the tests can look for the figures without fixing the whole
// wording. An empty list gives false.
bool containsText(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// Searching backwards from position 0 can match at the very start and nowhere else, so a later
// occurrence of the prefix does not count.
bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The AI doctor's analysis client reads the copilot reply as findings drawn from the report's own
// figures; a settings list with a setting away from its recommended value gets it proposed.
TEST(DevBackend, CopilotAnalysisReadsTheReportsFigures) {
  BackendFixture f;
  DiagnosticChatService doctor(f.backend.baseUrl(), f.identity, build_settings::kAppKey);
  const Json settings = Json::array({Json{{"id", "win-rss"}, {"state", "suboptimal"}},
                                     Json{{"id", "win-eee"}, {"state", "optimal"}}});

  // The first result is mild, with a rise of 10 ms and no loss; the second has a rise of 80 ms and
  // 2.5% loss. The causes expected below carry the second one's figures, so a bad test must not be
  // hidden by a good one beside it.
  const CopilotAnalysis troubled =
      test::runTask(doctor.analyze({resultWith(15, 10, 0), resultWith(18, 80, 2.5)}, {},
                                   std::string("Why does it lag?"), settings));
  EXPECT_TRUE(startsWith(troubled.summary, "Development backend: ")) << troubled.summary;
  EXPECT_NE(troubled.summary.find("Why does it lag?"), std::string::npos);
  EXPECT_TRUE(containsText(troubled.likelyCauses, "Latency rises by 80 ms under load"));
  EXPECT_TRUE(containsText(troubled.likelyCauses, "2.5% of packets were lost"));
  EXPECT_TRUE(containsText(troubled.nextActions, "upload limiter"));
  // This loop also passes when the client keeps no proposal at all; it just rules out a wrong one.
  // That the backend does make the proposal is checked on the raw reply further down.
  for (const auto& fix : troubled.hostFixes) EXPECT_EQ(fix.operationId, "win-rss");

  // A rise of 5 ms without loss gives no cause, yet the reply must still suggest something to do
  // next.
  const CopilotAnalysis healthy = test::runTask(doctor.analyze({resultWith(15, 5, 0)}, {}));
  EXPECT_TRUE(healthy.likelyCauses.empty());
  EXPECT_FALSE(healthy.nextActions.empty());
  EXPECT_NE(healthy.summary.find("No fixed rule found a problem"), std::string::npos);

  // The raw reply proposes exactly the settings reported as suboptimal.
  DevBackend::Request raw{"POST",
                          "/api/diagnostic-copilot",
                          {{"authorization", "Bearer abcdefgh"},
                           {"x-lanternwick-installation-id", "id-1"},
                           {"x-lanternwick-app-key", build_settings::kAppKey}},
                          QByteArray::fromStdString(Json{
                              {"report", DiagnosticChatService::report({resultWith(15, 5, 0)}, {})},
                              {"hostSettings",
                               settings}}.dump())};
  // The same two settings go in as before. The optimal one must not come back, which leaves
  // exactly one fix.
  const auto reply = f.backend.handle(raw);
  ASSERT_EQ(reply.status, 200);
  ASSERT_EQ(reply.body["hostFixes"].size(), 1u);
  EXPECT_EQ(reply.body["hostFixes"][0]["operationId"], "win-rss");
}

// The chat client gets a plain-text answer that names the development backend and reads the
// evidence it was given; a rating of an answer is saved.
TEST(DevBackend, ChatAnswersFromTheEvidenceAndRatingsAreSaved) {
  BackendFixture f;
  DiagnosticChatService doctor(f.backend.baseUrl(), f.identity, build_settings::kAppKey);
  // Idle 20 and a rise of 60 make a loaded latency of 80, and the answer has to name the
  // difference. The log travels as attached text, so the number of screenshots stays 0.
  const std::string answer = test::runTask(
      doctor.send({resultWith(20, 60, 0)}, {AiChatMessage{"user", "Is my Wi-Fi the problem?"}},
                  std::string("--- User-attached file: ping.log ---\nReply from 1.1.1.1")));
  EXPECT_TRUE(startsWith(answer, "Development backend: ")) << answer;
  EXPECT_NE(answer.find("Is my Wi-Fi the problem?"), std::string::npos);
  EXPECT_NE(answer.find("Latency rises by 60 ms under load"), std::string::npos);
  EXPECT_NE(answer.find("0 screenshots"), std::string::npos);

  // Evidence pasted without any test still gets an answer.
  const std::string pastedOnly = test::runTask(
      doctor.send({}, {AiChatMessage{"user", "What does this log say?"}}, std::string("log")));
  // The attached text is "log", so the length quoted in the answer is 3.
  EXPECT_NE(pastedOnly.find("3 characters of attached text"), std::string::npos);

  test::runTask(doctor.reportOutcome(answer, "resolved"));
  EXPECT_EQ(f.backend.stats().aiRatings, 1);
}

// The trend client reads the direction of the older half of the history against the newer half.
TEST(DevBackend, TrendAnalysisComparesTheOlderAndNewerTests) {
  BackendFixture f;
  TrendAnalysisApiClient trends(QUrl(QString::fromStdString(f.backend.baseUrl())),
                                build_settings::kAppKey);
  struct Case {
    const char* name;
    double firstDownload, lastDownload;
    TrendAnalysisDirection direction;
  };
  // The steady case moves from 100 to 102, a change of 2%, which has to count as noise. The other
  // two are the same pair of speeds in opposite order, so a mix-up of older and newer would swap
  // their directions.
  const Case cases[] = {{"falling speed", 200, 80, TrendAnalysisDirection::degrading},
                        {"rising speed", 80, 200, TrendAnalysisDirection::improving},
                        {"steady speed", 100, 102, TrendAnalysisDirection::stable}};
  // One moment serves both the timestamps and buildRequest, so the history cannot drift against
  // the request's own idea of now.
  const auto now = std::chrono::system_clock::now();
  for (const auto& c : cases) {
    std::vector<ConnectionTestResult> history;
    for (int i = 0; i < 6; ++i) {
      ConnectionTestResult r = resultWith(15, 20, 0);
      // The first three tests form the older half. With i running from 0 to 5 the timestamps go
      // from six hours ago to one hour ago, so the falling case reads 200, 200, 200, 80, 80, 80
      // from oldest to newest.
      r.downloadMbps = i < 3 ? c.firstDownload : c.lastDownload;
      r.timestamp = DateTime::local(now - std::chrono::hours(6 - i));
      history.push_back(r);
    }
    const auto reading = test::runTask(trends.analyze(
        TrendAnalysisApiClient::buildRequest(history, 30, now), std::string("id-1")));
    EXPECT_EQ(reading.direction, c.direction) << c.name;
    EXPECT_TRUE(startsWith(reading.summary, "Development backend: ")) << c.name;
    EXPECT_EQ(reading.findings.size(), 2u) << c.name;
    EXPECT_FALSE(reading.recommendations.empty()) << c.name;
  }
}

// The crash client reads a root cause and its category from the session's own figures.
TEST(DevBackend, CrashAnalysisNamesTheFirstMatchingCause) {
  BackendFixture f;
  CrashAnalysisApiClient crashes(f.backend.baseUrl(), build_settings::kAppKey, TelemetryRedactor(),
                                 SystemClock::instance());
  struct Case {
    const char* name;
    double loss, jitter;
    int availableRamMb;
    CrashCategory category;
  };
  // The rows fix the order of the rules. The first has both loss and a jitter of 40 and must be
  // put down to the loss; without the loss the same jitter points to the Wi-Fi. The memory row
  // leaves 500 of 16000 MB free, about 3%, and the last row differs from it just in having 8000.
  const Case cases[] = {{"packet loss", 5, 40, 8000, CrashCategory::networkIsp},
                        {"jitter", 0, 40, 8000, CrashCategory::networkWifi},
                        {"memory", 0, 2, 500, CrashCategory::systemRam},
                        {"nothing", 0, 2, 8000, CrashCategory::unknown}};
  for (const auto& c : cases) {
    CrashAnalysisRequest request;
    request.gameId = "valorant";
    request.gameName = "Valorant";
    request.exitType = GameExitType::crash;
    request.packetLossPercent = c.loss;
    request.avgJitterMs = c.jitter;
    request.systemContext.totalRamMb = 16000;
    request.systemContext.availableRamMb = c.availableRamMb;
    const auto result = test::runTask(crashes.analyze(request));
    EXPECT_EQ(result.category, c.category) << c.name;
    EXPECT_TRUE(startsWith(result.rootCause, "Development backend: ")) << c.name;
    EXPECT_FALSE(result.recommendations.empty()) << c.name;
    // Evidence is empty exactly when no cause was found, so a named cause has to show the figures
    // behind it.
    EXPECT_EQ(result.evidence.empty(), c.category == CrashCategory::unknown) << c.name;
  }
}

// The storage client accepts the explanation (its key, expiry and length) and the backend rates
// each finding as the program's own assessment does; a second request comes "from the cache".
TEST(DevBackend, StorageExplanationsAnswerTheFindingsKey) {
  BackendFixture f;
  StorageExplanationService explanations(f.backend.baseUrl(), f.identity);
  struct Case {
    const char* id;
    bool partial;
    std::map<std::string, std::string> context;
  };
  // mac.docker appears twice, once whole with a context and once partial without one. Both must
  // come back as not cached, so the key has to tell them apart by more than the id. The state
  // "bogus" checks that client and backend also agree on a value outside the usual ones.
  const Case cases[] = {
      {"mac.docker",
       false,
       {{"age", "recent"}, {"state", "unknown"}, {"availability", "available"}}},
      {"mac.adobeMediaCache", false, {{"age", "twoPlus"}}},
      {"mac.swap", true, {}},
      {"mac.docker", true, {}},
      {"mac.simulators", false, {{"state", "running"}}},
      {"mac.oldSimulators", false, {{"state", "stopped"}}},
      {"mac.unavailableSimulators", false, {{"state", "bogus"}}},
  };
  for (const auto& c : cases) {
    StorageDiagnostic diagnostic;
    diagnostic.id = c.id;
    diagnostic.isPartial = c.partial;
    diagnostic.assessmentContext = c.context;
    const auto explanation = test::runTask(explanations.explain(diagnostic));
    EXPECT_EQ(explanation.key, StorageAssessmentPolicy::key(diagnostic)) << c.id;
    // The expected rating is worked out by the policy at run time instead of being written into
    // the table, so a change to the policy needs no new numbers here but fails if the backend
    // rates differently.
    const auto expected = StorageAssessmentPolicy::evaluate(diagnostic);
    EXPECT_EQ(explanation.risk, expected.risk) << c.id;
    EXPECT_EQ(explanation.confidence, expected.confidence) << c.id;
    EXPECT_TRUE(startsWith(explanation.explanation, "Development backend: ")) << c.id;
    EXPECT_FALSE(explanation.fromCache) << c.id;
  }
  // Repeats the id and context of the first case in a new object, which shows that the cache goes
  // by the content of the finding.
  StorageDiagnostic again;
  again.id = "mac.docker";
  again.assessmentContext = cases[0].context;
  EXPECT_TRUE(test::runTask(explanations.explain(again)).fromCache);
}

// The settings client reads the profiles and a recommendation for every catalogue setting, each
// in the state the setting's recommended value reads as once applied.
TEST(DevBackend, OsSettingsListEveryCatalogueSetting) {
  BackendFixture f;
  HttpClient http;
  OsSettingsApiClient settings(http, QUrl(QString::fromStdString(f.backend.baseUrl())));
  const OsSettingsResponse reply = test::runTask(settings.fetchSettingsRecommendations());
  // Stops the test when the sizes differ, because the loop below walks both lists with one index.
  // It also means the reply has to keep the catalogue's order.
  ASSERT_EQ(reply.recommendations.size(), optimizerCatalog().size());
  for (std::size_t i = 0; i < reply.recommendations.size(); ++i) {
    const auto& row = reply.recommendations[i];
    const auto& operation = optimizerCatalog()[i];
    EXPECT_EQ(row.id, operation.id);
    // A setting without a recommended value is expected as depends. One with a value goes through
    // the parser that reads detected values, and if that gives unknown it also becomes depends, so
    // unknown is never expected in a reply.
    SettingState applied = operation.recommendedValue
                               ? parseDetectOutput(*operation.recommendedValue)
                               : SettingState::depends;
    if (applied == SettingState::unknown) applied = SettingState::depends;
    EXPECT_EQ(row.recommendedState, applied) << row.id;
  }
  ASSERT_EQ(reply.profiles.size(), 3u);
  EXPECT_EQ(reply.profiles[0].type, ProfileType::gaming);
  EXPECT_EQ(reply.profiles[1].type, ProfileType::streaming);
  EXPECT_EQ(reply.profiles[2].type, ProfileType::defaults);
  for (const auto& profile : reply.profiles) {
    // An id that the catalogue does not know gives a null pointer, so a profile cannot list a
    // setting that does not exist.
    for (const auto& id : profile.settingIds) EXPECT_NE(optimizerOperationById(id), nullptr) << id;
  }
}

TEST(DevBackend, PathRunsAreAccepted) {
  BackendFixture f;
  RemoteWindowUploadService copies(f.backend.baseUrl(), f.identity, build_settings::kAppKey,
                                   [] { return true; });
  PathRun run;
  run.id = "run-1";
  run.target = "1.1.1.1";
  run.startedAt = DateTime::local(std::chrono::system_clock::now());
  // Success is checked from both ends: the client says the run was uploaded, and the backend has
  // counted one.
  EXPECT_TRUE(test::runTask(copies.uploadPathRun(run)));
  EXPECT_EQ(f.backend.stats().pathRuns, 1);
}

// The update checker, fetching over plain HTTP from the loopback backend, reads the manifest as
// "no newer version" until a newer one is offered, and as a mandatory update when asked.
TEST(DevBackend, UpdateManifestIsReadByTheUpdateChecker) {
  BackendFixture f;
  const quint16 port = f.backend.port();
  DesktopUpdateService::Settings settings;
  // As the development build runs it: the backend's own plain http address on loopback, read
  // by the checker's own client.
  settings.baseUrl = "http://127.0.0.1:" + std::to_string(port);
  // The allowed hosts are derived from baseUrl, so baseUrl has to be set before this line.
  settings.manifestHosts = DesktopUpdateService::manifestHostsFor(settings.baseUrl);
  settings.downloadsOrigin = QUrl(QString::fromUtf8(dev_readings::kPlaceholderDownloadsOrigin));
  // Version 0.2.15 with build 34 is the installed state that the offers below are measured
  // against.
  settings.currentVersion = "0.2.15";
  settings.currentBuildNumber = "34";
  settings.allowLoopbackHttp = true;
  DesktopUpdateService updates(settings);

  const auto byDefault = test::runTask(updates.check());
  EXPECT_EQ(byDefault.state, DesktopUpdateState::current) << byDefault.message.value_or("");
  ASSERT_TRUE(byDefault.manifest);

  // An offer equal to the installed version and build must not be announced as an update.
  dev_readings::UpdateOffer same;
  same.version = "0.2.15";
  same.buildNumber = "34";
  f.backend.setUpdateOffer(same);
  EXPECT_EQ(test::runTask(updates.check()).state, DesktopUpdateState::current);

  // The higher version is enough to make the update available; no build number is set for this
  // offer.
  dev_readings::UpdateOffer newer;
  newer.version = "0.3.0";
  f.backend.setUpdateOffer(newer);
  const auto available = test::runTask(updates.check());
  EXPECT_EQ(available.state, DesktopUpdateState::available) << available.message.value_or("");
  ASSERT_TRUE(available.build);
  EXPECT_TRUE(
      DesktopUpdateManifest::isTrustedBuildUrl(available.build->url, settings.downloadsOrigin));

  // The installed 0.2.15 now lies below the minimum of 0.3.0 and the offer is also marked
  // critical. The changed offer is handed to the backend again before the next check.
  newer.minimumSupportedVersion = "0.3.0";
  newer.critical = true;
  f.backend.setUpdateOffer(newer);
  const auto critical = test::runTask(updates.check());
  EXPECT_EQ(critical.state, DesktopUpdateState::critical);
  EXPECT_TRUE(critical.message && startsWith(*critical.message, "Development backend: "));
}

// The backend never listens here: the requests go straight to handle, so the statuses show its own
// checks without a client in between. Its key is a literal, independent of the build's key.
TEST(DevBackend, RequestsWithoutIdentityOrWithAnotherKeyAreRefused) {
  DevBackend backend("the-key");
  const std::map<std::string, std::string> identity = {{"authorization", "Bearer abcdefgh"},
                                                       {"x-lanternwick-installation-id", "id-1"}};
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;
    int status;
  };
  // Adds headers to a copy, so the shared identity stays unchanged. Inserting does not overwrite,
  // so this can add a header to the identity but not replace one of its two.
  auto with = [&](std::map<std::string, std::string> extra) {
    auto headers = identity;
    headers.insert(extra.begin(), extra.end());
    return headers;
  };
  // A missing identity gives 401 and a missing or different key gives 403. A row that expects 400
  // has passed those checks and fails on its content, which is how the table shows that feedback
  // and storage need no key and crash analysis no identity.
  const Case cases[] = {
      {"no identity", "POST", "/api/submit-result", {{"x-lanternwick-app-key", "the-key"}}, 401},
      {"other key", "POST", "/api/telemetry/ingest", with({{"x-lanternwick-app-key", "x"}}), 403},
      {"no key", "GET", "/api/account/settings", identity, 403},
      {"feedback needs no key", "POST", "/api/feedback", identity, 400},
      {"city needs nothing", "GET", "/api/city-stats?city=Berlin", {}, 200},
      {"city needs a city", "GET", "/api/city-stats", {}, 400},
      {"wrong method", "DELETE", "/api/account/settings",
       with({{"x-lanternwick-app-key", "the-key"}}), 405},
      {"unknown path", "GET", "/api/elsewhere", {}, 404},
      {"copilot needs identity",
       "POST",
       "/api/diagnostic-copilot",
       {{"x-lanternwick-app-key", "the-key"}},
       401},
      {"chat needs the key", "POST", "/api/diagnostic-chat", identity, 403},
      {"rating needs a known outcome", "POST", "/api/ai/feedback",
       with({{"x-lanternwick-app-key", "the-key"}}), 400},
      {"path run needs the key", "POST", "/api/desktop/path-run", identity, 403},
      {"storage needs identity", "POST", "/api/storage-explanation", {}, 401},
      {"storage needs no key", "POST", "/api/storage-explanation", identity, 400},
      {"crash needs the key", "POST", "/api/crash-analysis", identity, 403},
      {"crash needs no identity",
       "POST",
       "/api/crash-analysis",
       {{"x-lanternwick-app-key", "the-key"}},
       400},
      {"trend needs the key", "POST", "/api/trend-analysis", {}, 403},
      {"trend needs five points",
       "POST",
       "/api/trend-analysis",
       {{"x-lanternwick-app-key", "the-key"}},
       400},
      {"settings need nothing", "GET", "/api/os-settings", {}, 200},
      {"settings are read only", "POST", "/api/os-settings", {}, 405},
      {"manifest needs nothing", "GET", "/api/desktop/update-manifest", {}, 200},
      {"bad result body", "POST", "/api/submit-result",
       with({{"x-lanternwick-app-key", "the-key"}}), 400},
  };
  for (const auto& c : cases) {
    DevBackend::Request request;
    request.method = c.method;
    request.target = c.target;
    request.headers = c.headers;
    // Every row sends this same small body, which is valid JSON but lacks what the posting
    // endpoints ask for. The rows that expect 200 are GET requests, where it makes no difference.
    request.body = "{\"source\": \"desktop\"}";
    EXPECT_EQ(backend.handle(request).status, c.status) << c.name;
  }
}

}  // namespace
}  // namespace lanternwick
