#include "tools/dev_backend/dev_backend.h"

#include "app/features/account/account_deletion_service.h"
#include "app/features/account/remote_window_upload_service.h"
#include "app/features/feedback/feedback_service.h"
#include "app/features/support/support_bundle_uploader.h"
#include "app/features/identity/backend_request_headers.h"
#include "app/features/remote_commands/desktop_command_service.h"
#include "app/features/identity/file_desktop_billing_identity_store.h"
#include "app/features/result_sync/result_upload_service.h"
#include "app/features/telemetry/file_telemetry_preference_store.h"
#include "app/features/telemetry/http_app_telemetry_service.h"
#include "app/net/http_client.h"
#include "app/session/profile_settings_service.h"
#include "lanternwick/build_settings.h"

#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <fstream>
#include <memory>

namespace lanternwick {
namespace {

struct BackendFixture {
  test::TempDir dir;
  DevBackend backend{build_settings::kAppKey};
  std::shared_ptr<FileDesktopBillingIdentityStore> identity =
      std::make_shared<FileDesktopBillingIdentityStore>(dir.path());

  BackendFixture() { EXPECT_TRUE(backend.listen(0)); }

  ResultUploadService::IdentityHeadersLoader headersLoader() {
    auto store = identity;
    return [store]() -> QCoro::Task<HttpHeaders> {
      const auto loaded = co_await store->loadOrCreate();
      co_return backend_request::identityHeaders(loaded);
    };
  }
};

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
  for (const auto& result : {resultIn("Berlin", "Alpha Net", 100), resultIn("Berlin", "Beta", 50),
                             resultIn("berlin", "Alpha Net", 200), resultIn("Köln", "Beta", 9)}) {
    EXPECT_TRUE(test::runTask(upload.upload(result)));
    EXPECT_EQ(upload.status(), ResultSyncStatus::saved);
  }

  CityStatsService cities(f.backend.baseUrl());
  const auto berlin = test::runTask(cities.fetch("Berlin", std::string("DE")));
  EXPECT_TRUE(berlin.hasData);
  EXPECT_EQ(berlin.testCount, 3);
  EXPECT_EQ(berlin.download.avg, 350.0 / 3);
  EXPECT_EQ(berlin.download.median, 100);
  ASSERT_EQ(berlin.ispRankings.size(), 2u);
  EXPECT_EQ(berlin.ispRankings[0].name, "Alpha Net");
  EXPECT_EQ(berlin.ispRankings[0].testCount, 2);
  EXPECT_EQ(berlin.ispRankings[0].rank, 1);

  const auto elsewhere = test::runTask(cities.fetch("Köln & Bonn", std::nullopt));
  EXPECT_FALSE(elsewhere.hasData);
  EXPECT_EQ(elsewhere.testCount, 0);
}

TEST(DevBackend, PortableSettingsAreKeptPerInstallation) {
  BackendFixture f;
  ProfileSettingsService service(f.backend.baseUrl(), f.identity, build_settings::kAppKey);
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
  ProfileSettingsService stranger(f.backend.baseUrl(),
                                  std::make_shared<FileDesktopBillingIdentityStore>(other.path()),
                                  build_settings::kAppKey);
  const auto theirs = test::runTask(stranger.load());
  ASSERT_TRUE(theirs);
  EXPECT_FALSE(theirs->exists);
}

TEST(DevBackend, TelemetryAndFeedbackAreAccepted) {
  BackendFixture f;
  HttpAppTelemetryService telemetry(f.backend.baseUrl(), f.identity,
                                    FileTelemetryPreferenceStore::telemetry(f.dir.path()),
                                    TelemetryRedactor(), SystemClock::instance(),
                                    build_settings::kAppKey);
  test::runTask(telemetry.event("app.started"));
  EXPECT_EQ(f.backend.stats().telemetryRecords, 1);

  FeedbackService feedback(f.backend.baseUrl(), f.identity);
  EXPECT_TRUE(test::runTask(feedback.send("home", std::nullopt, "It works.")));
  EXPECT_TRUE(test::runTask(feedback.send("home", QByteArray("\x89PNG\r\n", 6), "See this.")));
  EXPECT_EQ(f.backend.stats().feedbackReports, 2);
  EXPECT_EQ(f.backend.stats().feedbackScreenshots, 1);
}

TEST(DevBackend, SupportBundlesIncidentsAndAccountDeletionRoundTrip) {
  BackendFixture f;
  const auto bundle = f.dir.file("bundle.json");
  std::ofstream(bundle) << R"({"schema": 1})";
  SupportBundleUploader uploader(f.backend.baseUrl() + "/bundle", true);
  EXPECT_EQ(test::runTask(uploader.upload(bundle.string())).rfind("DEV-", 0), 0u);

  RemoteWindowUploadService copies(f.backend.baseUrl(), f.identity, build_settings::kAppKey,
                                   [] { return true; });
  Incident incident;
  incident.id = "i-1";
  incident.startedAt = DateTime::local(std::chrono::system_clock::now());
  EXPECT_TRUE(test::runTask(copies.uploadIncident(incident, "wifi")));

  ResultUploadService upload(f.backend.baseUrl(), f.headersLoader(), [] { return true; });
  EXPECT_TRUE(test::runTask(upload.upload(resultIn("Berlin", "Example ISP", 100))));
  AccountDeletionService deletion(f.backend.baseUrl(), f.identity, build_settings::kAppKey);
  const AccountDeletionResult result = test::runTask(deletion.deleteAccount());
  ASSERT_TRUE(std::holds_alternative<AccountDeleted>(result));
  const auto removed = std::get<AccountDeleted>(result).removed();
  ASSERT_EQ(removed.size(), 2u);
  const std::pair<std::string, std::int64_t> saved{"speed_test_results", 1};
  EXPECT_NE(std::find(removed.begin(), removed.end(), saved), removed.end());
}

// The program's own command poller takes a queued command from the backend, runs it and reports
// it back; the backend hands it out only until it is taken.
TEST(DevBackend, QueuedDesktopCommandsAreFetchedRunAndReported) {
  BackendFixture f;
  const std::string id = f.backend.queueCommand("check_now");
  DesktopCommandService commands(f.backend.baseUrl(), f.headersLoader(), build_settings::kAppKey);
  int checks = 0;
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
  while (f.backend.commandStatuses().count(id) == 0 ||
         f.backend.commandStatuses().at(id) != "completed") {
    ASSERT_LT(waited.elapsed(), 20000) << "the command's outcome never arrived";
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_EQ(checks, 1);
  test::runTask(commands.poll());
  DevBackend::Request list{"GET", "/api/desktop/commands",
                           {{"authorization", "Bearer abcdefgh"},
                            {"x-lanternwick-installation-id", "id-1"},
                            {"x-lanternwick-app-key", build_settings::kAppKey}},
                           {}};
  EXPECT_TRUE(f.backend.handle(list).body["commands"].empty()) << "a taken command is not handed out again";
}

TEST(DevBackend, RequestsWithoutIdentityOrWithAnotherKeyAreRefused) {
  DevBackend backend("the-key");
  const std::map<std::string, std::string> identity = {
      {"authorization", "Bearer abcdefgh"}, {"x-lanternwick-installation-id", "id-1"}};
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;
    int status;
  };
  auto with = [&](std::map<std::string, std::string> extra) {
    auto headers = identity;
    headers.insert(extra.begin(), extra.end());
    return headers;
  };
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
      {"bad result body", "POST", "/api/submit-result",
       with({{"x-lanternwick-app-key", "the-key"}}), 400},
  };
  for (const auto& c : cases) {
    DevBackend::Request request;
    request.method = c.method;
    request.target = c.target;
    request.headers = c.headers;
    request.body = "{\"source\": \"desktop\"}";
    EXPECT_EQ(backend.handle(request).status, c.status) << c.name;
  }
}

}  // namespace
}  // namespace lanternwick
