// The diagnostics on Linux: this system's commands and their output, the program's own DNS
// question to a chosen resolver (a loopback one here), the route walked with the program's own
// probe, and a whole run over the real tools against loopback.
#include "app/core/clock.h"
#include "app/features/diagnostics/dns_lookup.h"
#include "app/features/diagnostics/dns_question.h"
#include "app/features/diagnostics/linux_network_platform_adapter.h"
#include "app/features/diagnostics/network_diagnostics_service.h"
#include "app/l10n/app_localizations_lookup.h"
#include "app/platform/command_target.h"
#include "app/platform/process_desktop_command_runner.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"
#include "support/temp_dir.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

namespace lanternwick {
namespace {

TEST(LinuxPlatformAdapter, BuildsThisSystemsCommands) {
  const LinuxNetworkPlatformAdapter adapter;
  EXPECT_EQ(adapter.pingNoFragment("1.1.1.1", 1472),
            (DesktopCommandSpec{
                "ping", {"-n", "-M", "do", "-s", "1472", "-c", "1", "-W", "2", "1.1.1.1"}}));
  const auto traces = adapter.tracerouteCommands("1.1.1.1");
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0].executable, "traceroute");
  EXPECT_EQ(traces[1], (DesktopCommandSpec{"tracepath", {"-n", "-m", "15", "1.1.1.1"}}));
  EXPECT_THROW(adapter.tracerouteCommands("-f"), CommandTargetRejected);
  EXPECT_THROW(adapter.pingNoFragment("1.1.1.1;reboot", 600), CommandTargetRejected);

  // The system's own resolver asked by the program as the chosen ones are, where the system
  // names one; through getaddrinfo where it names none. A chosen resolver asked by the program.
  test::TempDir dir;
  const auto conf = dir.file("resolv.conf");
  std::ofstream(conf) << "# generated\nsearch lan\nnameserver fe80::1\nnameserver 192.0.2.53\n";
  LinuxNetworkPlatformAdapter::Settings named;
  named.resolvConf = conf;
  const auto asked = LinuxNetworkPlatformAdapter(named).dnsQueryCommands("discord.com", "");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].command.executable.empty());
  EXPECT_TRUE(asked[0].lookup);
  EXPECT_EQ(systemNameserver(conf), "192.0.2.53");
  LinuxNetworkPlatformAdapter::Settings unnamed;
  unnamed.resolvConf = dir.file("missing.conf");
  const auto system = LinuxNetworkPlatformAdapter(unnamed).dnsQueryCommands("discord.com", "");
  ASSERT_EQ(system.size(), 1u);
  EXPECT_EQ(system[0].command, (DesktopCommandSpec{"getent", {"ahostsv4", "discord.com"}}));
  EXPECT_FALSE(system[0].lookup);
  const auto chosen = adapter.dnsQueryCommands("discord.com", "9.9.9.9");
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_TRUE(chosen[0].command.executable.empty());
  EXPECT_TRUE(chosen[0].lookup);
  EXPECT_THROW(adapter.dnsQueryCommands("discord.com", "-x"), CommandTargetRejected);
}

TEST(LinuxPlatformAdapter, ReadsEchoRepliesAndLookups) {
  const LinuxNetworkPlatformAdapter adapter;
  struct Case {
    const char* output;
    bool replied;
  };
  const Case pings[] = {
      {"PING 1.1.1.1 (1.1.1.1) 1472(1500) bytes of data.\n"
       "1480 bytes from 1.1.1.1: icmp_seq=1 ttl=57 time=11.8 ms\n",
       true},
      {"PING 1.1.1.1 (1.1.1.1) 1472(1500) bytes of data.\n"
       "From 192.168.1.1 icmp_seq=1 Frag needed and DF set (mtu = 1492)\n",
       false},
      {"PING 1.1.1.1 (1.1.1.1) 1473(1501) bytes of data.\n"
       "ping: local error: message too long, mtu=1500\n",
       false},
      {"", false},
  };
  for (const auto& c : pings) EXPECT_EQ(adapter.echoReplied(c.output), c.replied) << c.output;
  // The Windows reader does not take Linux's reply lines for a size that passed, nor the other
  // way round.
  EXPECT_FALSE(NetworkPlatformAdapters::windows().echoReplied(pings[1].output));

  EXPECT_TRUE(getentResolved("162.159.128.233 STREAM discord.com\n162.159.128.233 DGRAM\n"));
  EXPECT_FALSE(getentResolved(""));
  EXPECT_FALSE(getentResolved("discord.com\n"));
}

TEST(DnsAnswer, ResolvedOnlyForAResponseWithRecordsAndNoError) {
  std::vector<std::uint8_t> answer = dnsQuestion(0x1234, "discord.com");
  answer[2] |= 0x80;  // a response
  answer[7] = 1;      // one answer record
  EXPECT_TRUE(dnsAnswerResolved(answer, 0x1234));
  EXPECT_FALSE(dnsAnswerResolved(answer, 0x1235));
  auto noRecords = answer;
  noRecords[7] = 0;
  EXPECT_FALSE(dnsAnswerResolved(noRecords, 0x1234));
  auto nameError = answer;
  nameError[3] |= 0x03;
  EXPECT_FALSE(dnsAnswerResolved(nameError, 0x1234));
  EXPECT_FALSE(dnsAnswerResolved(dnsQuestion(0x1234, "discord.com"), 0x1234));  // the question
  EXPECT_FALSE(dnsAnswerResolved(std::span<const std::uint8_t>(answer.data(), 11), 0x1234));
}

// A resolver on loopback that answers every question with one record, or with "no such name".
class AnsweringResolver {
 public:
  explicit AnsweringResolver(bool knowsNames) {
    EXPECT_TRUE(socket_.bind(QHostAddress::LocalHost, 0));
    QObject::connect(&socket_, &QUdpSocket::readyRead, &socket_, [this, knowsNames] {
      while (socket_.hasPendingDatagrams()) {
        const QNetworkDatagram question = socket_.receiveDatagram();
        QByteArray reply = question.data();
        if (reply.size() < 12) continue;
        ++questions;
        reply[2] = static_cast<char>(reply[2] | 0x80);
        if (knowsNames) {
          reply[7] = 1;
        } else {
          reply[3] = static_cast<char>(reply[3] | 0x03);
        }
        socket_.writeDatagram(reply, question.senderAddress(), question.senderPort());
      }
    });
  }
  std::uint16_t port() const { return socket_.localPort(); }
  int questions = 0;

 private:
  QUdpSocket socket_;
};

TEST(ResolveThroughServer, AsksTheChosenResolverAndReadsItsAnswer) {
  AnsweringResolver knowing(true);
  AnsweringResolver refusing(false);
  const std::chrono::seconds limit(5);
  EXPECT_TRUE(
      test::runTask(resolveThroughServer("127.0.0.1", "discord.com", limit, knowing.port())));
  EXPECT_EQ(knowing.questions, 1);
  EXPECT_FALSE(
      test::runTask(resolveThroughServer("127.0.0.1", "discord.com", limit, refusing.port())));
  EXPECT_FALSE(test::runTask(resolveThroughServer("not-an-address", "discord.com", limit, 53)));
  EXPECT_FALSE(
      test::runTask(resolveThroughServer("127.0.0.1", "bad..name", limit, knowing.port())));
  EXPECT_EQ(knowing.questions, 1);
}

TEST(ResolveThroughServer, NobodyListeningIsNoAnswer) {
  // Port 9 (discard) has no listener on loopback here.
  EXPECT_FALSE(
      test::runTask(resolveThroughServer("127.0.0.1", "discord.com", std::chrono::seconds(2), 9)));
}

// A hop probe that answers from a script, one reply per TTL asked.
class ScriptedRouteWalk final : public NativeHopProbe {
 public:
  bool canSend = true;
  std::deque<HopReply> replies;
  std::vector<int> ttls;
  std::string backendName() const override { return "scripted"; }
  QCoro::Task<bool> available() override { co_return canSend; }
  QCoro::Task<HopReply> probe(std::string, std::chrono::milliseconds, int ttl) override {
    ttls.push_back(ttl);
    if (replies.empty()) co_return HopReply::timeout();
    HopReply reply = replies.front();
    replies.pop_front();
    co_return reply;
  }
};

HopReply walkHopFrom(HopReplyKind kind, const char* address) {
  HopReply reply;
  reply.kind = kind;
  reply.address = address;
  reply.rttMs = 3.0;
  return reply;
}

struct LinuxWalkRig {
  test::ScriptedCommandRunner runner;
  ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
  LinuxNetworkPlatformAdapter adapter{LinuxNetworkPlatformAdapter::Settings{"127.0.0.1", 9}};
  std::shared_ptr<ScriptedRouteWalk> walk = std::make_shared<ScriptedRouteWalk>();
  NetworkDiagnosticsService service{adapter, runner, clock,
                                    [] {
                                      return lookupAppLocalizations(AppLocale{"en", "", ""});
                                    },
                                    walk};
  DiagnosticCheckResult traceRow() {
    const auto d = test::runTask(service.runAll(), std::chrono::seconds(60));
    return d.checks.at(1);
  }
};

TEST(LinuxRouteWalk, CountsHopsUpToTheTargetWithoutATraceTool) {
  LinuxWalkRig rig;
  rig.walk->replies = {walkHopFrom(HopReplyKind::timeExceeded, "192.168.1.1"), HopReply::timeout(),
                       walkHopFrom(HopReplyKind::echoReply, "1.1.1.1")};
  const auto row = rig.traceRow();
  EXPECT_EQ(row.status, DiagnosticCheckStatus::completed);
  EXPECT_EQ(row.message, "3 hops observed to 1.1.1.1.");
  EXPECT_EQ(rig.walk->ttls, (std::vector<int>{1, 2, 3}));
  for (const auto& call : rig.runner.calls) {
    EXPECT_NE(call.executable, "traceroute");
    EXPECT_NE(call.executable, "tracepath");
  }
}

TEST(LinuxRouteWalk, AProbeThatCannotSendLeavesTheTraceToTheTools) {
  LinuxWalkRig rig;
  rig.walk->canSend = false;
  const auto row = rig.traceRow();
  // Neither tool exists on the script: the row says which Linux tools would trace.
  EXPECT_EQ(row.status, DiagnosticCheckStatus::unavailable);
  EXPECT_EQ(row.message, "Install traceroute or tracepath to enable route tracing.");
  EXPECT_TRUE(rig.walk->ttls.empty());
}

TEST(LinuxRouteWalk, AWalkOnWhichNothingAnsweredIsAFailedTraceNotAMissingTool) {
  LinuxWalkRig rig;  // every probe times out
  const auto row = rig.traceRow();
  EXPECT_EQ(row.status, DiagnosticCheckStatus::failed);
  EXPECT_EQ(rig.walk->ttls.size(),
            static_cast<std::size_t>(NetworkDiagnosticsService::kTraceMaxHops));
}

// A router that answers "network unreachable" (a home router whose line is cut) ends the walk
// short of 1.1.1.1: there is no route, and no hop is counted for it. Only the target's own
// word counts as arriving.
TEST(LinuxRouteWalk, ARouterWithNoRouteOnIsNoHopToTheTarget) {
  struct Case {
    const char* name;
    std::deque<HopReply> replies;
    DiagnosticCheckStatus status;
    const char* message;
    std::optional<int> hops;
  };
  const std::vector<Case> cases{
      {"the home router has no route on",
       {walkHopFrom(HopReplyKind::unreachable, "192.168.77.1")},
       DiagnosticCheckStatus::failed,
       "The route trace did not return usable hops.",
       std::nullopt},
      {"the provider's router has no route on",
       {walkHopFrom(HopReplyKind::timeExceeded, "192.168.77.1"), HopReply::timeout(),
        walkHopFrom(HopReplyKind::unreachable, "100.64.0.1")},
       DiagnosticCheckStatus::failed,
       "The route trace did not return usable hops.",
       std::nullopt},
      {"the target itself says unreachable",
       {walkHopFrom(HopReplyKind::timeExceeded, "192.168.77.1"),
        walkHopFrom(HopReplyKind::unreachable, "1.1.1.1")},
       DiagnosticCheckStatus::completed,
       "2 hops observed to 1.1.1.1.",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinuxWalkRig rig;
    rig.walk->replies = c.replies;
    const auto d = test::runTask(rig.service.runAll(), std::chrono::seconds(60));
    const auto& row = d.checks.at(1);
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.message, c.message);
    EXPECT_EQ(d.hopCount, c.hops);
    EXPECT_EQ(rig.walk->ttls.size(), c.replies.size()) << "the walk ends where the route does";
    // A trace tool would walk into the same dead end: none is asked.
    for (const auto& call : rig.runner.calls) {
      EXPECT_NE(call.executable, "traceroute");
      EXPECT_NE(call.executable, "tracepath");
    }
  }
}

// The Linux adapter with every target moved to loopback: the real tools run, nothing leaves the
// machine.
class LoopbackTargetsAdapter final : public NetworkPlatformAdapter {
 public:
  // The system's resolver is looked up through getaddrinfo: the file names none.
  explicit LoopbackTargetsAdapter(std::uint16_t resolverPort)
      : linux_(LinuxNetworkPlatformAdapter::Settings{"127.0.0.1", resolverPort,
                                                     "/nonexistent/resolv.conf"}) {}
  std::string platformName() const override { return linux_.platformName(); }
  std::vector<DesktopCommandSpec> defaultRouteCommands() const override {
    return linux_.defaultRouteCommands();
  }
  std::optional<RouteDetails> parseDefaultRoute(const std::string& output) const override {
    return linux_.parseDefaultRoute(output);
  }
  std::vector<DesktopCommandSpec> tracerouteCommands(const std::string&) const override {
    return linux_.tracerouteCommands("127.0.0.1");
  }
  DesktopCommandSpec pingNoFragment(const std::string&, int payloadSize) const override {
    return linux_.pingNoFragment("127.0.0.1", payloadSize);
  }
  bool echoReplied(const std::string& output) const override { return linux_.echoReplied(output); }
  PingRttSpec pingRttCommand(const std::string&, int count) const override {
    return linux_.pingRttCommand("127.0.0.1", count);
  }
  std::vector<DnsQuerySpec> dnsQueryCommands(const std::string&,
                                             const std::string& server) const override {
    return linux_.dnsQueryCommands("localhost", server);
  }

 private:
  LinuxNetworkPlatformAdapter linux_;
};

TEST(LinuxDiagnostics, RealToolsAgainstLoopbackGiveNoWindowsFinding) {
  AnsweringResolver resolver(true);
  LoopbackTargetsAdapter adapter(resolver.port());
  ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
  NetworkDiagnosticsService service(adapter, ProcessDesktopCommandRunner::shared(), clock, [] {
    return lookupAppLocalizations(AppLocale{"en", "", ""});
  });
  const auto d = test::runTask(service.runAll(), std::chrono::seconds(120));
  ASSERT_EQ(d.checks.size(), 4u);
  for (const auto& row : d.checks) {
    for (const char* word : {"Windows", "nslookup", "tracert", "powershell"}) {
      EXPECT_EQ(row.message.find(word), std::string::npos) << row.id << ": " << row.message;
    }
  }
  EXPECT_EQ(d.confidence.reason, "Linux DNS, route, traceroute, and path-MTU checks.");
  // getent resolves localhost through getaddrinfo; the three chosen resolvers are the loopback
  // one.
  EXPECT_EQ(d.checks[0].status, DiagnosticCheckStatus::completed) << d.checks[0].message;
  EXPECT_EQ(d.checks[0].message, "4 of 4 resolver profiles responded.");
  EXPECT_EQ(resolver.questions, 9);
  // Loopback passes every size without fragmenting: 1472 bytes of payload, an MTU of 1500. A
  // machine without ping says so instead.
  if (d.checks[2].status == DiagnosticCheckStatus::unavailable) {
    EXPECT_EQ(d.checks[2].message, "`ping` is unavailable for path-MTU discovery.");
  } else {
    EXPECT_EQ(d.checks[2].status, DiagnosticCheckStatus::completed) << d.checks[2].message;
    EXPECT_EQ(d.mtuBytes, 1500);
  }
  // A trace tool either traced loopback or is named as missing; the walk is not given here.
  if (d.checks[1].status == DiagnosticCheckStatus::unavailable) {
    EXPECT_EQ(d.checks[1].message, "Install traceroute or tracepath to enable route tracing.");
  }
  // The route row reads iproute2's table: a found route, or none when this machine has none.
  EXPECT_NE(d.checks[3].message, "The platform route command is unavailable.");
}

}  // namespace
}  // namespace lanternwick
