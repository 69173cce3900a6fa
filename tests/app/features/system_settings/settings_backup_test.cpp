/*
 * Tests the restore point file and the guard that relies on one. The backup tests write captures
 * through a rig with its own folder and clock, then read the file back both as raw JSON and
 * through loadBackup, since the two may differ: the file keeps entries that loading ignores. The
 * guard tests use steps that log their names, so the order of capture, apply, check and rollback
 * can be compared as a list.
 */
#include "app/features/system_settings/optimization_guard.h"
#include "app/features/system_settings/settings_backup_service.h"

#include "tests/support/run_task.h"
#include "tests/support/scripted_command_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace lanternwick {
namespace {

const std::string kFirstAdapter = "{11111111-2222-3333-4444-555555555555}";
const std::string kSecondAdapter = "{99999999-2222-3333-4444-555555555555}";

// Binary mode keeps the bytes as they are, so a test can tell that a file was not touched. A file
// that cannot be opened reads as an empty text.
std::string backupFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The target is the adapter that the value was read from; settings without an adapter leave it
// out.
DetectedSetting backupCapture(std::string value, std::optional<std::string> target = {}) {
  return {std::move(value), SettingState::unknown, std::move(target), true};
}

SettingRecommendation backupRow(const std::string& id) {
  return {id, "Setting " + id, SettingState::enable};
}

// The service works in a subfolder of the temporary folder, so tests that plant a file there first
// have to create it themselves.
struct BackupRig {
  test::TempDir dir;
  test::ScriptedCommandRunner runner;
  WindowsCommandService commands{runner};
  ManualClock clock{std::chrono::sys_days{std::chrono::year{2026} / 5 / 4}};
  SettingsBackupService service{dir.path() / "lanternwick", commands, clock};

  std::filesystem::path create(const std::vector<SettingRecommendation>& rows,
                               const CaptureMap& capture) {
    // Snapshot names carry the clock's time in microseconds, so two writes at the same moment
    // would share one name and the counts would be short.
    clock.advance(std::chrono::seconds(1));
    return service.createBackup(rows, capture);
  }
  Json file() const { return Json::parse(backupFileText(service.backupFile())); }
  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    // The folder has to exist by now, because the directory iterator throws on a missing one.
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "lanternwick")) {
      n += e.path().filename().string().rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
  }
};

// The second write captures "Enabled" for a setting already saved as "Disabled". By then "Enabled"
// may be the application's own change, so the saved value has to stay, or the user's original
// would be lost.
TEST(SettingsBackupTest, TheFirstCapturedValueWinsAndNewSettingsAreAppended) {
  BackupRig rig;
  rig.create({backupRow("win-rss")}, {{"win-rss", backupCapture("Disabled")}});
  const Json first = rig.file();
  rig.create({backupRow("win-rss"), backupRow("win-game-mode")},
             {{"win-rss", backupCapture("Enabled")}, {"win-game-mode", backupCapture("MISSING")}});
  const Json merged = rig.file();
  EXPECT_EQ(merged["version"], 3);
  // The clock moved on between the two writes, so equal times show that the merge kept the first
  // one.
  EXPECT_EQ(merged["createdAt"], first["createdAt"]);
  ASSERT_EQ(merged["settings"].size(), 2U);
  EXPECT_EQ(merged["settings"][0]["capturedValue"], "Disabled");
  EXPECT_EQ(merged["settings"][1]["id"], "win-game-mode");
  EXPECT_EQ(merged["settings"][1]["capturedValue"], "MISSING");
  // One never-merged snapshot per write.
  EXPECT_EQ(rig.count("settings-before-"), 2U);
  const auto loaded = rig.service.loadBackup();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->values, (std::map<std::string, std::string>{{"win-game-mode", "MISSING"},
                                                                {"win-rss", "Disabled"}}));
  EXPECT_TRUE(rig.service.hasBackup());
  // No temporary file is left behind.
  EXPECT_EQ(rig.count("settings-backup.json."), 0U);
}

// Two ways of merging meet here. Interfaces are matched by id without regard to case, so "{ab}" is
// the known "{AB}" and keeps its "MISSING", while "{CD}" is added. A value read from another
// adapter cannot replace or join the first, so it becomes a layer with its own target.
TEST(SettingsBackupTest, NagleKeepsKnownInterfacesAndAddsNewOnesAndAdaptersBecomeLayers) {
  BackupRig rig;
  rig.create({backupRow("win-registry-nagle"), backupRow("win-eee")},
             {{"win-registry-nagle",
               backupCapture(R"([{"id":"{AB}","ack":"MISSING","nodelay":"MISSING"}])")},
              {"win-eee", backupCapture("Enabled", kFirstAdapter)}});
  rig.create(
      {backupRow("win-registry-nagle"), backupRow("win-eee")},
      {{"win-registry-nagle",
        backupCapture(
            R"([{"id":"{ab}","ack":"1","nodelay":"1"},{"id":"{CD}","ack":"2","nodelay":"MISSING"}])")},
       {"win-eee", backupCapture("Disabled", kSecondAdapter)}});
  const Json file = rig.file();
  EXPECT_EQ(
      file["settings"][0]["interfaces"],
      Json::parse(
          R"([{"id":"{AB}","ack":"MISSING","nodelay":"MISSING"},{"id":"{CD}","ack":"2","nodelay":"MISSING"}])"));
  const auto loaded = rig.service.loadBackup();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->values.at("win-eee"), "Enabled");
  EXPECT_EQ(loaded->targetIds.at("win-eee"), kFirstAdapter);
  ASSERT_EQ(loaded->layers.size(), 1U);
  EXPECT_EQ(loaded->layers[0].values.at("win-eee"), "Disabled");
  EXPECT_EQ(loaded->layers[0].targetIds.at("win-eee"), kSecondAdapter);
  EXPECT_EQ(loaded->interfaces.at("win-registry-nagle").size(), 2U);
}

TEST(SettingsBackupTest, AnUnreadableRestorePointIsNeverReplaced) {
  // Besides text that is cut off, these are well-formed files that break a rule: version 4, an
  // entry that is not an object, "enabled" in the wrong case, no entry with a known id, and no
  // createdAt.
  const std::vector<std::string> damaged = {
      R"({"version":4,"createdAt":"x","settings":[]})",
      R"({"version":3,"createdAt":"x","settings":[{"id":"win-rss","capturedValue":""}]})",
      R"({"version":3,"createdAt":"x","settings":["win-rss"]})",
      R"({"version":3,"createdAt":"x","settings":[{"id":"win-rss","capturedValue":"enabled"}]})",
      R"({"version":3,"createdAt":"x","settings":[{"id":"win-unknown","capturedValue":"1"}]})",
      "{\"version\":3,\"settings\":[{\"id\":\"win-rss\",\"capturedValue\":\"Enabled\"}]}",
      "cut{",
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    BackupRig rig;
    std::filesystem::create_directories(rig.dir.path() / "lanternwick");
    std::ofstream(rig.service.backupFile(), std::ios::binary) << text;
    EXPECT_THROW(rig.create({backupRow("win-rss")}, {{"win-rss", backupCapture("Disabled")}}),
                 std::runtime_error);
    // Replacing the file would destroy the one copy of the user's original values, so the bytes
    // have to be the same after the refusal.
    EXPECT_EQ(backupFileText(rig.service.backupFile()), text);
  }
}

// A restore point is read bounded and never through a link: a link in its place, even to a
// whole restore point elsewhere, is no restore point, and neither it nor its target is replaced.
TEST(SettingsBackupTest, ALinkInTheRestorePointsPlaceIsNeitherReadNorReplaced) {
  BackupRig rig;
  const auto folder = rig.dir.path() / "lanternwick";
  std::filesystem::create_directories(folder);
  const auto elsewhere = rig.dir.path() / "elsewhere.json";
  const std::string whole =
      R"({"version":3,"createdAt":"x","settings":[{"id":"win-rss","capturedValue":"Enabled"}]})";
  std::ofstream(elsewhere, std::ios::binary) << whole;
  std::filesystem::create_symlink(elsewhere, rig.service.backupFile());
  // Loading reports no restore point and does not throw, whereas creating one has to throw,
  // because going on would mean writing over the link.
  EXPECT_FALSE(rig.service.loadBackup());
  EXPECT_THROW(rig.create({backupRow("win-rss")}, {{"win-rss", backupCapture("Disabled")}}),
               std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_symlink(rig.service.backupFile()));
  EXPECT_EQ(backupFileText(elsewhere), whole);
}

// An id this build does not know is tolerated when a known one stands beside it. It is kept in its
// place when the file is rewritten, so a build that knows it can still use it, and an older
// version 2 file keeps its createdAt.
TEST(SettingsBackupTest, UnknownIdsStayInTheFileAndAreIgnoredOnLoad) {
  BackupRig rig;
  std::filesystem::create_directories(rig.dir.path() / "lanternwick");
  std::ofstream(rig.service.backupFile(), std::ios::binary)
      << R"({"version":2,"createdAt":"2026-01-01T00:00:00.000","settings":[)"
         R"({"id":"win-future","capturedValue":"7"},{"id":"win-rss","capturedValue":"Enabled"}]})";
  rig.create({backupRow("win-game-mode")}, {{"win-game-mode", backupCapture("0")}});
  const Json file = rig.file();
  EXPECT_EQ(file["settings"][0]["id"], "win-future");
  EXPECT_EQ(file["createdAt"], "2026-01-01T00:00:00.000");
  const auto loaded = rig.service.loadBackup();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->values.contains("win-future"));
}

TEST(SettingsBackupTest, NothingIsWrittenWhenNothingUsableWasCaptured) {
  BackupRig rig;
  // A capture that yielded nothing has to stop the change here, because without a restore point
  // there would be no way back.
  try {
    rig.create({backupRow("win-rss")}, {{"win-rss", DetectedSetting::notCaptured()}});
    ADD_FAILURE() << "no failure";
  } catch (const CommandExecutionException& failure) {
    EXPECT_EQ(failure.code, "ERR_BACKUP_UNREADABLE");
    EXPECT_EQ(failure.message(), "No settings were captured. No settings were changed.");
  }
  EXPECT_THROW(rig.create({backupRow("win-eee")}, {{"win-eee", backupCapture("Enabled")}}),
               InvalidRestoreValue);  // an adapter capture without its adapter
  EXPECT_FALSE(std::filesystem::exists(rig.service.backupFile()));
  // The refusal comes before the snapshot as well, so no stray file suggests that something was
  // saved.
  EXPECT_EQ(rig.count("settings-before-"), 0U);
  EXPECT_FALSE(rig.service.hasBackup());
}

// Writes more often than snapshots are kept, so the oldest have to be removed along the way.
TEST(SettingsBackupTest, KeepsTheNewestSnapshotsAndRetiresTheRestorePoint) {
  BackupRig rig;
  for (int i = 0; i < 25; ++i)
    rig.create({backupRow("win-rss")}, {{"win-rss", backupCapture("Disabled")}});
  EXPECT_EQ(rig.count("settings-before-"), SettingsBackupService::kKeptSnapshots);
  // Built from the clock's present time, which create() moved just before the last write, so it
  // names the last snapshot. Its presence shows that the trimming removed older ones and not this
  // one.
  const auto newest = rig.dir.path() / "lanternwick" /
                      ("settings-before-" +
                       std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                          rig.clock.now().time_since_epoch())
                                          .count()) +
                       ".json");
  EXPECT_TRUE(std::filesystem::exists(newest));
  rig.service.markRestored();
  EXPECT_FALSE(std::filesystem::exists(rig.service.backupFile()));
  // The restore point is moved aside under a longer name and not deleted, so its values can still
  // be found on disk.
  EXPECT_EQ(rig.count("settings-backup.json."), 1U);
  EXPECT_FALSE(rig.service.hasBackup());
}

// A setting that was not captured is left out. Nagle text that cannot be parsed is kept as a plain
// value but yields no interfaces, and it does not make the call fail.
TEST(SettingsBackupTest, SnapshotOfACaptureHoldsValuesTargetsAndInterfaces) {
  const auto snapshot = SettingsBackupService::snapshotOf(
      {backupRow("win-eee"), backupRow("win-registry-nagle"), backupRow("win-rss")},
      {{"win-eee", backupCapture("Enabled", kFirstAdapter)},
       {"win-registry-nagle", backupCapture("not json")},
       {"win-rss", DetectedSetting::notCaptured()}});
  EXPECT_EQ(snapshot.values, (std::map<std::string, std::string>{
                                 {"win-eee", "Enabled"}, {"win-registry-nagle", "not json"}}));
  EXPECT_EQ(snapshot.targetIds.at("win-eee"), kFirstAdapter);
  EXPECT_TRUE(snapshot.interfaces.empty());
}

// The name is taken by value because a coroutine may run after its caller's arguments are gone.
// The log is a pointer to a list that outlives the run.
QCoro::Task<void> guardStepOk(std::vector<std::string>* log, std::string name) {
  log->push_back(std::move(name));
  co_return;
}
QCoro::Task<void> guardStepFails(std::vector<std::string>* log, std::string name) {
  log->push_back(name);
  throw std::runtime_error(name + " broke");
  // Not reached, but its presence makes this function a coroutine. The exception is then held in
  // the task and comes out when the guard awaits it, and not at the call.
  co_return;
}
// Logs first, so a check that throws still appears among the steps.
QCoro::Task<bool> guardCheck(std::vector<std::string>* log, int answer) {
  log->push_back("check");
  if (answer < 0) throw std::runtime_error("test failed");
  co_return answer == 1;
}

// The guard itself does not throw for a broken step; it reports what happened. After a failed
// capture nothing else runs, since nothing was changed. After a failed apply the check is skipped
// and the rollback follows at once, and a check that breaks is treated like a lost connection.
TEST(OptimizationGuardTest, TurnsEveryFailureIntoAnOutcome) {
  struct Case {
    const char* name;
    bool captureFails, applyFails, rollbackFails;
    int check;  // 1 survived, 0 lost, -1 the check itself failed
    std::vector<std::string> steps;
    bool applied, rolledBack;
    std::optional<RollbackTrigger> trigger;
    std::optional<std::string> message, rollbackMessage;
  };
  const std::vector<Case> cases = {
      {"success", false, false, false, 1, {"capture", "apply", "check"}, true, false, {}, {}, {}},
      {"capture fails",
       true,
       false,
       false,
       1,
       {"capture"},
       false,
       false,
       {},
       "Could not save a restore point, so no changes were made: capture broke",
       {}},
      {"apply fails",
       false,
       true,
       false,
       1,
       {"capture", "apply", "rollback"},
       false,
       true,
       RollbackTrigger::applyFailed,
       "Applying settings failed: apply broke",
       {}},
      {"connection lost",
       false,
       false,
       false,
       0,
       {"capture", "apply", "check", "rollback"},
       false,
       true,
       RollbackTrigger::connectivityLost,
       "The connection stopped working after the changes were applied.",
       {}},
      {"check fails",
       false,
       false,
       false,
       -1,
       {"capture", "apply", "check", "rollback"},
       false,
       true,
       RollbackTrigger::connectivityLost,
       "The connection stopped working after the changes were applied.",
       {}},
      {"rollback fails",
       false,
       true,
       true,
       1,
       {"capture", "apply", "rollback"},
       false,
       false,
       RollbackTrigger::applyFailed,
       "Applying settings failed: apply broke",
       "Automatic restore also failed: rollback broke. System settings may still be modified."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    // Makes a step that starts its coroutine when the guard calls it, not when it is built, so the
    // log shows the guard's order. The flag and the name are copied because this lambda's
    // parameters are gone by then.
    const auto step = [&log](bool fails, const char* name) -> OptimizationGuard::Step {
      return [&log, fails, name] {
        return fails ? guardStepFails(&log, name) : guardStepOk(&log, name);
      };
    };
    OptimizationGuard::Check check = [&log, answer = c.check] { return guardCheck(&log, answer); };
    const OptimizationOutcome outcome = test::runTask(
        OptimizationGuard().run(step(c.captureFails, "capture"), step(c.applyFails, "apply"),
                                step(c.rollbackFails, "rollback"), check));
    EXPECT_EQ(log, c.steps);
    EXPECT_EQ(outcome.applied, c.applied);
    EXPECT_EQ(outcome.rolledBack, c.rolledBack);
    EXPECT_EQ(outcome.trigger, c.trigger);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.rollbackFailureMessage, c.rollbackMessage);
    // The cause holds the exception of the failed apply, so it is set in both rows where apply
    // breaks. A failed capture or a lost connection leaves it empty.
    EXPECT_EQ(static_cast<bool>(outcome.cause), c.applyFails);
  }
}

}  // namespace
}  // namespace lanternwick
