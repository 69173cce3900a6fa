/*
 * Checks how the table printed by netstat is turned into a game's servers and its own local ports.
 * Two static parsers read the same text for one process id: one gives the public peers, the other
 * the ports the process listens or receives on. The enumerator runs the command and joins both
 * results into a snapshot. Recorded English and German tables cover ordinary input, handwritten
 * rows the rejected forms, and a scripted runner the failures of the command.
 */
#include "app/features/gaming/windows_endpoint_enumerator.h"

#include "support/fixture_file.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lanternwick {
namespace {

// The macro is wrapped in a std::string so that + joins text; two string literals cannot be added.
std::string netstatFixture(const std::string& name) {
  return test::readFixture(std::string(WINDOWS_FIXTURES) + "/" + name);
}

// Turns endpoints into text with the protocol in front, so one comparison covers protocol,
// address, port and order.
std::vector<std::string> shownEndpoints(const std::vector<GameEndpoint>& endpoints) {
  std::vector<std::string> shown;
  for (const auto& e : endpoints) shown.push_back(e.toString());
  return shown;
}

std::vector<std::string> shownPorts(const std::vector<ObservedLocalPort>& ports) {
  std::vector<std::string> shown;
  for (const auto& p : ports) shown.push_back(p.display());
  return shown;
}

TEST(WindowsEndpointEnumerator, ReadsTheProcessRowsOfARecordedEnglishTable) {
  const std::string table = netstatFixture("netstat_ano_en.txt");
  // Public peers once each in first-seen order; the gateway, link-local and other processes'
  // rows (also 43210, whose id only starts like 4321) are left out.
  EXPECT_EQ(shownEndpoints(WindowsEndpointEnumerator::parseNetstat(table, 4321)),
            (std::vector<std::string>{"TCP 104.18.32.7:443", "TCP 185.34.106.20:3074",
                                      "TCP [2606:4700:10::6814:2007]:443"}));
  // Listening TCP and receiving UDP ports, never the loopback ones, once per protocol and port.
  EXPECT_EQ(shownPorts(WindowsEndpointEnumerator::parseLocalPorts(table, 4321)),
            (std::vector<std::string>{"TCP 27015", "UDP 3074"}));
  // The reverse of the check above: the longer id gets its own row and none of those of 4321, so
  // ids must match as a whole.
  EXPECT_EQ(shownEndpoints(WindowsEndpointEnumerator::parseNetstat(table, 43210)),
            (std::vector<std::string>{"TCP 52.94.233.10:443"}));
}

TEST(WindowsEndpointEnumerator, ReadsAGermanTableTheSameWay) {
  const std::string table = netstatFixture("netstat_ano_de.txt");
  // Shared-address-space and benchmarking peers (100.64/10, 198.18/15) are not servers.
  EXPECT_EQ(shownEndpoints(WindowsEndpointEnumerator::parseNetstat(table, 7720)),
            (std::vector<std::string>{"TCP 35.190.44.12:443", "TCP 151.101.2.132:443",
                                      "TCP 23.45.67.89:80"}));
  EXPECT_EQ(shownPorts(WindowsEndpointEnumerator::parseLocalPorts(table, 7720)),
            (std::vector<std::string>{"TCP 7777", "UDP 7777", "UDP 50000"}));
}

TEST(WindowsEndpointEnumerator, RowsThatGiveNothing) {
  const std::string rows =
      "  TCP    0.0.0.0:0              0.0.0.0:0              LISTENING       4321\n"
      "  TCP    0.0.0.0:65536          0.0.0.0:0              LISTENING       4321\n"
      "  TCP    10.0.0.2:0             8.8.8.8:0              ESTABLISHED     4321\n"
      "  TCP    10.0.0.2:5001          8.8.8.8:65536          ESTABLISHED     4321\n"
      "  TCP    10.0.0.2:5002          8.8.4.4:443            ESTABLISHED     4321\n"
      "  UDP    127.0.0.5:3074         *:*                                    4321\n"
      "  ICMP   0.0.0.0:1              8.8.8.8:1              X               4321\n"
      "  TCP    0.0.0.0:27015          0.0.0.0:0              LISTENING       pid\n"
      "  TCP    0.0.0.0:27016          0.0.0.0:0\n"
      "  udpv6  [::]:3478              *:*                                    4321\n";
  // An established TCP row gives its peer, never a local port.
  EXPECT_EQ(shownEndpoints(WindowsEndpointEnumerator::parseNetstat(rows, 4321)),
            (std::vector<std::string>{"TCP 8.8.4.4:443"}));
  EXPECT_EQ(shownPorts(WindowsEndpointEnumerator::parseLocalPorts(rows, 4321)),
            (std::vector<std::string>{"UDP 3478"}));
  // Empty text gives an empty list, not an error.
  EXPECT_TRUE(WindowsEndpointEnumerator::parseNetstat("", 4321).empty());
}

TEST(WindowsEndpointEnumerator, RunsNetstatAndGivesTheEmptySnapshotOnAnyFailure) {
  test::ScriptedCommandRunner runner;
  runner.then(test::ScriptedStep::answer(0, netstatFixture("netstat_ano_en.txt")));
  // The same good table with exit code 1: the code alone must be enough to discard the output.
  runner.then(test::ScriptedStep::answer(1, netstatFixture("netstat_ano_en.txt")));
  runner.then(test::ScriptedStep::timedOut());
  runner.then(test::ScriptedStep::missingTool());
  WindowsEndpointEnumerator enumerator(runner);

  const GameSocketSnapshot seen = test::runTask(enumerator.snapshotFor(4321));
  EXPECT_EQ(seen.endpoints.size(), 3u);
  EXPECT_EQ(shownPorts(seen.localPorts), (std::vector<std::string>{"TCP 27015", "UDP 3074"}));
  // One command serves both the endpoints and the ports, so the two describe the same moment.
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0].executable, "netstat");
  EXPECT_EQ(runner.calls[0].arguments, (std::vector<std::string>{"-ano"}));
  EXPECT_EQ(runner.calls[0].timeout, std::chrono::seconds(10));

  // Uses up the three remaining steps in order: the non-zero exit, the timeout and the missing
  // tool. None may throw; the number printed on failure tells which one did not come back empty.
  for (int failure = 0; failure < 3; ++failure) {
    EXPECT_TRUE(test::runTask(enumerator.snapshotFor(4321)).empty()) << failure;
  }
}

}  // namespace
}  // namespace lanternwick
