/*
 * Runs the diagnostics service against scripted command-line tools and checks the rows, values and
 * confidence score that come back. A test fills the runner's table with a handler per executable,
 * lets the service run to its end, then compares the returned record and reads the call counts and
 * time-outs the runner kept. The table has to be filled before the run starts, because a tool
 * without a handler behaves as one that is not installed. Most handlers answer with recorded
 * Windows output, so the parsing is tested along with the decisions made from it. The closing
 * tests take the score table, the hop-line counter and the JSON form on their own.
 */
#include "app/features/diagnostics/network_diagnostics_service.h"

#include "app/core/clock.h"
#include "app/l10n/app_localizations_lookup.h"
#include "support/fixture_file.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace lanternwick {
namespace {

std::string windowsFixture(const char* name) {
  return test::readFixture(std::string(WINDOWS_FIXTURES) + "/" + name);
}

// Answers by executable, so that the four checks may interleave in any order: each tool has a
// handler that sees the arguments.
class ToolRunner final : public DesktopCommandRunner {
 public:
  using Handler = std::function<DesktopCommandResult(const std::vector<std::string>&)>;
  // Erasing an entry, or leaving it out, is how a test takes a tool away from the machine.
  std::map<std::string, Handler> tools;
  // Raised before the table is searched, so an attempt to start a missing tool counts as well. The
  // tests rely on this to tell a single attempt from a repeated one.
  std::map<std::string, int> calls;
  // Holds the latest time-out per executable: a later call overwrites the earlier one.
  std::map<std::string, std::chrono::milliseconds> timeouts;

  using DesktopCommandRunner::run;
  QCoro::Task<DesktopCommandResult> run(std::string executable, std::vector<std::string> arguments,
                                        std::chrono::milliseconds timeout) override {
    ++calls[executable];
    timeouts[executable] = timeout;
    const auto it = tools.find(executable);
    // The body is a coroutine, so this exception is kept in the task and reaches the service where
    // it awaits the result.
    if (it == tools.end()) throw DesktopCommandUnavailable(executable);
    co_return it->second(arguments);
  }
};

DesktopCommandResult answer(int exitCode, std::string out) {
  return {exitCode, std::move(out), {}};
}

// A ping that lets payloads up to `largest` through, answered with the recorded German output.
ToolRunner::Handler pingPassingUpTo(int largest) {
  // The limit is captured by value, since the handler lives on in the runner's table after this
  // function has returned.
  return [largest](const std::vector<std::string>& args) {
    // The payload size is expected as the third argument. A shorter list or a word in that place
    // throws here instead of giving a wrong size.
    const int payload = std::stoi(args.at(2));
    if (payload <= largest) return answer(0, windowsFixture("ping_df_reply_de.txt"));
    return answer(1, windowsFixture("ping_df_fragment_de.txt"));
  };
}

// Members are built in the order they are declared, so the runner, clock and adapter must stay
// above the service that is constructed from them.
struct DiagnosticsRig {
  ToolRunner runner;
  ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
  WindowsNetworkPlatformAdapter adapter;
  NetworkDiagnosticsService service{adapter, runner, clock, [] {
                                      return lookupAppLocalizations(AppLocale{"en", "", ""});
                                    }};

  // The baseline in which each of the four checks succeeds. A test calls it first and then
  // replaces or erases one entry, so that a single check differs.
  void allToolsWorking() {
    runner.tools["nslookup"] = [](const auto&) {
      return answer(0, windowsFixture("nslookup_resolved_de.txt"));
    };
    runner.tools["tracert"] = [](const auto&) {
      return answer(0, windowsFixture("tracert_de.txt"));
    };
    // A payload of 1472 bytes plus 20 bytes of IPv4 header and 8 of ICMP header makes a packet of
    // 1500 bytes, the MTU expected in the full run.
    runner.tools["ping"] = pingPassingUpTo(1472);
    runner.tools["powershell"] = [](const auto&) {
      return answer(0, windowsFixture("default_route_de.json"));
    };
  }
  NetworkDiagnostics run() { return test::runTask(service.runAll()); }
};

TEST(NetworkDiagnosticsService, EveryCheckWithValuesGivesFullConfidenceAndFourRows) {
  DiagnosticsRig rig;
  rig.allToolsWorking();
  const auto d = rig.run();
  ASSERT_EQ(d.checks.size(), 4u);
  EXPECT_EQ(d.checks[0],
            (DiagnosticCheckResult{"dns", "DNS resolution", DiagnosticCheckStatus::completed,
                                   "4 of 4 resolver profiles responded."}));
  EXPECT_EQ(d.checks[1].message, "4 hops observed to 1.1.1.1.");
  EXPECT_EQ(d.checks[2].message, "Estimated path MTU: 1500 bytes.");
  EXPECT_EQ(d.checks[3],
            (DiagnosticCheckResult{"route", "Default route", DiagnosticCheckStatus::completed,
                                   "Gateway and active interface discovered."}));
  EXPECT_EQ(d.hopCount, 4);
  EXPECT_EQ(d.mtuBytes, 1500);
  EXPECT_EQ(d.defaultGateway, "192.168.178.1");
  EXPECT_EQ(d.activeInterface, "WLAN");
  EXPECT_TRUE(d.dnsResolutionMs.has_value());
  EXPECT_EQ(d.dnsResolverResults.at(0).resolverName, "System Default");
  EXPECT_EQ(d.dnsResolverResults.at(0).resolverAddress, "");
  EXPECT_EQ(d.dnsResolverResults.at(3).resolverName, "Quad9");
  // Seven values make up the full score: one for each of the four resolvers, and one each for the
  // hop count, the path MTU and the route.
  EXPECT_EQ(d.confidence,
            (DiagnosticConfidence{DiagnosticConfidenceLevel::high, 100,
                                  "Windows DNS, route, traceroute, and path-MTU checks.", 7}));
  // Twelve calls over four resolver profiles come to three lookups per profile.
  EXPECT_EQ(rig.runner.calls["nslookup"], 12);
  EXPECT_EQ(rig.runner.timeouts["tracert"], std::chrono::seconds(30));
  // The time-out is given to a single ping, not to the whole MTU search, which calls the tool
  // again for further sizes.
  EXPECT_EQ(rig.runner.timeouts["ping"], std::chrono::seconds(5));
  EXPECT_EQ(d.timestamp.instant, rig.clock.now());
}

TEST(NetworkDiagnosticsService, MissingNslookupIsUnavailableAndTriedOnlyOnce) {
  DiagnosticsRig rig;
  rig.allToolsWorking();
  rig.runner.tools.erase("nslookup");
  const auto d = rig.run();
  EXPECT_EQ(d.checks[0].status, DiagnosticCheckStatus::unavailable);
  EXPECT_EQ(d.checks[0].message, "Install nslookup to enable DNS checks.");
  // The first attempt shows that the tool is missing, and the other eleven lookups of a full run
  // are then skipped.
  EXPECT_EQ(rig.runner.calls["nslookup"], 1);
  // The resolver rows are still present without the tool, marked as unsuccessful. The size is
  // asserted first because the loop below would pass on an empty list.
  ASSERT_EQ(d.dnsResolverResults.size(), 4u);
  for (const auto& r : d.dnsResolverResults) EXPECT_FALSE(r.success);
  EXPECT_FALSE(d.dnsResolutionMs.has_value());
  // Hops, MTU and route still give their values while the four resolvers give none: 3 of 7 is
  // 42.86 percent, rounded to 43.
  EXPECT_EQ(d.confidence.sampleCount, 3);
  EXPECT_EQ(d.confidence.score, 43);
  EXPECT_EQ(d.confidence.level, DiagnosticConfidenceLevel::low);
}

TEST(NetworkDiagnosticsService, LookupsThatFailTheAnswerTestLeaveTheRowFailed) {
  DiagnosticsRig rig;
  rig.allToolsWorking();
  // The tool runs and exits with zero, yet the name was not resolved. The row must be failed and
  // not unavailable, so the exit code cannot decide the matter alone.
  rig.runner.tools["nslookup"] = [](const auto&) {
    return answer(0, windowsFixture("nslookup_nxdomain_de.txt"));
  };
  const auto d = rig.run();
  EXPECT_EQ(d.checks[0].status, DiagnosticCheckStatus::failed);
  EXPECT_EQ(d.checks[0].message, "No configured DNS resolver completed the test.");
}

// A trace whose every hop timed out still printed its hop lines: they count, as the routers
// that keep quiet are hops all the same.
TEST(NetworkDiagnosticsService, TraceWithEverySilentHopCountsItsHopLines) {
  // Running both languages makes sure that the count does not hang on the wording of the time-out
  // text.
  for (const char* name : {"tracert_all_timed_out_de.txt", "tracert_all_timed_out_en.txt"}) {
    DiagnosticsRig rig;
    rig.allToolsWorking();
    rig.runner.tools["tracert"] = [name](const auto&) { return answer(0, windowsFixture(name)); };
    const auto d = rig.run();
    EXPECT_EQ(d.checks[1].status, DiagnosticCheckStatus::completed) << name;
    EXPECT_EQ(d.checks[1].message, "15 hops observed to 1.1.1.1.");
    EXPECT_EQ(d.hopCount, 15);
  }
}

// Hop 3 is printed twice in the fixture (silent, then answered): a path of four hops.
TEST(NetworkDiagnosticsService, TraceCountsEachHopOnceWhenSomeRouterAnswered) {
  DiagnosticsRig rig;
  rig.allToolsWorking();
  rig.runner.tools["tracert"] = [](const auto&) {
    return answer(0, windowsFixture("tracert_en.txt"));
  };
  // The count is of distinct hop numbers, so the repeated line for hop 3 does not make it five.
  EXPECT_EQ(rig.run().hopCount, 4);
}

TEST(NetworkDiagnosticsService, MtuSearchFindsTheLargestPassingPayload) {
  struct Case {
    int largestPassing;
    std::optional<int> mtu;
    DiagnosticCheckStatus status;
  };
  // The expected MTU is the payload plus 28 header bytes: 1464 gives 1492 and 548 gives 576. In
  // the last case a ping with an empty payload would still pass, so the expected failure also
  // rests on the search trying larger sizes alone.
  for (const Case& c : {Case{1472, 1500, DiagnosticCheckStatus::completed},
                        Case{1464, 1492, DiagnosticCheckStatus::completed},
                        Case{548, 576, DiagnosticCheckStatus::completed},
                        Case{0, std::nullopt, DiagnosticCheckStatus::failed}}) {
    DiagnosticsRig rig;
    rig.allToolsWorking();
    rig.runner.tools["ping"] = pingPassingUpTo(c.largestPassing);
    const auto d = rig.run();
    EXPECT_EQ(d.mtuBytes, c.mtu) << c.largestPassing;
    EXPECT_EQ(d.checks[2].status, c.status);
  }
}

TEST(NetworkDiagnosticsService, UnreachableAnswerWithExitZeroIsNotAPassingSize) {
  DiagnosticsRig rig;
  rig.allToolsWorking();
  // The same text comes back for whatever size is asked. A search that looked at the exit code
  // alone would take each size as passing and report an MTU for a target that was not reached.
  rig.runner.tools["ping"] = [](const auto&) {
    return answer(0, windowsFixture("ping_df_unreachable_de.txt"));
  };
  const auto d = rig.run();
  EXPECT_EQ(d.checks[2].status, DiagnosticCheckStatus::failed);
  EXPECT_EQ(d.checks[2].message, "No non-fragmenting packet size was confirmed.");
}

TEST(NetworkDiagnosticsService, MissingToolsMakeEachCheckUnavailable) {
  DiagnosticsRig rig;  // no tool at all
  const auto d = rig.run();
  EXPECT_EQ(d.checks[1].message, "Install tracert to enable route tracing.");
  EXPECT_EQ(d.checks[2].message, "`ping` is unavailable for path-MTU discovery.");
  EXPECT_EQ(d.checks[3].message, "The platform route command is unavailable.");
  for (const auto& row : d.checks) EXPECT_EQ(row.status, DiagnosticCheckStatus::unavailable);
  // The search over sizes ends at the first missing-tool exception and does not go on to the next
  // size.
  EXPECT_EQ(rig.runner.calls["ping"], 1);
  EXPECT_EQ(d.confidence.score, 0);
}

TEST(NetworkDiagnosticsService, OnlyTheRouteFoundGivesScore14) {
  DiagnosticsRig rig;
  rig.runner.tools["powershell"] = [](const auto&) {
    return answer(0, windowsFixture("default_route.json"));
  };
  // This tool exists but fails, so its row is failed, while nslookup and ping have no handler and
  // are missing. The route is the one value left: 1 of 7 is 14.29 percent, rounded to 14. Gateway
  // and interface together count as that one value.
  rig.runner.tools["tracert"] = [](const auto&) { return answer(1, ""); };
  const auto d = rig.run();
  EXPECT_EQ(d.confidence.score, 14);
  EXPECT_EQ(d.confidence.level, DiagnosticConfidenceLevel::low);
  EXPECT_EQ(d.checks[1].status, DiagnosticCheckStatus::failed);
  EXPECT_EQ(d.activeInterface, "Wi-Fi");
}

TEST(NetworkDiagnosticsService, RouteOutputWithoutRouteIsFailed) {
  DiagnosticsRig rig;
  rig.allToolsWorking();
  rig.runner.tools["powershell"] = [](const auto&) { return answer(0, ""); };
  const auto d = rig.run();
  // PowerShell did run and exit with zero, which is why the row is failed and not unavailable.
  EXPECT_EQ(d.checks[3].status, DiagnosticCheckStatus::failed);
  EXPECT_EQ(d.checks[3].message, "The default route could not be parsed.");
}

TEST(NetworkDiagnosticsService, RowsFollowTheCatalogueLanguage) {
  DiagnosticsRig rig;
  // A second service that shares the rig's tools and clock but looks its texts up in another
  // catalogue. It is declared after the rig, so it is destroyed first.
  NetworkDiagnosticsService german{rig.adapter, rig.runner, rig.clock, [] {
                                     return lookupAppLocalizations(AppLocale{"de", "", ""});
                                   }};
  const auto d = test::runTask(german.runAll());
  const auto en = lookupAppLocalizations(AppLocale{"en", "", ""});
  // No tool has a handler here, yet the labels and resolver names are filled in. Testing for a
  // difference from English leaves the German wording free to change.
  EXPECT_NE(d.checks[0].label, en->diagCheckDns());
  EXPECT_NE(d.dnsResolverResults[0].resolverName, en->diagResolverSystemDefault());
}

TEST(DiagnosticConfidence, ScoreAndLevelFollowTheValuesObtained) {
  // Entry n is 100 * n / 7 rounded to the nearest whole number: 4 gives 57.14 and so 57, 6 gives
  // 85.71 and so 86.
  const int scores[] = {0, 14, 29, 43, 57, 71, 86, 100};
  // The level becomes medium at four values and high at six.
  const DiagnosticConfidenceLevel levels[] = {
      DiagnosticConfidenceLevel::low,    DiagnosticConfidenceLevel::low,
      DiagnosticConfidenceLevel::low,    DiagnosticConfidenceLevel::low,
      DiagnosticConfidenceLevel::medium, DiagnosticConfidenceLevel::medium,
      DiagnosticConfidenceLevel::high,   DiagnosticConfidenceLevel::high};
  for (int n = 0; n <= 7; ++n) {
    const auto c = diagnosticConfidenceFor(n, "Windows");
    EXPECT_EQ(c.score, scores[n]) << n;
    EXPECT_EQ(c.level, levels[n]) << n;
  }
}

// A hop number printed twice (a silent try, then an answer) is one hop; a router's report that
// the way on is unreachable is none.
TEST(TraceHopLines, CountsHopsAndTheAnsweredOnes) {
  struct Case {
    const char* fixture;
    int lines;
    int answered;
  };
  // The German trace has four hops of which three answered, and the full run above still reports
  // four: silent hops count towards the length of the path.
  for (const Case& c :
       {Case{"tracert_en.txt", 4, 4}, Case{"tracert_de.txt", 4, 3},
        Case{"tracert_all_timed_out_de.txt", 15, 0}, Case{"tracert_silent.txt", 2, 0},
        Case{"tracert_unreachable_en.txt", 2, 2}, Case{"tracert_unreachable_ru.txt", 1, 1}}) {
    const auto counted = countTraceHopLines(windowsFixture(c.fixture));
    EXPECT_EQ(counted.lines, c.lines) << c.fixture;
    EXPECT_EQ(counted.answered, c.answered) << c.fixture;
  }
}

TEST(NetworkDiagnosticsRecord, JsonRoundTripKeepsEveryField) {
  DiagnosticsRig rig;
  rig.allToolsWorking();
  const auto d = rig.run();
  const auto back = NetworkDiagnostics::fromJson(d.toJson());
  ASSERT_TRUE(back.has_value());
  // The two JSON forms are compared, so a field that is written but not read back shows up as a
  // difference.
  EXPECT_EQ(back->toJson(), d.toJson());
  EXPECT_EQ(d.toJson()["checks"][0]["status"], "completed");
  EXPECT_EQ(d.toJson()["confidence"]["level"], "high");
  // Input that is not a JSON object gives an empty result and no exception.
  EXPECT_FALSE(NetworkDiagnostics::fromJson(Json::array()).has_value());
}

}  // namespace
}  // namespace lanternwick
