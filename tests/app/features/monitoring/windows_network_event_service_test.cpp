/*
 * Checks how Windows event records become network events and then user-facing text. Recorded
 * PowerShell JSON goes through `parseEvents`, which drops unusable entries and gives each kept one
 * a kind and a severity; `collect` does the same for three queries run through a scripted runner
 * and merges the results by time. The remaining tests work on plain values: `detectNetworkChanges`
 * compares connection tests in sequence, and `buildSystemEventEvidence` prints log entries and
 * network events for a window that ends at a given time.
 */
#include "app/features/monitoring/windows_network_event_service.h"

#include "support/run_task.h"
#include "support/scripted_command_runner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lanternwick {
namespace {

// Binary mode hands the parser the recorded bytes unchanged, line endings and UTF-8 included. A
// fixture that cannot be opened yields an empty string rather than an exception, so a wrong path
// shows up as a failed size check in the test that uses it.
std::string eventsFixture(const std::string& name) {
  std::ifstream in(std::string(WINDOWS_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WindowsNetworkEvents, ParsesTheEnglishSystemLog) {
  const auto events =
      WindowsNetworkEventService::parseEvents(eventsFixture("get_winevent_system_en.json"));
  // The entry with an unreadable time and the one with a text id are left out.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, NetworkEventKind::dhcpFailure);
  EXPECT_EQ(events[0].severity, NetworkEventSeverity::error);
  EXPECT_EQ(events[0].eventId, 1001);
  EXPECT_EQ(events[1].kind, NetworkEventKind::portExhaustion);
  EXPECT_EQ(events[1].severity, NetworkEventSeverity::warning);
  EXPECT_EQ(events[2].kind, NetworkEventKind::unclassified);  // adapter drivers stay unclassified
  EXPECT_EQ(events[2].message,
            "Intel(R) Ethernet Connection (7) I219-V  Network link is disconnected.");
  EXPECT_EQ(events[3].kind, NetworkEventKind::unclassified);  // id 1001 of another provider
  // The expected side goes through `parseIso8601` as well, so the service has to keep the same
  // fraction of a second as that parser does for a time with seven fractional digits.
  EXPECT_EQ(events[0].at, *parseIso8601("2026-03-02T08:58:12.4471233Z"));
}

TEST(WindowsNetworkEvents, ParsesGermanOutputAndTheSingleObjectCase) {
  const auto single =
      WindowsNetworkEventService::parseEvents(eventsFixture("get_winevent_wlan_single_de.json"));
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].kind, NetworkEventKind::wifiDisconnected);
  // "Fehler": the numeric level decides, the translated name would read as info.
  EXPECT_EQ(single[0].severity, NetworkEventSeverity::error);
  const auto dns =
      WindowsNetworkEventService::parseEvents(eventsFixture("get_winevent_dns_de.json"));
  ASSERT_EQ(dns.size(), 2u);
  EXPECT_EQ(dns[0].kind, NetworkEventKind::dnsFailure);
  EXPECT_EQ(dns[0].severity, NetworkEventSeverity::warning);
  // The umlaut must survive from the file to the message, so this source file and the fixture both
  // have to stay UTF-8.
  EXPECT_NE(dns[0].message.find("Namensauflösung"), std::string::npos);
  EXPECT_EQ(dns[1].kind, NetworkEventKind::wifiConnected);
  EXPECT_EQ(dns[1].severity, NetworkEventSeverity::info);
}

TEST(WindowsNetworkEvents, LevelNamesAndBrokenOutput) {
  // The record has no numeric level, so here the display name decides the severity, and its
  // upper-case spelling must still match. It has no message either, which leaves an empty text and
  // does not drop the event.
  const auto critical = WindowsNetworkEventService::parseEvents(
      R"({"TimeCreated":"2026-03-02T10:00:00Z","Id":1,"ProviderName":"x","LevelDisplayName":"CRITICAL"})");
  ASSERT_EQ(critical.size(), 1u);
  EXPECT_EQ(critical[0].severity, NetworkEventSeverity::critical);
  EXPECT_EQ(critical[0].message, "");
  EXPECT_TRUE(WindowsNetworkEventService::parseEvents("").empty());
  EXPECT_TRUE(
      WindowsNetworkEventService::parseEvents("Get-WinEvent : No events were found").empty());
  // This is valid JSON, but none of the array's elements is an object, so each is passed over and
  // the result is empty.
  EXPECT_TRUE(WindowsNetworkEventService::parseEvents("[1, \"x\", null]").empty());
}

TEST(WindowsNetworkEvents, CollectQueriesThreeLogsAndSortsTheirEvents) {
  test::ScriptedCommandRunner runner;
  // The steps are used up in the order of the queries: System log first, WLAN log second, DNS
  // answer third. The time-out in the middle must cost only its own events, which leaves 4 + 0 + 2
  // = 6.
  runner.then(test::ScriptedStep::answer(0, eventsFixture("get_winevent_system_en.json")));
  runner.then(test::ScriptedStep::timedOut());
  runner.then(test::ScriptedStep::answer(0, eventsFixture("get_winevent_dns_de.json")));
  WindowsNetworkEventService service(runner);
  const auto events = test::runTask(service.collect());
  ASSERT_EQ(events.size(), 6u);
  // The merged list runs from oldest to newest across the logs. Testing that no event is earlier
  // than its predecessor, and not that each is later, lets two events share a time.
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_FALSE(events[i].at < events[i - 1].at);
  ASSERT_EQ(runner.calls.size(), 3u);
  EXPECT_EQ(runner.calls[0].executable, "powershell");
  EXPECT_EQ(runner.calls[0].timeout, std::chrono::seconds(30));
  // The script is the last argument of the call. The checks look for fragments of it, so other
  // parts of the script can change freely, but the spacing and quoting inside these fragments
  // cannot.
  const std::string& system = runner.calls[0].arguments.back();
  EXPECT_NE(
      system.find(
          "LogName='System'; StartTime=$start; ProviderName=@('Microsoft-Windows-Dhcp-Client',"),
      std::string::npos);
  EXPECT_NE(system.find("-MaxEvents 200 -ErrorAction SilentlyContinue"), std::string::npos);
  EXPECT_NE(runner.calls[1].arguments.back().find(
                "LogName='Microsoft-Windows-WLAN-AutoConfig/Operational'; StartTime=$start}"),
            std::string::npos);
}

TEST(NetworkChanges, DetectsMovesBetweenNetworks) {
  // Builds a test result in which only the fingerprint and the interface type are set, the two
  // values these cases vary.
  auto result = [](std::optional<std::string> fingerprint, std::optional<std::string> type) {
    ConnectionTestResult r;
    r.context.networkFingerprint = std::move(fingerprint);
    r.context.interfaceType = std::move(type);
    return r;
  };
  // The result without a fingerprint is skipped and does not count as a change: A is compared with
  // the next known A, which gives nothing, and then A with B, which gives the single notice.
  auto notices = detectNetworkChanges({result("A", "wifi"), result(std::nullopt, "wifi"),
                                       result("A", "wifi"), result("B", "ethernet")});
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].summary(), "Connection changed from Wi-Fi to Ethernet.");
  // A to B is a new network although both types mean Wi-Fi; "wifi" and "WiFi" count as the same
  // type, so the text speaks of a different Wi-Fi network. B back to A has no type on the new
  // side, and the word "network" stands in for it.
  notices =
      detectNetworkChanges({result("A", "wifi"), result("B", "WiFi"), result("A", std::nullopt)});
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].summary(), "Lanternwick detected a different Wi-Fi network.");
  EXPECT_EQ(notices[1].summary(), "Connection changed from Wi-Fi to network.");
  NetworkChangeNotice neither{{}, std::nullopt, std::nullopt};
  EXPECT_EQ(neither.summary(), "Lanternwick detected a different network network.");
}

TEST(SystemEventEvidence, WritesBothSectionsNewestFirst) {
  const DateTime now = *parseIso8601("2026-03-02T10:00:00Z");
  // With nothing to report, both headings stay and each says so. The text has no newline at its
  // end, and the window line is worked out from the `now` passed in, not from a clock.
  EXPECT_EQ(buildSystemEventEvidence({}, now, {}),
            "Recent Windows system events\n"
            "Window: the 2 hours before 2026-03-02T10:00:00.000Z.\n"
            "\n"
            "Application and System log: Critical and Error entries\n"
            "(none in this window)\n"
            "\n"
            "Network-related events (DHCP, DNS, Wi-Fi, adapter drivers)\n"
            "(none in this window)");
  // The events are passed oldest first, 09:00 before 09:30, so the order checked at the end can
  // only come from sorting. The first has an empty message, and the second has stray blanks and a
  // line break that must shrink to single spaces.
  const std::vector<NetworkEvent> events{
      {*parseIso8601("2026-03-02T09:00:00Z"), "Tcpip", 4231, NetworkEventKind::portExhaustion,
       NetworkEventSeverity::error, ""},
      {*parseIso8601("2026-03-02T09:30:00Z"), "rt640x64", 27, NetworkEventKind::unclassified,
       NetworkEventSeverity::warning, "  link   down \n"}};
  const std::vector<EventLogEntry> entries{{"Application Error", 1000, "Error",
                                            *parseIso8601("2026-03-02T09:10:00Z"),
                                            "Faulting\n app"}};
  const std::string text = buildSystemEventEvidence(events, now, entries);
  EXPECT_NE(
      text.find(
          "- 2026-03-02T09:10:00.000Z [Error] Application Error (event 1000): Faulting app\n"),
      std::string::npos);
  // An unclassified event shows its own message after "Unrecognized event:", while the port
  // exhaustion event is described by a fixed sentence for its kind.
  const auto newer = text.find("[warning] rt640x64 (event 27): Unrecognized event: link down");
  const auto older =
      text.find("[error] Tcpip (event 4231): Windows ran out of available connection slots.");
  ASSERT_NE(newer, std::string::npos);
  ASSERT_NE(older, std::string::npos);
  EXPECT_LT(newer, older);
}

}  // namespace
}  // namespace lanternwick
