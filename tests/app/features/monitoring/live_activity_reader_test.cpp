#include "app/features/monitoring/live_activity_reader.h"

#include "app/features/gaming/windows_endpoint_enumerator.h"
#include "support/fixture_file.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using test::ScriptedStep;

// The endpoint texts of the enumerator, as the process entry hands them to the reader.
LiveActivityReader::EndpointsOf activityEndpointsOf(WindowsEndpointEnumerator& enumerator) {
  return [&enumerator](std::int64_t pid) -> QCoro::Task<std::vector<std::string>> {
    auto snapshot = enumerator.snapshotFor(pid);
    const GameSocketSnapshot seen = co_await std::move(snapshot);
    std::vector<std::string> texts;
    for (const auto& endpoint : seen.endpoints) texts.push_back(endpoint.toString());
    co_return texts;
  };
}

TEST(LiveActivityReader, LikelyBusyProgramsFirstWithTheirPublicPeers) {
  test::ScriptedCommandRunner runner;
  runner.then(ScriptedStep::answer(0,
                                   "\"ProcessName\",\"Id\"\r\n"
                                   "\"explorer\",\"1044\"\r\n"
                                   "\"chrome\",\"9876\"\r\n"
                                   "\"Discord\",\"4321\"\r\n"
                                   "\"discord\",\"43210\"\r\n"
                                   "\"svchost\",\"500\"\r\n"
                                   "\"Zoom\",\"2200\"\r\n"
                                   "\"OneDrive\",\"600\"\r\n"
                                   "\"steamwebhelper\",\"700\"\r\n"));
  const std::string netstat =
      test::readFixture(std::string(WINDOWS_FIXTURES) + "/netstat_ano_en.txt");
  for (int i = 0; i < 6; ++i) runner.then(ScriptedStep::answer(0, netstat));
  WindowsProcessLister lister(runner);
  WindowsEndpointEnumerator enumerator(runner);
  ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
  LiveActivityReader reader(&lister, activityEndpointsOf(enumerator), clock);

  const Json snapshot = test::runTask(reader.capture());
  std::vector<std::string> names;
  for (const auto& app : snapshot["apps"]) names.push_back(app["name"].get<std::string>());
  // Calls, chat, sync, the store and the browser before the rest; one "discord" only; six at most.
  EXPECT_EQ(names, (std::vector<std::string>{"Zoom", "Discord", "OneDrive", "steamwebhelper",
                                             "chrome", "explorer"}));
  EXPECT_EQ(snapshot["apps"][1]["endpoints"], Json({"TCP 104.18.32.7:443", "TCP 185.34.106.20:3074",
                                                    "TCP [2606:4700:10::6814:2007]:443"}));
  EXPECT_EQ(snapshot["apps"][4]["endpoints"], Json({"TCP 52.94.233.10:443"}));
  EXPECT_EQ(snapshot["apps"][0]["endpoints"], Json::array());  // UDP peers are not visible
  EXPECT_EQ(snapshot["note"], LiveActivityReader::kNote);
  EXPECT_EQ(snapshot["capturedAt"], formatIso8601(DateTime::local(clock.now())));
  // One listing, then the connection table once per program, in pairs of the order above.
  ASSERT_EQ(runner.calls.size(), 7u);
  EXPECT_EQ(runner.calls[0].executable, "powershell");
  EXPECT_EQ(runner.calls[1].executable, "netstat");
}

TEST(LiveActivityReader, FailuresLimitsAndMissingSources) {
  // A listing that fails is a failed capture, never "nothing running".
  test::ScriptedCommandRunner failing;
  failing.then(ScriptedStep::answer(1, "", "Get-Process : access denied"));
  WindowsProcessLister brokenLister(failing);
  ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
  LiveActivityReader broken(&brokenLister, {}, clock);
  EXPECT_THROW(test::runTask(broken.capture()), ProcessListingFailed);
  // Exit 0 without even the CSV header: PowerShell ran nothing, which is no listing either.
  test::ScriptedCommandRunner silent;
  silent.then(ScriptedStep::answer(0));
  WindowsProcessLister silentLister(silent);
  LiveActivityReader quiet(&silentLister, {}, clock);
  EXPECT_THROW(test::runTask(quiet.capture()), ProcessListingFailed);

  // No lister on this system: an empty snapshot with its note.
  LiveActivityReader none(nullptr, {}, clock);
  const Json empty = test::runTask(none.capture());
  EXPECT_EQ(empty["apps"], Json::array());
  EXPECT_EQ(empty["note"], LiveActivityReader::kNote);

  // Names are cut to 80 characters (never inside one), endpoints to four.
  test::ScriptedCommandRunner runner;
  const std::string longName = std::string(79, 'a') + "\xC3\xA9" + "tail";
  runner.then(ScriptedStep::answer(0, "\"ProcessName\",\"Id\"\r\n\"" + longName + "\",\"7\"\r\n"));
  WindowsProcessLister lister(runner);
  LiveActivityReader::EndpointsOf many = [](std::int64_t) -> QCoro::Task<std::vector<std::string>> {
    co_return std::vector<std::string>{"TCP 1.1.1.1:1", "TCP 1.1.1.1:2", "TCP 1.1.1.1:3",
                                       "TCP 1.1.1.1:4", "TCP 1.1.1.1:5"};
  };
  LiveActivityReader reader(&lister, many, clock);
  const Json snapshot = test::runTask(reader.capture());
  ASSERT_EQ(snapshot["apps"].size(), 1u);
  EXPECT_EQ(snapshot["apps"][0]["name"], std::string(79, 'a') + "\xC3\xA9");
  EXPECT_EQ(snapshot["apps"][0]["endpoints"].size(), 4u);
}

}  // namespace
}  // namespace lanternwick
