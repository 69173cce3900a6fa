/*
 * Checks how the crash log service builds its scripts and reads their output, without starting a
 * real process. Most tests queue answers in a scripted runner, call the service and then look at
 * the recorded commands; the others give text straight to the static parsers. A name that is
 * refused, an unknown game, a non-zero exit code and a timeout all have to end in a neutral value
 * and not in an exception.
 */
#include "app/features/gaming/crash_log_service.h"

#include "support/fixture_file.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using test::ScriptedCommandRunner;
using test::ScriptedStep;

// The reader and the service are built on the runner and clock declared above them, so the order
// of these members matters.
struct CrashLogBed {
  ScriptedCommandRunner runner;
  ManualClock clock{std::chrono::sys_days(std::chrono::year(2026) / 3 / 2)};
  WindowsEventLogReader events{runner, clock};
  CrashLogService service{runner, events};
};

std::string crashFixture(const std::string& name) {
  return test::readFixture(std::string(WINDOWS_FIXTURES) + "/" + name);
}

// The name is put between quotes and asterisks in a PowerShell script, as '*name*'. A quote would
// end that string and * or [1] would act as wildcards, so such names must be refused before any
// command runs.
TEST(CrashLogService, OnlySafeNamesReachTheScript) {
  struct Case {
    std::string name;
    bool runs;
  };
  // Letters, digits, spaces, dots, hyphens and underscores pass. Length counts too: 64 characters
  // run, while 65 or none do not.
  const std::vector<Case> cases{
      {"League of Legends", true},
      {"VALORANT-Win64-Shipping.exe", true},
      {"cod_warzone", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"it's", false},
      {"game*", false},
      {"game[1]", false},
      {"a';Remove-Item C:\\ -Recurse;'", false},
      {"spiel\xc3\xa4", false},
      {"game\nname", false},
  };
  for (const auto& c : cases) {
    CrashLogBed bed;
    // The queued answer is "crash", so a clean result for a refused name cannot have come from the
    // script.
    bed.runner.then(ScriptedStep::answer(0, "crash"));
    const auto type = test::runTask(bed.service.detectExitType(c.name));
    EXPECT_EQ(bed.runner.calls.size(), c.runs ? 1u : 0u) << c.name;
    EXPECT_EQ(type, c.runs ? GameExitType::crash : GameExitType::clean) << c.name;
    if (c.runs) {
      EXPECT_EQ(bed.runner.calls[0].timeout, CrashLogService::kScriptTimeout);
      EXPECT_NE(bed.runner.calls[0].arguments.back().find("'*" + c.name + "*'"), std::string::npos);
    }
  }
}

// Only the whole word counts, after trimming and in any letter case; "crashed" and error text both
// read as clean.
TEST(CrashLogService, ExitTypeAnswers) {
  const std::vector<std::pair<std::string, GameExitType>> cases{
      {"  CRASH \r\n", GameExitType::crash}, {"hang\r\n", GameExitType::crash},
      {"clean\r\n", GameExitType::clean},    {"", GameExitType::clean},
      {"crashed", GameExitType::clean},      {"Get-WinEvent : error", GameExitType::clean}};
  for (const auto& [output, expected] : cases) {
    EXPECT_EQ(CrashLogService::parseExitType(output), expected) << output;
  }
  CrashLogBed bed;
  // A timeout must give clean, so a check that could not finish never reports a crash.
  bed.runner.then(ScriptedStep::timedOut());
  EXPECT_EQ(test::runTask(bed.service.detectExitType("valorant")), GameExitType::clean);
}

TEST(CrashLogService, SystemContextFromRecordedOutput) {
  CrashLogBed bed;
  bed.runner.then(ScriptedStep::answer(0, crashFixture("system_context_en.json")));
  const SystemContext en = test::runTask(bed.service.collectSystemContext());
  EXPECT_EQ(en.osVersion, "Microsoft Windows 11 Pro 10.0.22631");
  EXPECT_EQ(en.totalRamMb, 32684);
  EXPECT_EQ(en.availableRamMb, 17112);
  EXPECT_EQ(en.gpuDriver, "NVIDIA GeForce RTX 3070 (Driver: 31.0.15.5222)");
  EXPECT_EQ(en.uptimeHours, 26.4);
  EXPECT_EQ(bed.runner.calls.back().timeout, CrashLogService::kScriptTimeout);

  // No uptime: 0 hours, and all six keys are written after a read.
  const SystemContext de =
      CrashLogService::parseSystemContext(crashFixture("system_context_no_uptime_de.json"));
  EXPECT_EQ(de.uptimeHours, 0.0);
  EXPECT_EQ(de.totalRamMb, 16310);
  // All six keys, even with the uptime unknown, set a context that was read apart from one that
  // was not, which is written as {}.
  EXPECT_EQ(de.toJson().size(), 6u);

  // A failed, empty, "null" or hung read: nothing known, written as {}.
  bed.runner.then(ScriptedStep::answer(1, crashFixture("system_context_en.json")));
  bed.runner.then(ScriptedStep::answer(0, "  \r\n"));
  bed.runner.then(ScriptedStep::answer(0, "null"));
  bed.runner.then(ScriptedStep::timedOut());
  // Each pass uses up one queued step, in order. The first has perfectly good JSON but exit code
  // 1, and that alone must discard it.
  for (int i = 0; i < 4; ++i) {
    const SystemContext failed = test::runTask(bed.service.collectSystemContext());
    EXPECT_EQ(failed, SystemContext{});
    EXPECT_EQ(failed.toJson().dump(), "{}");
  }
}

// Builds output in the form the script prints: path, time, a start marker, then the log. The line
// break added at the end belongs to the script and must not show up in the parsed content.
std::string crashLogOutput(const std::string& content) {
  return "PATH:C:\\Users\\Annabelle\\AppData\\Local\\VALORANT\\Saved\\Logs\\ShooterGame.log\r\n"
         "MODIFIED:2026-03-02T21:14:03.1234567+01:00\r\n"
         "CONTENT_START\r\n" +
         content + "\r\n";
}

TEST(CrashLogService, GameLogIsReadWhole) {
  const auto plain = CrashLogService::parseCrashLog(
      "valorant",
      crashLogOutput("[2026.03.02-20.14.03:123][  0]LogNet: Connection lost\r\nLogExit: Exiting."));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->filePath,
            "C:\\Users\\Annabelle\\AppData\\Local\\VALORANT\\Saved\\Logs\\ShooterGame.log");
  // The offset is applied: 21:14:03 at +01:00 is 20:14:03 UTC, with the fraction of a second kept.
  EXPECT_EQ(plain->modifiedAt, *parseIso8601("2026-03-02T20:14:03.1234567Z"));
  EXPECT_EQ(plain->content,
            "[2026.03.02-20.14.03:123][  0]LogNet: Connection lost\r\nLogExit: Exiting.");

  // The log's own lines are content, whatever they say.
  const std::string tricky =
      "LogHttp: GET /config returned "
      "NOTFOUND\nPATH:D:\\elsewhere.log\nMODIFIED:garbage\nCONTENT_START\nend";
  const auto kept = CrashLogService::parseCrashLog("valorant", crashLogOutput(tricky));
  ASSERT_TRUE(kept);
  // Header lines count only before the first CONTENT_START. After it, lines that look like headers
  // or like the NOTFOUND marker are plain log text.
  EXPECT_EQ(kept->content, tricky);
  EXPECT_EQ(kept->filePath.find("D:"), std::string::npos);

  // Longer than 5000 characters: the last 5000.
  std::string big;
  // 1200 lines of six characters make 7200. Every second line holds "ü", which takes two bytes in
  // UTF-8, so a limit counted in bytes would give another length or cut a character in half.
  for (int i = 0; i < 1200; ++i) big += "line" + std::string(i % 2 ? "ü" : "a") + "\n";
  ASSERT_GT(QString::fromStdString(big).size(), 5000);
  const auto tail = CrashLogService::parseCrashLog("valorant", crashLogOutput("x" + big + "yz"));
  ASSERT_TRUE(tail);
  // Measured through QString because the limit is in characters; the std::string itself is longer
  // than 5000 bytes.
  EXPECT_EQ(QString::fromStdString(tail->content).size(), 5000);
  // The final "z" shows that the end of the log was kept and the script's own line break removed.
  EXPECT_EQ(tail->content.back(), 'z');

  // The script's own marker, and output without a path or a time.
  for (const std::string output :
       {"NOTFOUND\r\n", "", "MODIFIED:2026-03-02T21:14:03+01:00\r\nCONTENT_START\r\nx",
        "PATH:C:\\x.log\r\nMODIFIED:yesterday\r\nCONTENT_START\r\nx",
        "PATH:C:\\x.log\r\nMODIFIED:2026-03-02T21:14:03+01:00\r\n"}) {
    // The last case has a good path and time but no CONTENT_START, and it gives no log either.
    EXPECT_FALSE(CrashLogService::parseCrashLog("valorant", output)) << output;
  }
}

TEST(CrashLogService, GameLogRunsOnlyForKnownGames) {
  CrashLogBed bed;
  // No location is known for this game, so the answer comes without running a command.
  EXPECT_FALSE(test::runTask(bed.service.collectGameCrashLog("brawlhalla")));
  EXPECT_TRUE(bed.runner.calls.empty());

  bed.runner.then(ScriptedStep::answer(0, crashLogOutput("LogExit: Exiting.")));
  const auto log = test::runTask(bed.service.collectGameCrashLog("minecraft"));
  ASSERT_TRUE(log);
  EXPECT_EQ(log->gameId, "minecraft");
  ASSERT_EQ(bed.runner.calls.size(), 1u);
  EXPECT_EQ(bed.runner.calls[0].timeout, CrashLogService::kScriptTimeout);
  // The folder is written with %APPDATA% unexpanded, so it is left to the script to resolve it on
  // the machine.
  const std::string& script = bed.runner.calls[0].arguments.back();
  EXPECT_NE(script.find("'%APPDATA%\\.minecraft\\crash-reports'"), std::string::npos);
  EXPECT_NE(script.find("-Filter 'crash-*.txt'"), std::string::npos);

  // The first step carries a readable log but fails by its exit code, the second hangs; neither
  // may yield a log.
  bed.runner.then(ScriptedStep::answer(1, crashLogOutput("x")));
  bed.runner.then(ScriptedStep::timedOut());
  EXPECT_FALSE(test::runTask(bed.service.collectGameCrashLog("valorant")));
  EXPECT_FALSE(test::runTask(bed.service.collectGameCrashLog("valorant")));
  for (const auto& row : CrashLogService::logLocations()) {
    // Compares addresses, so the lookup must return the table's own row. Two rows with the same id
    // would fail here, as only one of them can be found.
    EXPECT_EQ(CrashLogService::logLocationFor(row.gameId), &row);
  }
}

}  // namespace
}  // namespace lanternwick
