/*
 * Checks how the app registers itself to start at login, through a Windows Run value or a Linux
 * autostart file. For the Run value, a ScriptedCommandRunner hands out prepared answers in order
 * and records each call, so the tests can check both the result and the exact `reg` command line.
 * For the autostart entry, real files are written below temporary folders and no command may run.
 * In both forms support() decides first whether the program may be registered, and isEnabled is
 * true only if the entry starts this very executable.
 */
#include "app/platform/launch_at_login_service.h"

#include "app/platform/process_desktop_command_runner.h"

#include "support/fixture_file.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <filesystem>
#include <vector>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using test::ScriptedStep;

// The "this copy" case expects the path in reg_query_run_value.txt to match this one, so the two
// have to change together.
const std::string kExe = "C:\\Program Files\\Lanternwick\\Lanternwick.exe";
const std::string kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string fixture(const char* name) {
  return test::readFixture(std::string(WINDOWS_FIXTURES) + "/" + name);
}

// Builds a service that uses the Run value. The runner is passed by reference and used by later
// calls, so it must outlive the service.
LaunchAtLoginService runValueService(const std::string& path, DesktopCommandRunner& runner,
                                     bool storeManaged = false) {
  return LaunchAtLoginService(path, runner, storeManaged, LaunchAtLoginMechanism::runValue,
                              "/home/tester");
}

TEST(LaunchAtLoginService, SupportDependsOnTheProgramFileNameAndASafePath) {
  test::ScriptedCommandRunner runner;
  // The file name must match exactly, including case: "Lanternwick.exe", "Lanternwick" and
  // "lanternwick" pass, while "lanternwick.exe" and longer names do not. The folder matters only
  // for characters that are unsafe in the entry.
  const std::vector<std::pair<std::string, LaunchAtLoginSupport>> cases = {
      {kExe, LaunchAtLoginSupport::supported},
      {"/opt/lanternwick/lanternwick", LaunchAtLoginSupport::supported},
      {"C:\\Apps\\Lanternwick", LaunchAtLoginSupport::supported},
      {"", LaunchAtLoginSupport::unsupported},
      {"C:\\Apps\\Lanternwick.exe.old", LaunchAtLoginSupport::unsupported},
      {"C:\\Apps\\LanternwickBeta.exe", LaunchAtLoginSupport::unsupported},
      {"C:\\Apps\\lanternwick.exe", LaunchAtLoginSupport::unsupported},
      // A double quote would end the Run value's quoted path early.
      {"C:\\A\" --evil \"\\Lanternwick.exe", LaunchAtLoginSupport::unsupported},
      {"C:\\A\nB\\Lanternwick.exe", LaunchAtLoginSupport::unsupported},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(runValueService(path, runner).support(), expected) << path;
  }
  // The same path is supported without the flag, so this result comes from the flag alone.
  EXPECT_EQ(runValueService(kExe, runner, true).support(), LaunchAtLoginSupport::storeManaged);
}

// No answers are scripted, and the empty call list shows that support is checked before a command
// is started, for turning off as well as on.
TEST(LaunchAtLoginService, AnUnsupportedProgramRunsNoCommand) {
  test::ScriptedCommandRunner runner;
  auto service = runValueService("C:\\Apps\\LanternwickBeta.exe", runner);
  EXPECT_FALSE(test::runTask(service.isEnabled()));
  EXPECT_FALSE(test::runTask(service.setEnabled(true)));
  EXPECT_FALSE(test::runTask(service.setEnabled(false)));
  EXPECT_TRUE(runner.calls.empty());
}

TEST(LaunchAtLoginService, IsEnabledWhenTheRunValueStartsThisExecutable) {
  struct Case {
    const char* name;
    ScriptedStep step;
    bool expected;
  };
  // "Another copy" also exits with 0, so the exit code is not enough: the path in the output must
  // be compared. A missing tool and a timeout count as not enabled.
  const std::vector<Case> cases = {
      {"this copy", ScriptedStep::answer(0, fixture("reg_query_run_value.txt")), true},
      {"another copy", ScriptedStep::answer(0, fixture("reg_query_run_value_other_copy.txt")),
       false},
      {"no value", ScriptedStep::answer(1, "", fixture("reg_error_not_found.txt")), false},
      {"no reg", ScriptedStep::missingTool(), false},
      {"hangs", ScriptedStep::timedOut(), false},
  };
  for (const auto& c : cases) {
    test::ScriptedCommandRunner runner;
    runner.then(c.step);
    auto service = runValueService(kExe, runner);
    EXPECT_EQ(test::runTask(service.isEnabled()), c.expected) << c.name;
    // Stops here if the count is wrong, since calls[0] is read next. Exactly one call also means
    // that a failed query is not repeated.
    ASSERT_EQ(runner.calls.size(), 1u) << c.name;
    EXPECT_EQ(runner.calls[0].executable, "reg");
    EXPECT_EQ(runner.calls[0].arguments,
              (std::vector<std::string>{"query", kRunKey, "/v", "Lanternwick"}));
    EXPECT_EQ(runner.calls[0].timeout, 10000ms);
  }
}

TEST(LaunchAtLoginService, EnablingWritesTheQuotedPathWithTheLoginSwitch) {
  test::ScriptedCommandRunner runner;
  runner.then(ScriptedStep::answer(0, fixture("reg_operation_completed.txt")));
  // The second answer makes the same request fail, so the result must follow the command's exit
  // and not the request.
  runner.then(ScriptedStep::answer(1, "", fixture("reg_error_access_denied.txt")));
  auto service = runValueService(kExe, runner);
  EXPECT_TRUE(test::runTask(service.setEnabled(true)));
  EXPECT_FALSE(test::runTask(service.setEnabled(true)));
  ASSERT_EQ(runner.calls.size(), 2u);
  // The path holds a space, so it is quoted inside the data, with the switch outside the quotes.
  // With /f, `reg` overwrites an existing value without asking, which would otherwise wait for
  // input.
  EXPECT_EQ(runner.calls[0].arguments,
            (std::vector<std::string>{"add", kRunKey, "/v", "Lanternwick", "/t", "REG_SZ", "/d",
                                      "\"" + kExe + "\" --launched-at-login", "/f"}));
}

TEST(LaunchAtLoginService, TheRunValueHoldsTheNativeWindowsPath) {
  // Forward slashes become backslashes and native paths stay as they are. A network path keeps its
  // double start: //server/share becomes \\server\share, written here with each backslash escaped.
  const struct {
    const char* path;
    const char* data;
  } cases[] = {
      {"C:/Program Files/Lanternwick/Lanternwick.exe",
       "\"C:\\Program Files\\Lanternwick\\Lanternwick.exe\" --launched-at-login"},
      {"C:\\Program Files\\Lanternwick\\Lanternwick.exe",
       "\"C:\\Program Files\\Lanternwick\\Lanternwick.exe\" --launched-at-login"},
      {"//server/share/Lanternwick.exe",
       "\"\\\\server\\share\\Lanternwick.exe\" --launched-at-login"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LaunchAtLoginService::runValueDataFor(c.path), c.data) << c.path;
  }

  // What Qt reports is written and found again in its native form.
  test::ScriptedCommandRunner runner;
  // Answers are used in order: the first serves the add from setEnabled, the second the query from
  // isEnabled.
  runner.then(ScriptedStep::answer(0, fixture("reg_operation_completed.txt")));
  runner.then(ScriptedStep::answer(0, fixture("reg_query_run_value.txt")));
  auto service = runValueService("C:/Program Files/Lanternwick/Lanternwick.exe", runner);
  EXPECT_TRUE(test::runTask(service.setEnabled(true)));
  EXPECT_TRUE(test::runTask(service.isEnabled()));
  ASSERT_EQ(runner.calls.size(), 2u);
  // Index 7 is the data after /d: add, key, /v, name, /t, REG_SZ and /d take 0 to 6.
  EXPECT_EQ(runner.calls[0].arguments[7], "\"" + kExe + "\" --launched-at-login");
}

TEST(LaunchAtLoginService, DisablingSucceedsOnlyWhenTheValueIsGone) {
  struct Case {
    const char* name;
    std::vector<ScriptedStep> steps;
    bool expected;
    std::size_t commands;
  };
  // A delete that exits with an error is followed by a query, as the value may simply have been
  // absent. Only a clear "not found" then counts as success; a value still there or a check that
  // times out gives false. When `reg` is missing or hangs on the delete, no second command is run.
  const std::vector<Case> cases = {
      {"deleted", {ScriptedStep::answer(0, fixture("reg_operation_completed.txt"))}, true, 1},
      {"was not there",
       {ScriptedStep::answer(1, "", fixture("reg_error_not_found.txt")),
        ScriptedStep::answer(1, "", fixture("reg_error_not_found.txt"))},
       true,
       2},
      // Access denied writes nothing to standard output, yet the value is still there.
      {"access denied",
       {ScriptedStep::answer(1, "", fixture("reg_error_access_denied.txt")),
        ScriptedStep::answer(0, fixture("reg_query_run_value.txt"))},
       false,
       2},
      {"refused, then the check fails",
       {ScriptedStep::answer(1, "", fixture("reg_error_access_denied.txt")),
        ScriptedStep::timedOut()},
       false,
       2},
      {"no reg", {ScriptedStep::missingTool()}, false, 1},
      {"hangs", {ScriptedStep::timedOut()}, false, 1},
  };
  for (const auto& c : cases) {
    test::ScriptedCommandRunner runner;
    for (const auto& step : c.steps) runner.then(step);
    auto service = runValueService(kExe, runner);
    EXPECT_EQ(test::runTask(service.setEnabled(false)), c.expected) << c.name;
    ASSERT_EQ(runner.calls.size(), c.commands) << c.name;
    EXPECT_EQ(runner.calls[0].arguments,
              (std::vector<std::string>{"delete", kRunKey, "/v", "Lanternwick", "/f"}));
  }
}

TEST(LaunchAtLoginService, WithoutTheRegistryToolEveryOperationAnswersFalse) {
  // The real runner on a machine without `reg`.
  auto service =
      runValueService("/opt/lanternwick/lanternwick", ProcessDesktopCommandRunner::shared());
  // The path is a supported one, so these false results come from the attempt to run the command
  // and not from the support check.
  EXPECT_FALSE(test::runTask(service.isEnabled()));
  EXPECT_FALSE(test::runTask(service.setEnabled(true)));
  EXPECT_FALSE(test::runTask(service.setEnabled(false)));
}

TEST(LaunchAtLoginService, OnLinuxTheStartUpEntryIsAnAutostartDesktopFile) {
  test::TempDir home;
  test::ScriptedCommandRunner runner;
  // The space in the folder name makes the quoting in the Exec line matter.
  const std::string exe = "/opt/my apps/lanternwick";
  LaunchAtLoginService service(exe, runner, false, LaunchAtLoginMechanism::autostartEntry,
                               home.path().string(), "");
  const auto entry = home.path() / ".config" / "autostart" / "lanternwick.desktop";
  EXPECT_EQ(service.autostartEntryPath(), entry.string());
  EXPECT_FALSE(test::runTask(service.isEnabled()));
  EXPECT_TRUE(test::runTask(service.setEnabled(true)));
  EXPECT_TRUE(test::runTask(service.isEnabled()));
  const auto text = test::readFixture(entry.string());
  // The match includes the line end, so nothing may follow the login switch.
  EXPECT_NE(text.find("Exec=\"/opt/my apps/lanternwick\" --launched-at-login\n"), std::string::npos)
      << text;
  EXPECT_TRUE(test::runTask(service.setEnabled(false)));
  EXPECT_FALSE(std::filesystem::exists(entry));
  // Turning off what is already off is a success.
  EXPECT_TRUE(test::runTask(service.setEnabled(false)));
  // The autostart form works on files alone, without the runner.
  EXPECT_TRUE(runner.calls.empty());
}

TEST(LaunchAtLoginService, AnAutostartEntryOfAnotherCopyDoesNotCount) {
  test::TempDir home;
  test::ScriptedCommandRunner runner;
  // Both services share one home folder and so one entry path. The file exists when the second
  // asks, so the answer must come from the program named in it, not from its presence.
  LaunchAtLoginService other("/opt/old/lanternwick", runner, false,
                             LaunchAtLoginMechanism::autostartEntry, home.path().string(), "");
  ASSERT_TRUE(test::runTask(other.setEnabled(true)));
  LaunchAtLoginService service("/opt/new/lanternwick", runner, false,
                               LaunchAtLoginMechanism::autostartEntry, home.path().string(), "");
  EXPECT_FALSE(test::runTask(service.isEnabled()));
  // Without a home folder there is nowhere to put the entry.
  LaunchAtLoginService homeless("/opt/new/lanternwick", runner, false,
                                LaunchAtLoginMechanism::autostartEntry, "", "");
  EXPECT_EQ(homeless.support(), LaunchAtLoginSupport::unsupported);
}

TEST(LaunchAtLoginService, TheAutostartEntryGoesWhereXdgConfigHomePoints) {
  test::TempDir home;
  test::TempDir config;
  test::ScriptedCommandRunner runner;
  // qgetenv gives an empty result for an unset variable as well as for an empty one, so a separate
  // flag records which it was.
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  const bool had = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
  struct Case {
    QByteArray value;
    std::string expected;
  };
  // Only an absolute value is followed. A relative or empty one falls back to .config in the home
  // folder.
  const std::vector<Case> cases = {
      {QByteArray::fromStdString(config.path().string()), config.path().string()},
      {"relative/config", (home.path() / ".config").string()},  // not absolute: ignored
      {"", (home.path() / ".config").string()},
  };
  for (const auto& c : cases) {
    qputenv("XDG_CONFIG_HOME", c.value);
    // The last argument is left out here, unlike in the tests above, so that the environment
    // decides. The service is built after the variable is set.
    LaunchAtLoginService service("/opt/lanternwick/lanternwick", runner, false,
                                 LaunchAtLoginMechanism::autostartEntry, home.path().string());
    const auto entry = std::filesystem::path(c.expected) / "autostart" / "lanternwick.desktop";
    EXPECT_EQ(service.autostartEntryPath(), entry.string()) << c.value.toStdString();
    // Nothing here creates the autostart folder beforehand, so enabling has to make it. Disabling
    // at the end clears the entry, because the last two cases share one path and a leftover file
    // would satisfy the existence check.
    EXPECT_TRUE(test::runTask(service.setEnabled(true)));
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_TRUE(test::runTask(service.setEnabled(false)));
  }
  // The checks in the loop are EXPECT and do not leave the test on failure, so the variable is
  // still restored for later tests.
  if (had) {
    qputenv("XDG_CONFIG_HOME", saved);
  } else {
    qunsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace lanternwick
