/*
 * Checks how the app's saved state goes to disk and back: the exact text of a save, the defaults
 * for absent or malformed members, and what becomes of a file that cannot be read. fullState() is
 * the common reference and has to agree with the golden file, so a change to a persisted member
 * usually means changing both. The malformed-value tests replace one member of the golden JSON at
 * a time and compare the result with an adjusted copy of that state. Tests that use the disk work
 * in a TempDir and drive the service's coroutines to their end with runTask.
 */
#include "app/core/clock.h"
#include "app/session/app_state_service.h"
#include "app_core_fakes.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lanternwick::test {
namespace {

// The parse result is dereferenced unchecked, so the text must be valid ISO 8601. Callers give no
// zone suffix; the one UTC time in fullState() is parsed separately.
DateTime local(const char* iso) {
  return *parseIso8601(iso);
}

// Every key of the file with a value other than its default.
PersistedAppState fullState() {
  // speedHistory is left unset on purpose of the round trip: a save writes it as an empty array,
  // so a filled one would not compare equal after loading.
  PersistedAppState s;
  s.firstUseWarningAccepted = true;
  s.showOnlyChanges = true;
  s.customSettingIds = {"tcp_autotuning", "network_throttling"};
  // Switches that default to on are set to false and the others to true. A member lost in saving
  // or loading then comes back as its default and breaks the comparison.
  s.gamingModeEnabled = false;
  s.selectedProfile = ProfileType::streaming;
  OperationEvent failed;
  failed.type = OperationType::restore;
  failed.result = OperationResult::failure;
  failed.startedAt = local("2026-05-04T18:30:12.345");
  failed.durationMs = 1250;
  failed.errorCode = "E_ACCESS";
  failed.errorMessage = "Access denied";
  OperationEvent ok;
  ok.type = OperationType::optimize;
  ok.result = OperationResult::success;
  // This time is UTC with microseconds, while the failed event has a zoneless time with
  // milliseconds, so both forms have to survive the round trip.
  ok.startedAt = *parseIso8601("2026-05-03T08:00:00.000123Z");
  ok.durationMs = 900;
  s.operationTimeline = {failed, ok};
  BenchmarkResult benchmark;
  benchmark.timestamp = local("2026-05-02T10:00:00.000");
  benchmark.profile = ProfileType::custom;
  benchmark.baseline = QuickStats{20, 0.5, 80, 15, 3, 60, 120, std::string("C")};
  benchmark.post = QuickStats{18, 0, 85, 16, 2, 30, 40, std::string("A")};
  s.lastBenchmark = benchmark;
  GamingSessionReport session;
  session.gameId = "cs2";
  session.gameName = "Counter-Strike 2";
  session.startedAt = local("2026-05-04T20:00:00.000");
  session.endedAt = local("2026-05-04T21:00:00.250");
  session.avgLatencyMs = 18.5;
  session.minLatencyMs = 12;
  session.maxLatencyMs = 40;
  session.p95LatencyMs = 31;
  session.avgJitterMs = 2;
  session.latencySpikeCount = 1;
  session.connectionGrade = "A";
  session.pingTimeline = {SessionPingSnapshot{5, 18, 1.5, 0}};
  s.sessionHistory = {session};
  s.autoOptimizeOnGameDetect = true;
  s.autoSuspendProcesses = true;
  s.autoPowerPlan = true;
  s.notifyNetworkChanges = false;
  s.notifyConnectionDegraded = false;
  s.notifyTestComplete = true;
  s.runTestOnLaunch = true;
  s.confirmBeforeOptimization = false;
  s.reduceMotion = true;
  s.compactLayout = true;
  s.betaFeaturesEnabled = true;
  s.closeToTray = false;
  s.closeToTrayDecided = true;
  s.cpuPowerSnapshot = Json{{"values", Json::array({Json{{"name", "boost"}, {"value", 2}}})}};
  // Only listed values survive a read: 24 and 15 do, while 20 connections fall back to 16 and 7
  // seconds to 10, as the malformed cases below show.
  s.speedTestMaxConnections = 24;
  s.speedTestDurationSeconds = 15;
  s.speedTestAdaptive = false;
  // Built from JSON with only a timestamp, leaving the rest of the scan to the reader's defaults.
  s.lastSmartCareScan =
      SmartCareScanResult::fromJson(Json{{"timestamp", "2026-05-01T09:00:00.000"}});
  s.reportBrandName = "Acme IT";
  s.reportBrandLogoUrl = "https://example.com/logo.png";
  s.lastStorageInsight = StorageInsight::fromJson(Json::parse(
      R"({"scannedAt": "2026-05-01T09:05:00.000",
          "drives": [{"letter": "C:", "totalBytes": 1000, "freeBytes": 250, "isSystem": true}]})"));
  s.monitoringEnabled = false;
  s.livePingTarget = "1.1.1.1";
  // Has to be a value the reader knows; an unknown one such as "fix" is read as no pending review.
  s.pendingOptimizationReview = "benchmark";
  return s;
}

// The build has to define APP_CORE_FIXTURES as the path of the fixture folder.
const std::filesystem::path kGolden = std::filesystem::path(APP_CORE_FIXTURES) / "app_state.json";

TEST(AppStateFile, SaveWritesTheGoldenFileAndReadsItBack) {
  TempDir dir;
  ManualClock clock(std::chrono::system_clock::now());
  AppStateService service(dir.path(), clock);
  runTask(service.save(fullState()));

  EXPECT_EQ(service.filePath(), dir.path() / "lanternwick" / "app-state.json");
  // Compares whole texts, so key order, spacing and number format count as well as values.
  EXPECT_EQ(readText(service.filePath()), readText(kGolden));
  // No temporary file may stay beside the state file once the save is done.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "lanternwick" / "app-state.json.tmp"));
  const auto loaded = runTask(service.load());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, fullState());
}

TEST(AppStateFile, MissingFileIsNoState) {
  TempDir dir;
  AppStateService service(dir.path());
  // A missing file gives an empty result, whereas an existing but empty file makes the load throw.
  EXPECT_FALSE(runTask(service.load()));
}

TEST(AppStateFile, EmptyObjectGivesEveryDefault) {
  // The second argument is the reading time, which an operation event without a start time takes.
  // An empty object has no events, so any value works here.
  const auto state = PersistedAppState::fromJson(Json::object(), DateTime{});
  EXPECT_EQ(state, PersistedAppState{});
  // The defaults are spelled out because the comparison above would still pass if a default
  // changed in the struct and the reader alike.
  EXPECT_TRUE(state.gamingModeEnabled);
  EXPECT_TRUE(state.notifyNetworkChanges);
  EXPECT_TRUE(state.notifyConnectionDegraded);
  EXPECT_TRUE(state.confirmBeforeOptimization);
  EXPECT_TRUE(state.closeToTray);
  EXPECT_TRUE(state.speedTestAdaptive);
  EXPECT_TRUE(state.monitoringEnabled);
  EXPECT_EQ(state.livePingTarget, "8.8.8.8");
  EXPECT_EQ(state.speedTestMaxConnections, 16);
  EXPECT_EQ(state.speedTestDurationSeconds, 10);
}

// One member of the golden file replaced by a malformed value: either the whole read fails, or
// that member takes its documented default and every other member keeps its value.
struct MalformedCase {
  const char* name;
  const char* key;
  Json value;
  bool fails;
  // Turns the full state into the one expected after the read. It must be set when `fails` is
  // false and may be null otherwise, since the loop then never calls it.
  std::function<void(PersistedAppState&)> expected;
};

Json parsed(const char* text) {
  return Json::parse(text);
}

// The outcome depends on the member and on the kind of bad value. For selectedProfile, "Streaming"
// and null both fall back to gaming, but the number 5 fails the whole read.
std::vector<MalformedCase> malformedCases() {
  return {
      {"fraction_connections", "speedTestMaxConnections", 16.5, false,
       [](auto& s) { s.speedTestMaxConnections = 16; }},
      {"unlisted_connections", "speedTestMaxConnections", 20, false,
       [](auto& s) { s.speedTestMaxConnections = 16; }},
      {"text_connections", "speedTestMaxConnections", "16", false,
       [](auto& s) { s.speedTestMaxConnections = 16; }},
      {"unlisted_duration", "speedTestDurationSeconds", 7, false,
       [](auto& s) { s.speedTestDurationSeconds = 10; }},
      {"other_ping_target", "livePingTarget", "9.9.9.9", false,
       [](auto& s) { s.livePingTarget = "8.8.8.8"; }},
      {"unknown_review", "pendingOptimizationReview", "fix", false,
       [](auto& s) { s.pendingOptimizationReview.reset(); }},
      {"capital_profile", "selectedProfile", "Streaming", false,
       [](auto& s) { s.selectedProfile = ProfileType::gaming; }},
      {"null_profile", "selectedProfile", nullptr, false,
       [](auto& s) { s.selectedProfile = ProfileType::gaming; }},
      {"mixed_setting_ids", "customSettingIds", parsed(R"(["a", 1, null, "b"])"), false,
       [](auto& s) {
         // Entries that are not strings are skipped and the order kept: ["a", 1, null, "b"] gives
         // a, b.
         s.customSettingIds = {"a", "b"};
       }},
      {"null_setting_ids", "customSettingIds", nullptr, false,
       [](auto& s) { s.customSettingIds.clear(); }},
      {"switch_as_text", "reduceMotion", "true", false, [](auto& s) { s.reduceMotion = false; }},
      {"default_on_switch_null", "closeToTray", nullptr, false,
       [](auto& s) { s.closeToTray = true; }},
      {"automatic_version_absent", "automaticChangesVersion", nullptr, false,
       [](auto& s) {
         // The golden file has these three switches on, yet without the version key they are read
         // as off. The null in this case tells the loop to remove the key.
         s.autoOptimizeOnGameDetect = false;
         s.autoSuspendProcesses = false;
         s.autoPowerPlan = false;
       }},
      {"power_snapshot_text", "cpuPowerSnapshot", "none", false,
       [](auto& s) { s.cpuPowerSnapshot.reset(); }},
      {"unknown_event_type", "operationTimeline", parsed(R"([{"type": "boost"}])"), false,
       [](auto& s) {
         OperationEvent e;  // optimize, failure, 0 ms, the reading time
         // Must equal the `now` that the test passes to fromJson, because the entry has no
         // startedAt of its own.
         e.startedAt = DateTime::local(std::chrono::system_clock::time_point{});
         s.operationTimeline = {e};
       }},
      {"benchmark_as_text", "lastBenchmark", "yes", true, nullptr},
      {"history_as_object", "speedHistory", Json::object(), true, nullptr},
      {"timeline_entry_number", "operationTimeline", parsed("[1]"), true, nullptr},
      {"profile_as_number", "selectedProfile", 5, true, nullptr},
      {"brand_as_number", "reportBrandName", 5, true, nullptr},
      {"event_duration_text", "operationTimeline", parsed(R"([{"durationMs": "long"}])"), true,
       nullptr},
      {"event_time_not_iso", "operationTimeline", parsed(R"([{"startedAt": "yesterday"}])"), true,
       nullptr},
      {"benchmark_grade_number", "lastBenchmark", parsed(R"({"postBufferbloatGrade": 3})"), true,
       nullptr},
      {"sample_number_text", "speedHistory", parsed(R"([{"latencyMs": "12"}])"), true, nullptr},
  };
}

TEST(AppStateFile, MalformedMembersTakeTheirDefaultOrFailTheRead) {
  const Json golden = Json::parse(readText(kGolden));
  const DateTime now = DateTime::local(std::chrono::system_clock::time_point{});
  const PersistedAppState base = PersistedAppState::fromJson(golden, now);
  // Stops the test if the golden file and fullState() disagree, since each case below builds on
  // this base.
  ASSERT_EQ(base, fullState());
  for (const auto& c : malformedCases()) {
    SCOPED_TRACE(c.name);
    Json doc = golden;
    // Null normally goes into the document as a JSON null, as for closeToTray. For this one key it
    // means absent, so the key is erased instead.
    if (c.value.is_null() && std::string(c.key) == "automaticChangesVersion") {
      doc.erase(c.key);
    } else {
      doc[c.key] = c.value;
    }
    if (c.fails) {
      EXPECT_THROW(PersistedAppState::fromJson(doc, now), AppStateFormatError);
      // The failing cases carry no `expected` function, and calling an empty one would throw.
      continue;
    }
    PersistedAppState expected = base;
    c.expected(expected);
    // Comparing the whole state also catches a bad value that disturbs some other member.
    EXPECT_EQ(PersistedAppState::fromJson(doc, now), expected);
  }
}

TEST(AppStateFile, AnUnreadableScanOrStorageRecordDropsThatRecordAlone) {
  const Json golden = Json::parse(readText(kGolden));
  const DateTime now = DateTime::local(std::chrono::system_clock::time_point{});
  // The second scan has a valid time but a number among its checks, so one bad part costs the
  // whole scan. The session list holds one good report followed by three bad ones: a text latency,
  // an unreadable time and a bare number.
  const std::vector<std::pair<const char*, Json>> cases = {
      {"lastSmartCareScan", Json{{"timestamp", "not a time"}}},
      {"lastSmartCareScan",
       Json{{"timestamp", "2026-05-01T09:00:00"}, {"checks", Json::array({1})}}},
      {"lastStorageInsight", Json{{"findings", Json::array({Json{{"title", 5}}})}}},
      {"sessionHistory", Json::array({golden["sessionHistory"][0], Json{{"avgLatencyMs", "fast"}},
                                      Json{{"startedAt", "not a time"}}, 7})},
  };
  for (const auto& [key, value] : cases) {
    // Traces the value rather than the key, because two cases share the key lastSmartCareScan.
    SCOPED_TRACE(value.dump());
    Json doc = golden;
    doc[key] = value;
    // Starting from the full state keeps its single session report, which is exactly the good
    // entry of the sessionHistory case.
    PersistedAppState expected = fullState();
    if (std::string(key) == "lastSmartCareScan") expected.lastSmartCareScan.reset();
    if (std::string(key) == "lastStorageInsight") expected.lastStorageInsight.reset();
    // The key is listed once for each dropped record, so three bad session reports give it three
    // times.
    expected.droppedRecords = {key};
    // Of the session reports only the three bad ones go.
    if (std::string(key) == "sessionHistory") expected.droppedRecords = {key, key, key};
    EXPECT_EQ(PersistedAppState::fromJson(doc, now), expected);
  }
}

TEST(AppStateFile, UnreadableFilesFailTheLoad) {
  // The second and third texts are valid JSON but not objects, which is just as unreadable for the
  // state as broken syntax or an empty file.
  for (const char* text : {"{not json", "[1, 2]", "\"text\"", ""}) {
    SCOPED_TRACE(text);
    // A fresh folder for each text, so the kept copy is numbered 1 every time.
    TempDir dir;
    AppStateService service(dir.path());
    writeText(service.filePath(), text);
    EXPECT_THROW(runTask(service.load()), AppStateFormatError);
    // The next save replaces the file; what it held is kept beside it.
    runTask(service.save(PersistedAppState{}));
    EXPECT_EQ(readText(service.filePath().parent_path() / "app-state.json.unreadable-1"), text);
  }
}

TEST(AppStateFile, EachUnreadableFileKeepsItsOwnCopy) {
  TempDir dir;
  AppStateService service(dir.path());
  const auto folder = service.filePath().parent_path();
  // The save closing the first round puts a good file in place, which the second round overwrites
  // with new damage. The copies must then be numbered 1 and 2, with the first one untouched.
  for (const char* text : {"{first", "{second"}) {
    writeText(service.filePath(), text);
    EXPECT_THROW(runTask(service.load()), AppStateFormatError);
    runTask(service.save(PersistedAppState{}));
  }
  EXPECT_EQ(readText(folder / "app-state.json.unreadable-1"), "{first");
  EXPECT_EQ(readText(folder / "app-state.json.unreadable-2"), "{second");

  // Something that is not a file (here a folder in its place) is neither moved nor replaced: the
  // load says it cannot read it, the save fails saying what is there.
  std::filesystem::remove(service.filePath());
  // The file had to be removed first, as a folder cannot take a name in use. The inner folder
  // gives the check below something to find if the outer one was moved or emptied.
  std::filesystem::create_directories(service.filePath() / "inside");
  try {
    runTask(service.load());
    // Reached only when nothing was thrown. The try block is used instead of EXPECT_THROW so that
    // the caught error's details can be checked.
    ADD_FAILURE() << "the load did not fail";
  } catch (const AppStateFormatError& error) {
    EXPECT_EQ(error.failure(), ReadFailure::unreadable) << error.what();
  }
  try {
    runTask(service.save(PersistedAppState{}));
    ADD_FAILURE() << "the save did not fail";
  } catch (const AppStateWriteError& error) {
    EXPECT_NE(std::string(error.what()).find("app-state.json is a folder"), std::string::npos)
        << error.what();
  }
  EXPECT_TRUE(std::filesystem::is_directory(service.filePath() / "inside"));
  // A folder in the file's place must not use up a copy number either.
  EXPECT_FALSE(std::filesystem::exists(folder / "app-state.json.unreadable-3"));
}

TEST(AppStateFile, ALoadSaysWhyItFailed) {
  TempDir dir;
  AppStateService service(dir.path());
  // The text breaks off inside the word true, as in a file cut short, and counts as damaged.
  writeText(service.filePath(), "{\"firstUseWarningAccepted\": tr");
  try {
    runTask(service.load());
    ADD_FAILURE() << "the load did not fail";
  } catch (const AppStateFormatError& error) {
    EXPECT_EQ(error.failure(), ReadFailure::damaged) << error.what();
  }
  // One byte over the limit. Spaces alone are not valid JSON either, so getting tooLarge rather
  // than damaged shows that the size decides first.
  writeText(service.filePath(), std::string(AppStateService::kMaxFileBytes + 1, ' '));
  try {
    runTask(service.load());
    ADD_FAILURE() << "the load did not fail";
  } catch (const AppStateFormatError& error) {
    EXPECT_EQ(error.failure(), ReadFailure::tooLarge) << error.what();
  }
}

TEST(AppStateFile, SavedFileKeepsTheFixedShape) {
  TempDir dir;
  AppStateService service(dir.path());
  PersistedAppState state;
  // A sample is put in so that the empty array expected below proves the save leaves the history
  // out.
  state.speedHistory = {QuickStatsSample{local("2026-01-01T00:00:00.000"), QuickStats{}}};
  runTask(service.save(state));
  const Json saved = Json::parse(readText(service.filePath()));
  EXPECT_EQ(saved["speedHistory"], Json::array());
  EXPECT_EQ(saved["automaticChangesVersion"], 1);
  // An unset review is still written, as null, while an unset benchmark or brand name has no key
  // at all.
  EXPECT_TRUE(saved["pendingOptimizationReview"].is_null());
  EXPECT_FALSE(saved.contains("lastBenchmark"));
  EXPECT_FALSE(saved.contains("reportBrandName"));
  // Holds only if the keys keep the order they were written in; sorted by name,
  // automaticChangesVersion would come before this one.
  EXPECT_EQ(saved.begin().key(), "firstUseWarningAccepted");
}

}  // namespace
}  // namespace lanternwick::test
