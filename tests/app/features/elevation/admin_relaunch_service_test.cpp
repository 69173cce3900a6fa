/*
 * Checks how the service quotes its executable path into a launch script, reads the outcome of
 * that launch, and decides at start-up whether to relaunch, along with the file that keeps the
 * preference. Fixture and service share one temporary folder, so a preference written there by a
 * separate store is what the service finds. Commands are answered from steps in the order they
 * were queued, the admin check before the launch. Exit requests land in a list instead of ending
 * the test process.
 */
#include "app/features/elevation/admin_relaunch_service.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/elevation/admin_launch_preference_store.h"

#include "support/run_task.h"
#include "support/scripted_command_runner.h"
#include "support/temp_dir.h"

#include "app/core/signal_wait.h"

#include <gtest/gtest.h>

#include <fstream>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using test::ScriptedStep;

const std::string kExe = "C:\\Program Files\\Lanternwick\\Lanternwick.exe";

// The service is declared last because it is built from dir and runner, and its exit callback
// writes to exits through this. The fixture therefore has to stay where it was created, and
// outlive any exit that is still pending.
struct RelaunchFixture {
  explicit RelaunchFixture(std::string exe = kExe)
      : service(std::move(exe), runner, dir.path(), [this](int code) { exits.push_back(code); }) {}

  // Writes through a second store on the same folder. The service already exists by then, so these
  // tests also need it to look up the preference when asked, not at construction.
  void alwaysRunAsAdmin(bool on) {
    FileAdminLaunchPreferenceStore store(dir.path());
    test::runTask(store.setEnabled(on));
  }

  test::TempDir dir;
  test::ScriptedCommandRunner runner;
  std::vector<int> exits;
  AdminRelaunchService service;
};

TEST(AdminRelaunchService, QuotesThePathSoItCannotLeaveItsString) {
  const auto spaces = AdminRelaunchService::elevatedLaunchScript(kExe);
  ASSERT_TRUE(spaces);
  EXPECT_NE(spaces->find("Start-Process -FilePath '" + kExe +
                         "' -ArgumentList '--elevated-relaunch' -Verb RunAs"),
            std::string::npos);

  // Inside a PowerShell single-quoted string two quotes stand for one, so the apostrophe must come
  // out doubled. The space after the closing quote in the expected text shows that the literal
  // ends there.
  const auto quote =
      AdminRelaunchService::elevatedLaunchScript("C:\\Users\\O'Brien\\Apps\\Lanternwick.exe");
  ASSERT_TRUE(quote);
  EXPECT_NE(quote->find("-FilePath 'C:\\Users\\O''Brien\\Apps\\Lanternwick.exe' "),
            std::string::npos);

  // A path crafted to close the literal and run a command stays one literal.
  const auto crafted =
      AdminRelaunchService::elevatedLaunchScript("C:\\x'; Remove-Item C:\\ -Recurse; '\\L.exe");
  ASSERT_TRUE(crafted);
  // Both quotes in the path are doubled, so the semicolons between them remain part of the file
  // name.
  EXPECT_NE(crafted->find("-FilePath 'C:\\x''; Remove-Item C:\\ -Recurse; ''\\L.exe' "),
            std::string::npos);
}

TEST(AdminRelaunchService, RefusesPathsItCannotQuoteSafelyAndRunsNothing) {
  // The last two paths hold U+2019 and U+2018 as UTF-8 bytes. Their literals are split before the
  // "B" because it is a hex digit, and the compiler would read it as part of the escape.
  const std::vector<std::string> refused = {
      "",
      "C:\\Apps\\Line\nBreak\\Lanternwick.exe",
      "C:\\Apps\\Quote\"\\Lanternwick.exe",
      // PowerShell reads the typographic single quotes as quote characters too.
      "C:\\Users\\O\xE2\x80\x99"
      "Brien\\Lanternwick.exe",
      "C:\\Users\\O\xE2\x80\x98"
      "Brien\\Lanternwick.exe",
  };
  for (const auto& path : refused) {
    EXPECT_FALSE(AdminRelaunchService::elevatedLaunchScript(path)) << path;
    RelaunchFixture f(path);
    // The refusal comes back as an ordinary failed result, and the empty call list below shows it
    // happens before any process is started.
    EXPECT_EQ(test::runTask(f.service.launchElevatedCopy()), ElevationLaunchResult::failed);
    EXPECT_TRUE(f.runner.calls.empty()) << path;
  }
}

// Success needs both exit code 0 and the printed word; a trailing line break does no harm. 1223 is
// the Windows code for an operation cancelled by the user, and it is kept apart from other
// failures.
TEST(AdminRelaunchService, ReadsTheLaunchOutcomeFromTheExitCode) {
  struct Case {
    int exitCode;
    std::string output;
    ElevationLaunchResult expected;
  };
  // Exit 0 without the word printed after Start-Process is what a do-nothing PowerShell answers.
  const std::vector<Case> cases = {
      {0, "launched\r\n", ElevationLaunchResult::launched},
      {0, "", ElevationLaunchResult::failed},
      {1223, "", ElevationLaunchResult::cancelled},
      {1, "", ElevationLaunchResult::failed},
  };
  for (const auto& [exitCode, output, expected] : cases) {
    RelaunchFixture f;
    f.runner.then(ScriptedStep::answer(exitCode, output));
    EXPECT_EQ(test::runTask(f.service.launchElevatedCopy()), expected) << exitCode;
    // Must stop the test on a mismatch, since the checks below index the first call.
    ASSERT_EQ(f.runner.calls.size(), 1u);
    EXPECT_EQ(f.runner.calls[0].executable, "powershell.exe");
    EXPECT_EQ(f.runner.calls[0].timeout, 120000ms);
    ASSERT_EQ(f.runner.calls[0].arguments.size(), 4u);
    EXPECT_EQ(f.runner.calls[0].arguments[0], "-NoProfile");
    EXPECT_EQ(f.runner.calls[0].arguments[2], "-Command");
  }
}

// Neither signal is enough alone: "True" with exit code 1 still counts as not elevated.
TEST(AdminRelaunchService, AdminCheckIsTrueOnlyForExitZeroAndTrue) {
  const std::vector<std::pair<ScriptedStep, bool>> cases = {
      {ScriptedStep::answer(0, "True\r\n"), true},
      {ScriptedStep::answer(0, "False\r\n"), false},
      {ScriptedStep::answer(1, "True"), false},
  };
  for (const auto& [step, expected] : cases) {
    RelaunchFixture f;
    f.runner.then(step);
    EXPECT_EQ(test::runTask(f.service.hasAdminPrivileges()), expected);
    EXPECT_EQ(f.runner.calls[0].timeout, 5000ms);
  }
  RelaunchFixture f;
  // With no step queued the runner acts as if the tool were absent. This direct check passes the
  // exception on, whereas the start-up and relaunch paths tested below turn the same situation
  // into a plain result.
  EXPECT_THROW(test::runTask(f.service.hasAdminPrivileges()), DesktopCommandUnavailable);
}

// A true result means an elevated copy has been started and the caller should end this one. Every
// other outcome is false, and start-up carries on.
TEST(AdminRelaunchService, StartUpRelaunchesOnlyWhenAskedAndNotElevated) {
  {
    RelaunchFixture f;
    EXPECT_FALSE(test::runTask(f.service.relaunchedAsAdmin()));
    // Without a stored preference not even the admin check runs, so an ordinary start launches no
    // process.
    EXPECT_TRUE(f.runner.calls.empty());
  }
  {
    // The elevated copy itself: no second relaunch.
    RelaunchFixture f;
    f.alwaysRunAsAdmin(true);
    f.runner.then(ScriptedStep::answer(0, "True"));
    EXPECT_FALSE(test::runTask(f.service.relaunchedAsAdmin()));
    // The single call is the admin check; a second one would be a launch, and elevated copies
    // would keep starting each other.
    EXPECT_EQ(f.runner.calls.size(), 1u);
  }
  {
    RelaunchFixture f;
    f.alwaysRunAsAdmin(true);
    // Queue order matters: the first answer goes to the admin check, the second to the launch.
    f.runner.then(ScriptedStep::answer(0, "False"));
    f.runner.then(ScriptedStep::answer(0, "launched"));
    EXPECT_TRUE(test::runTask(f.service.relaunchedAsAdmin()));
    // The start-up path leaves the exit to its caller.
    EXPECT_TRUE(f.exits.empty());
  }
  {
    RelaunchFixture f;
    f.alwaysRunAsAdmin(true);
    f.runner.then(ScriptedStep::answer(0, "False"));
    f.runner.then(ScriptedStep::answer(1223));
    // Declining the prompt must not keep the application from starting unelevated.
    EXPECT_FALSE(test::runTask(f.service.relaunchedAsAdmin()));
  }
  {
    // No PowerShell (this machine): start-up goes on.
    RelaunchFixture f;
    f.alwaysRunAsAdmin(true);
    EXPECT_FALSE(test::runTask(f.service.relaunchedAsAdmin()));
  }
}

TEST(AdminRelaunchService, ARelaunchEndsTheProcessShortlyAfterASuccessfulLaunch) {
  RelaunchFixture launched;
  launched.runner.then(ScriptedStep::answer(0, "launched"));
  EXPECT_EQ(test::runTask(launched.service.relaunchElevated()), ElevationLaunchResult::launched);
  // The result is delivered before the exit is requested, so a caller still has time to act on it.
  EXPECT_TRUE(launched.exits.empty());
  // Polls for at most 500 times 10 ms, about five seconds, and stops as soon as an exit is
  // recorded.
  for (int i = 0; i < 500 && launched.exits.empty(); ++i)
    test::runTask(lanternwick::sleepFor(10ms));
  EXPECT_EQ(launched.exits, std::vector<int>{0});

  RelaunchFixture cancelled;
  cancelled.runner.then(ScriptedStep::answer(1223));
  EXPECT_EQ(test::runTask(cancelled.service.relaunchElevated()), ElevationLaunchResult::cancelled);
  RelaunchFixture missing;
  EXPECT_EQ(test::runTask(missing.service.relaunchElevated()), ElevationLaunchResult::failed);
  // An exit that must not happen can be ruled out only by waiting; both fixtures are still alive,
  // so a late callback would be recorded.
  test::runTask(lanternwick::sleepFor(400ms));
  EXPECT_TRUE(cancelled.exits.empty());
  EXPECT_TRUE(missing.exits.empty());
}

TEST(FileAdminLaunchPreferenceStore, OnOnlyForTheBooleanTrue) {
  // Only a JSON boolean true under "enabled" switches it on: 1 and "true" are not converted. A
  // list, unparsable text and an empty file all read as off without throwing.
  const std::vector<std::pair<const char*, bool>> cases = {
      {R"({"enabled": true, "updatedAt": "2026-05-04T18:30:00.000Z"})", true},
      {R"({"enabled": 1})", false},
      {R"({"enabled": "true"})", false},
      {R"({"enabled": false})", false},
      {"[true]", false},
      {"garbage", false},
      {"", false},
  };
  for (const auto& [content, expected] : cases) {
    test::TempDir dir;
    FileAdminLaunchPreferenceStore store(dir.path());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the store reads it.
    std::ofstream(store.filePath(), std::ios::binary) << content;
    EXPECT_EQ(test::runTask(store.isEnabled()), expected) << content;
  }
  test::TempDir empty;
  EXPECT_FALSE(test::runTask(FileAdminLaunchPreferenceStore(empty.path()).isEnabled()));
}

TEST(FileAdminLaunchPreferenceStore, WritesInPlaceAndCachesEvenWhenTheWriteFails) {
  test::TempDir dir;
  // A fixed clock makes updatedAt predictable: midnight on 3 February 2026.
  ManualClock clock(std::chrono::sys_days{std::chrono::year{2026} / 2 / 3});
  FileAdminLaunchPreferenceStore store(dir.path(), clock);
  test::runTask(store.setEnabled(true));
  EXPECT_EQ(readJsonFileTolerant(store.filePath()),
            Json::parse(R"({"enabled": true, "updatedAt": "2026-02-03T00:00:00.000Z"})"));

  // An ordinary file sits where the store needs a folder, so its write cannot succeed.
  std::ofstream(dir.file("blocked"), std::ios::binary) << "not a folder";
  FileAdminLaunchPreferenceStore blocked(dir.file("blocked"));
  test::runTask(blocked.setEnabled(true));
  // Nothing could be saved, so the true comes from this instance's memory; a new store on the same
  // path would not know of it.
  EXPECT_TRUE(test::runTask(blocked.isEnabled()));
}

}  // namespace
}  // namespace lanternwick
