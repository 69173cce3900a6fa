/*
 * Runs a real controller against a stub HTTP backend to check how preferences travel between this
 * computer and the account. A test first prepares the local state file and the account's reply,
 * then calls start(), which builds the controller and waits until its start-up exchange has ended.
 * The stub records the requests, so tests can check both the resulting preferences and what was
 * sent, in which order and with which headers. Later changes go through the controller's setters,
 * followed by another wait for idle before the requests are counted.
 */
#include "app_core_fakes.h"
#include "backend_stub.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lanternwick::test {
namespace {

// Builds the reply body for both methods: a GET tells through `exists` whether the account holds
// settings, and updatedAt is the time the controller is expected to show as its last sync.
QByteArray answer(const Json& settings, bool exists, const char* updatedAt) {
  Json body = Json::object();
  body["settings"] = settings;
  body["exists"] = exists;
  body["updatedAt"] = updatedAt;
  return QByteArray::fromStdString(body.dump());
}

class PreferencesSync : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every PUT is accepted and answered with its own settings.
    backend_.respond = [this](const BackendStub::Request& request) -> BackendStub::Reply {
      if (request.method == "PUT") {
        const Json sent = Json::parse(request.body.toStdString());
        return {200, answer(sent["settings"], true, "2026-05-05T10:00:00.000Z")};
      }
      // Read at the time of the request, so a test can replace account_ at any point before
      // start().
      return account_;
    };
  }

  // The profile settings service has to be in env_ before env_.make() hands the environment to the
  // controller. Local files and account_ must be ready by then too, since the start-up exchange is
  // over when this returns. The fixture keeps ownership of the controller.
  AppController& start(const std::string& baseUrl) {
    env_.profileSettings = std::make_shared<ProfileSettingsService>(
        baseUrl, std::make_shared<FixedIdentityStore>(), "test-app-key");
    controller_ = std::make_unique<AppController>(
        env_.make(dir_.path()),
        std::make_unique<TestComponentFactory>(factorySettings(dir_.path())));
    EXPECT_TRUE(waitForIdle(*controller_));
    return *controller_;
  }

  std::vector<BackendStub::Request> requests(const std::string& method) const {
    std::vector<BackendStub::Request> found;
    for (const auto& r : backend_.requests) {
      if (r.method == method) found.push_back(r);
    }
    return found;
  }

  // Waits for running work to end while the backend and the temporary folder still exist.
  void TearDown() override {
    if (controller_) {
      EXPECT_TRUE(waitForIdle(*controller_));
    }
  }

  TempDir dir_;
  BackendStub backend_;
  // By default the account has no settings yet, so a plain start() ends with one upload of the
  // local ones.
  BackendStub::Reply account_{200, answer(Json::object(), false, "2026-05-05T09:00:00.000Z")};
  ControllerEnvironment env_;
  // Declared last and so destroyed first, before the environment, backend and folder it works
  // with.
  std::unique_ptr<AppController> controller_;
};

TEST_F(PreferencesSync, TheAccountsSettingsWinExceptTheAutomaticSwitches) {
  PersistedAppState local;
  // The two automatic switches are set opposite to the account's values, one each way, so neither
  // a fixed default nor the account's value could pass for the local one. compactLayout differs
  // too, and there the account has to win.
  local.autoPowerPlan = true;
  local.autoSuspendProcesses = false;
  local.compactLayout = false;
  writeText(dir_.path() / "lanternwick" / "app-state.json", local.toJson().dump(2));
  AppPreferences remote;
  remote.selectedProfile = "streaming";
  remote.showOnlyChanges = true;
  remote.autoPowerPlan = false;
  remote.autoSuspendProcesses = true;
  remote.notifyTestComplete = true;
  remote.compactLayout = true;
  remote.speedTestMaxConnections = 8;
  remote.speedTestDurationSeconds = 20;
  remote.speedTestAdaptive = false;
  remote.contributeAnonymousResults = false;
  account_ = {200, answer(remote.toJson(), true, "2026-05-01T12:00:00.000Z")};

  auto& c = start(backend_.baseUrl());
  EXPECT_EQ(c.selectedProfile(), ProfileType::streaming);
  EXPECT_TRUE(c.showOnlyChanges());
  EXPECT_TRUE(c.notifyTestComplete());
  EXPECT_TRUE(c.compactLayout());
  EXPECT_EQ(c.speedTestMaxConnections(), 8);
  EXPECT_EQ(c.speedTestDurationSeconds(), 20);
  EXPECT_FALSE(c.speedTestAdaptive());
  EXPECT_FALSE(c.contributeAnonymousResults());
  EXPECT_TRUE(c.autoPowerPlan());
  EXPECT_FALSE(c.autoSuspendProcesses());
  ASSERT_TRUE(c.preferencesSyncedAt());
  // The sync time is the account's own updatedAt, not the moment of the pull.
  EXPECT_EQ(formatIso8601(*c.preferencesSyncedAt()), "2026-05-01T12:00:00.000Z");
  // Settings just pulled are not sent back, even though the local automatic switches differ from
  // the account's.
  EXPECT_TRUE(requests("PUT").empty());
  ASSERT_EQ(requests("GET").size(), 1u);

  const auto get = requests("GET").front();
  EXPECT_EQ(get.path, "/api/account/settings");
  EXPECT_EQ(get.headers.at("authorization"), "Bearer secret-token");
  EXPECT_EQ(get.headers.at("x-lanternwick-installation-id"),
            "11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(get.headers.at("x-lanternwick-app-key"), "test-app-key");

  // The merged result is also on disk: the account's profile and connection count beside the local
  // autoPowerPlan.
  const Json saved = Json::parse(readText(dir_.path() / "lanternwick" / "app-state.json"));
  EXPECT_EQ(saved["selectedProfile"], "streaming");
  EXPECT_EQ(saved["speedTestMaxConnections"], 8);
  EXPECT_EQ(saved["autoPowerPlan"], true);
  // The sharing choice the account holds is kept on this computer as well.
  EXPECT_FALSE(AnonymousResultsPreferenceStore(dir_.path()).contributeAnonymousResults());
}

TEST_F(PreferencesSync, AnAccountWithoutSettingsReceivesTheLocalOnesOnce) {
  auto& c = start(backend_.baseUrl());
  const auto puts = requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  const Json sent = Json::parse(puts.front().body.toStdString());
  EXPECT_EQ(sent["settings"], c.portablePreferences().toJson());
  EXPECT_EQ(puts.front().headers.at("content-type"), "application/json");
  ASSERT_TRUE(c.preferencesSyncedAt());
  // This is the time from the PUT's reply; the GET before it said 09:00.
  EXPECT_EQ(formatIso8601(*c.preferencesSyncedAt()), "2026-05-05T10:00:00.000Z");
}

TEST_F(PreferencesSync, AMissingTelemetrySwitchTurnsTelemetryOff) {
  Json remote = AppPreferences{}.toJson();
  // The key is removed, not set to false, so this checks how an absent value is read.
  remote.erase("telemetryEnabled");
  remote["selectedProfile"] = "Custom";
  account_ = {200, answer(remote, true, "2026-05-01T12:00:00.000Z")};
  auto& c = start(backend_.baseUrl());
  EXPECT_FALSE(c.telemetryEnabled());
  // The choice must reach the telemetry object itself, not just the preference the controller
  // reports.
  EXPECT_FALSE(env_.telemetry->enabled);
  // The profile stored as "Custom" comes out as gaming.
  EXPECT_EQ(c.selectedProfile(), ProfileType::gaming);
}

TEST_F(PreferencesSync, AFailedPullPushesTheLocalSettings) {
  account_ = {500, QByteArray("{}")};
  auto& c = start(backend_.baseUrl());
  EXPECT_EQ(requests("PUT").size(), 1u);
  // The failed GET brings no time, so the one found here comes from the upload that followed.
  EXPECT_TRUE(c.preferencesSyncedAt());
}

TEST_F(PreferencesSync, QuickTogglesUploadInOrderAndNeverOverlap) {
  auto& c = start(backend_.baseUrl());
  // Start-up has already uploaded once, because the default account has no settings; only PUTs
  // after that are counted.
  const std::size_t before = requests("PUT").size();
  // Each reply is held for 50 ms, long enough for a second upload to overlap if the controller did
  // not wait. The high-water mark is reset so that start-up traffic does not count.
  backend_.replyDelay = std::chrono::milliseconds(50);
  backend_.maxInFlight = 0;
  c.setReduceMotion(true);
  c.setReduceMotion(false);
  c.setReduceMotion(true);
  ASSERT_TRUE(waitForIdle(c));
  const auto puts = requests("PUT");
  // Three toggles give three uploads: the middle value is neither merged away nor skipped, though
  // the first and last are equal.
  ASSERT_EQ(puts.size(), before + 3);
  std::vector<bool> values;
  for (std::size_t i = before; i < puts.size(); ++i) {
    values.push_back(Json::parse(puts[i].body.toStdString())["settings"]["reduceMotion"]);
  }
  EXPECT_EQ(values, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(backend_.maxInFlight, 1);
}

TEST_F(PreferencesSync, WithoutABackendNothingIsSent) {
  auto& c = start("");
  EXPECT_FALSE(c.canSyncPreferences());
  c.setReduceMotion(true);
  ASSERT_TRUE(waitForIdle(c));
  // Covers GET as well as PUT, so the start-up pull is held back along with the upload of the
  // change.
  EXPECT_TRUE(backend_.requests.empty());
  EXPECT_FALSE(c.preferencesSyncedAt());
}

TEST_F(PreferencesSync, BetaFeaturesKeepTelemetryAndSharingOn) {
  auto& c = start("");
  runTask(c.setBetaFeaturesEnabled(true));
  EXPECT_TRUE(c.betaFeaturesEnabled());
  EXPECT_TRUE(c.telemetryEnabled());
  EXPECT_TRUE(env_.performance->sharingEnabled());
  // With beta features on, both requests to switch off are expected to leave the settings as they
  // are, in the controller and in the objects behind it.
  runTask(c.setTelemetryEnabled(false));
  runTask(c.setPerformanceSharingEnabled(false));
  EXPECT_TRUE(c.telemetryEnabled());
  EXPECT_TRUE(env_.telemetry->enabled);
  EXPECT_TRUE(env_.performance->sharingEnabled());
}

}  // namespace
}  // namespace lanternwick::test
