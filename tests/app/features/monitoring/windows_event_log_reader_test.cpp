#include "app/features/monitoring/windows_event_log_reader.h"

#include "support/fixture_file.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using test::ScriptedCommandRunner;
using test::ScriptedStep;

DateTime eventLogNow() {
  return *parseIso8601("2026-03-02T21:30:00Z");
}

std::string eventLogFixture(const std::string& name) {
  return test::readFixture(std::string(WINDOWS_FIXTURES) + "/" + name);
}

TEST(WindowsEventLogReader, ReadsRecordedEnglishAndGermanOutput) {
  const auto en =
      WindowsEventLogReader::parse(eventLogFixture("get_winevent_crash_en.json"), eventLogNow());
  // The entry without a source is dropped; the order of the output is kept.
  ASSERT_EQ(en.size(), 3u);
  EXPECT_EQ(en[0].source, "Application Error");
  EXPECT_EQ(en[0].eventId, 1000);
  EXPECT_EQ(en[0].timestamp, *parseIso8601("2026-03-02T20:14:05.8812345Z"));
  EXPECT_NE(en[0].message.find("C:\\Riot Games\\VALORANT"), std::string::npos);
  // A brace inside a message is part of the message, not the end of the event.
  EXPECT_EQ(en[1].message,
            "Display driver nvlddmkm stopped responding and has successfully recovered. "
            "{4d36e968-e325-11ce-bfc1-08002be10318}");
  // No level: "Error"; a time that does not parse: now; PowerShell's escapes are decoded.
  EXPECT_EQ(en[2].level, "Error");
  EXPECT_EQ(en[2].timestamp, eventLogNow());
  EXPECT_NE(en[2].message.find("User 'Annabelle' <annabelle@example.com>"), std::string::npos);

  // One event: PowerShell prints a bare object.
  const auto de = WindowsEventLogReader::parse(eventLogFixture("get_winevent_crash_single_de.json"),
                                               eventLogNow());
  ASSERT_EQ(de.size(), 1u);
  EXPECT_EQ(de[0].level, "Fehler");
  EXPECT_NE(de[0].message.find("Größe überschritten"), std::string::npos);
}

TEST(WindowsEventLogReader, OutputThatHoldsNoEvents) {
  for (const char* output : {"", "null", "  \r\n", "Get-WinEvent : No events were found",
                             "[1, \"x\", null]", "{\"EventId\":7}"}) {
    EXPECT_TRUE(WindowsEventLogReader::parse(output, eventLogNow()).empty()) << output;
  }
  // A message longer than 2000 characters keeps its first 2000 (counted as characters).
  std::string longMessage;
  for (int i = 0; i < 2100; ++i) longMessage += "ä";
  const Json one{{"Source", "x"},
                 {"EventId", 1},
                 {"Level", "Error"},
                 {"Timestamp", "2026-03-02T21:00:00Z"},
                 {"Message", longMessage}};
  const auto entries = WindowsEventLogReader::parse(one.dump(), eventLogNow());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, longMessage.substr(0, 4000));
}

TEST(WindowsEventLogReader, RunsOneBoundedQueryAndNeverFails) {
  ScriptedCommandRunner runner;
  const ManualClock clock(std::chrono::sys_days(std::chrono::year(2026) / 3 / 2));
  WindowsEventLogReader reader(runner, clock);
  runner.then(ScriptedStep::answer(0, eventLogFixture("get_winevent_crash_en.json")));
  const auto entries = test::runTask(reader.collect(30, 2));
  EXPECT_EQ(entries.size(), 2u);  // cut to the asked number
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0].executable, "powershell");
  EXPECT_EQ(runner.calls[0].timeout, WindowsEventLogReader::kTimeout);
  const std::string& script = runner.calls[0].arguments.back();
  EXPECT_NE(script.find("'Application','System'"), std::string::npos);
  EXPECT_NE(script.find("Level=1,2"), std::string::npos);
  EXPECT_NE(script.find("AddMinutes(-30)"), std::string::npos);
  EXPECT_NE(script.find("-MaxEvents 2 "), std::string::npos);

  // A failed, missing or hung PowerShell answers no entries.
  runner.then(ScriptedStep::answer(1, eventLogFixture("get_winevent_crash_en.json")));
  runner.then(ScriptedStep::missingTool());
  runner.then(ScriptedStep::timedOut());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(test::runTask(reader.collect()).empty());
}

}  // namespace
}  // namespace lanternwick
