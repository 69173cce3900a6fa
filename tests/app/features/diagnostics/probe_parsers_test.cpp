/*
 * Checks the code that reads latency, routes and ICMP statuses, and the code that builds ping
 * commands and DNS questions. Most tests call one function with literal input and compare the
 * whole result, so a change in any field shows up. Only the probe test runs a task, using a
 * scripted runner whose list of calls proves that no command was started.
 */
#include "app/features/diagnostics/dns_question.h"
#include "app/features/diagnostics/icmp_probe.h"
#include "app/features/diagnostics/linux_network_platform_adapter.h"
#include "app/features/diagnostics/windows_icmp_reply.h"
#include "app/platform/command_target.h"

#include "support/fixture_file.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using test::ScriptedStep;

std::string probeFixture(const char* name) {
  return test::readFixture(std::string(WINDOWS_FIXTURES) + "/" + name);
}

TEST(IcmpProbeParse, ReadsTheFirstTimeOfTheReply) {
  struct Case {
    std::string output;
    std::optional<double> expected;
  };
  // A time counts when ms follows it in either case, with or without a space, so the 32 of the
  // byte count and the 57 of the TTL are passed over. A time below 1 ms reads as 0, and a decimal
  // comma works like a point, so 1,5ms gives 1.5. The row of escaped bytes has a 12 without a
  // plain ms after it and gives no value.
  const Case cases[] = {
      {"Reply from 1.1.1.1: bytes=32 time<1ms TTL=57", 0.0},
      {"Antwort von 1.1.1.1: Bytes=32 Zeit=12ms TTL=57", 12.0},
      {"Reply from 1.1.1.1: bytes=32 time=1,5ms TTL=57", 1.5},
      {"Reply from 1.1.1.1: bytes=32 TIME=7 MS TTL=57", 7.0},
      {"\xD0\x9E\xD1\x82\xD0\xB2\xD0\xB5\xD1\x82 =12\xD0\xBC\xD1\x81 TTL=57", std::nullopt},
      {"Request timed out.", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IcmpProbe::parseLatencyMs(c.output), c.expected) << c.output;
  EXPECT_EQ(IcmpProbe::parseLatencyMs(probeFixture("ping_de.txt")), 12.0);
  EXPECT_EQ(IcmpProbe::parseLatencyMs(probeFixture("ping_en.txt")), 12.0);
}

// This system's ping reads the probe's options differently: the probe says so and runs nothing
// (the Windows build's tests run the tool's outcomes).
TEST(IcmpProbeRun, ThisSystemsPingIsUnavailableAndNeverRun) {
  EXPECT_FALSE(IcmpProbe::supported());
  test::ScriptedCommandRunner runner;
  // An answer is queued although none should be used: if the probe did run ping, the call would be
  // recorded and the last check would fail.
  runner.then(ScriptedStep::answer(0, "64 bytes from 1.1.1.1: icmp_seq=1 ttl=57 time=12 ms"));
  IcmpProbe probe(runner, std::chrono::seconds(5));
  EXPECT_EQ(test::runTask(probe.probe("1.1.1.1")), (IcmpResult{IcmpOutcome::unavailable, 0}));
  EXPECT_FALSE(IcmpProbe::commandFor("1.1.1.1"));
  EXPECT_TRUE(runner.calls.empty());
}

TEST(LinuxPlatformAdapter, ReadsTheDefaultRouteAndPingRoundTrips) {
  const LinuxNetworkPlatformAdapter adapter;
  const auto route =
      adapter.parseDefaultRoute("default via 192.168.77.1 dev lwc0 proto static metric 100\n");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->nextHop, "192.168.77.1");
  EXPECT_EQ(route->interfaceAlias, "lwc0");
  EXPECT_FALSE(adapter.parseDefaultRoute(""));
  // Only a default route counts. A route to a single network gives no result even though it names
  // a gateway.
  EXPECT_FALSE(adapter.parseDefaultRoute("10.0.0.0/8 via 10.0.0.1 dev eth0\n"));
  // A gateway that is not an IPv4 literal is never passed on to ping.
  EXPECT_EQ(adapter.parseDefaultRoute("default via -f dev eth0\n")->nextHop, std::nullopt);

  // The count of 4 lands after -c and the address comes last, behind the options, where ping
  // expects its destination.
  const auto ping = adapter.pingRttCommand("192.168.77.1", 4);
  EXPECT_EQ(ping.command.arguments,
            (std::vector<std::string>{"-n", "-c", "4", "-W", "2", "192.168.77.1"}));
  // Building a command throws for such a target, whereas the route parser above keeps the route
  // and only leaves the gateway empty.
  EXPECT_THROW(adapter.pingRttCommand("-f", 4), CommandTargetRejected);
  // Only the two replies with a time= field give values, in the order they arrived. The exceeded
  // line and the closing summary add nothing, although the summary also holds figures in ms.
  EXPECT_EQ(parseLinuxPingRtts("PING 1.1.1.1 (1.1.1.1) 56(84) bytes of data.\n"
                               "64 bytes from 1.1.1.1: icmp_seq=1 ttl=57 time=12.3 ms\n"
                               "64 bytes from 1.1.1.1: icmp_seq=2 ttl=57 time=9 ms\n"
                               "From 10.0.0.1 icmp_seq=3 Time to live exceeded\n"
                               "rtt min/avg/max/mdev = 9.000/10.650/12.300/1.650 ms\n"),
            (std::vector<double>{12.3, 9}));
}

TEST(WindowsIcmpReply, StatusDecidesTheKind) {
  // 10.0.0.1 as the record holds it: first octet in the lowest byte.
  const std::uint32_t router = 10u | (0u << 8) | (0u << 16) | (1u << 24);
  struct Case {
    std::uint32_t status;
    std::uint32_t rtt;
    HopReply expected;
  };
  // Status 0 with a round trip of 0 takes the 0.25 passed as the last argument, while a round trip
  // of 7 is kept as 7.0. A timeout carries no address or time even though a router value is passed
  // in, and 11011 becomes a failure that keeps its number in the text.
  const Case cases[] = {
      {0, 7, {HopReplyKind::echoReply, "10.0.0.1", 7.0, {}, {}, {}}},
      {0, 0, {HopReplyKind::echoReply, "10.0.0.1", 0.25, {}, {}, {}}},
      {11013, 3, {HopReplyKind::timeExceeded, "10.0.0.1", 3.0, {}, {}, {}}},
      {11003, 3, {HopReplyKind::unreachable, "10.0.0.1", 3.0, {}, {}, {}}},
      {11010, 0, HopReply::timeout()},
      {11011, 0, HopReply::failed("icmp status 11011")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(interpretWindowsEchoReply(router, c.status, c.rtt, 0.25), c.expected) << c.status;
  }
  // The first octet goes into the lowest byte: 1 + (2 << 8) + (3 << 16) + (4 << 24) is 0x04030201.
  EXPECT_EQ(windowsIcmpDestination({1, 2, 3, 4}), 0x04030201u);
  // The expected 4 is 250 + 10 = 260 wrapped to eight bits.
  EXPECT_EQ(windowsIcmpPayload(250)[10], 4);
}

TEST(DnsQuestion, FollowsTheMessageFormat) {
  const auto question = dnsQuestion(0xabcd, "example.com");
  // The id goes out high byte first, then the flags with recursion desired, a question count of 1
  // and three zero counts. Each label follows its length, 7 for example and 3 for com. A zero byte
  // ends the name before type A and class IN.
  const std::vector<std::uint8_t> expected{0xab, 0xcd, 1,   0,   0,   1,   0,   0,   0,   0,
                                           0,    0,    7,   'e', 'x', 'a', 'm', 'p', 'l', 'e',
                                           3,    'c',  'o', 'm', 0,   0,   1,   0,   1};
  EXPECT_EQ(question, expected);
  // An empty label would be written as a zero length, which ends a DNS name early, so no message
  // is built.
  EXPECT_TRUE(dnsQuestion(1, "bad..name").empty());
  // Questions and answers hold the id in the same first two bytes, so the question can stand in
  // for an answer here. A single byte is too short to hold an id.
  EXPECT_EQ(dnsAnswerId(question), 0xabcd);
  EXPECT_EQ(dnsAnswerId(std::vector<std::uint8_t>{1}), std::nullopt);
}

}  // namespace
}  // namespace lanternwick
