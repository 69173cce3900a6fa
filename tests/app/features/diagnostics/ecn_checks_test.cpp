/*
 * Checks how ECN marks are followed along a network path and to a server, and how the findings are
 * worded. The analysis and report tests build hops by hand and pass them through `analyzeEcnPath`
 * into JSON, evidence lines, Markdown or telemetry. The runner tests drive `EcnPathCheck` with a
 * scripted probe and a fixed resolver, both of which record what they were asked. The server check
 * talks to a loopback HTTP server, so no test needs an outside network.
 */
#include "app/features/diagnostics/ecn_path_check.h"
#include "app/features/diagnostics/ecn_server_check.h"

#include "app/net/http_client.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace lanternwick {
namespace {

using Kind = EcnProbeReply::Kind;

// A fixed instant, but expressed in local time, so text made from it varies with the machine's
// time zone.
const DateTime kAt =
    DateTime::local(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));

// Builds one observation from raw TOS bytes. Bytes without an address get a made-up one, so
// `hop(3, {1})` is 100.64.0.3. With neither, the hop stands for a router that did not answer; an
// address without bytes is one that answered but quoted nothing usable.
EcnHopObservation hop(int ttl, std::vector<int> tos, std::optional<std::string> address = {}) {
  if (!address && !tos.empty()) address = "100.64.0." + std::to_string(ttl);
  return {ttl, std::move(address), std::move(tos)};
}

// The low two bits of a TOS byte are the ECN codepoint (0 Not-ECT, 1 ECT(1), 2 ECT(0), 3 CE) and
// the upper six are the DSCP.
TEST(EcnHopObservation, MostQuotedCodepointWinsAndTheFirstSeenBreaksTies) {
  EXPECT_EQ(hop(1, {0x01, 0x01, 0x02}).ecn(), EcnCodepoint::ect1);
  EXPECT_EQ(hop(1, {0x01, 0x01, 0x02}).dscp(), 0);
  // One vote each, so the order decides: 0x02 came first and ECT(0) wins.
  EXPECT_EQ(hop(1, {0x02, 0x01}).ecn(), EcnCodepoint::ect0);
  // 0xB8 | 0x01 is 185; shifted right by two it gives 46, and the mark in the low bits does not
  // leak into the DSCP.
  EXPECT_EQ(hop(1, {0xB8 | 0x01}).dscp(), 46);
  // No quoted byte means no codepoint at all, which must stay distinct from a quoted Not-ECT.
  EXPECT_FALSE(hop(1, {}).ecn().has_value());
  EXPECT_EQ(hop(3, {0x01}, "10.0.0.1").toJson().dump(),
            R"j({"ttl":3,"address":"10.0.0.1","ecn":"ECT(1)","dscp":0,"answers":1})j");
}

TEST(AnalyzeEcnPath, VerdictsAndTtls) {
  struct Case {
    const char* name;
    std::vector<EcnHopObservation> hops;
    EcnPathVerdict verdict;
    // In order: the last TTL where the mark was intact, the first TTL after it where it had
    // changed, and the TTL where CE was seen.
    std::optional<int> intact, changed, congestion;
  };
  // The change is looked for only beyond the last intact hop. In the third case hop 4 quotes 0 but
  // hop 5 quotes 1 again, so the last intact TTL is 5 and no change is reported. CE is what a
  // congested queue turns an ECT mark into, so hop 5 in the fourth case is recorded as congestion,
  // not as a rewrite.
  const std::vector<Case> cases{
      {"cleared after hop 3",
       {hop(1, {1}), hop(2, {1}), hop(3, {1}), hop(4, {0}), hop(5, {0})},
       EcnPathVerdict::cleared,
       3,
       4,
       std::nullopt},
      {"cleared at the first router",
       {hop(1, {0}), hop(2, {0})},
       EcnPathVerdict::cleared,
       std::nullopt,
       1,
       std::nullopt},
      {"a change before the last intact hop does not count",
       {hop(1, {1}), hop(2, {1}), hop(3, {1}), hop(4, {0}), hop(5, {1})},
       EcnPathVerdict::preserved,
       5,
       std::nullopt,
       std::nullopt},
      {"CE counts as intact",
       {hop(1, {1}), hop(5, {3}), hop(6, {1})},
       EcnPathVerdict::preserved,
       6,
       std::nullopt,
       5},
      {"rewritten to ECT(0)j",
       {hop(1, {1}), hop(2, {2})},
       EcnPathVerdict::rewritten,
       1,
       2,
       std::nullopt},
      {"nothing quoted",
       {hop(1, {}, "192.168.1.1"), hop(2, {})},
       EcnPathVerdict::inconclusive,
       std::nullopt,
       std::nullopt,
       std::nullopt},
  };
  // Expectations rather than assertions, so one failing case does not hide the rest; the name
  // tells which one failed.
  for (const auto& c : cases) {
    const auto r = analyzeEcnPath(c.hops, kAt, false, EcnCodepoint::ect1, "1.1.1.1", "test");
    EXPECT_EQ(r.verdict, c.verdict) << c.name;
    EXPECT_EQ(r.lastIntactTtl, c.intact) << c.name;
    EXPECT_EQ(r.firstChangedTtl, c.changed) << c.name;
    EXPECT_EQ(r.congestionMarkedTtl, c.congestion) << c.name;
  }
}

TEST(EcnPathResult, JsonKeepsKeyOrderAndNulls) {
  // The hops go in as 2, 1 and must come out sorted by TTL. Read in the given order, the intact
  // hop would seem to follow the changed one.
  const auto r = analyzeEcnPath({hop(2, {0}), hop(1, {1})}, kAt, true, EcnCodepoint::ect1,
                                "1.1.1.1", "icmp-dgram");
  // Compared as text because key order is part of the format. Unset values are written as null
  // rather than left out.
  EXPECT_EQ(r.toJson().dump(),
            R"j({"verdict":"cleared","sent":"ECT(1)","target":"1.1.1.1","backend":"icmp-dgram",)j"
            R"j("lastIntactTtl":1,"firstChangedTtl":2,"congestionMarkedTtl":null,)j"
            R"j("observedThroughTtl":2,"reachedTarget":true,"error":null,"hops":[)j"
            R"j({"ttl":1,"address":"100.64.0.1","ecn":"ECT(1)","dscp":0,"answers":1},)j"
            R"j({"ttl":2,"address":"100.64.0.2","ecn":"Not-ECT","dscp":0,"answers":1}]})j");
}

TEST(EcnEvidence, LinesNameThePlaceNeverTheAddress) {
  auto l4s = analyzeEcnPath(
      {hop(1, {1}, "192.168.1.1"), hop(2, {1}, "100.64.1.1"), hop(3, {0}, "203.0.113.9")}, kAt,
      false, EcnCodepoint::ect1, "1.1.1.1");
  auto classic =
      analyzeEcnPath({hop(1, {2}, "192.168.1.1")}, kAt, false, EcnCodepoint::ect0, "1.1.1.1");
  const auto lines = ecnAiEvidenceLines(l4s, classic);
  // Both passes are joined into a single line, so a second entry would be an error too.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "ECN mark check, hop by hop with ICMP probes (it shows where a mark stops arriving, "
            "not whether a low-latency queue exists): ECT(1), the L4S mark, arrived as sent "
            "through hop 2 (the provider's carrier NAT) and as Not-ECT at hop 3 (public) and "
            "after, so it is removed between those two; ECT(0), the classic ECN mark, arrived as "
            "sent at every router that answered, through hop 1 (inside the home network).");
  // The full comparison above implies this already; it is spelled out so that the rule survives a
  // change of wording.
  EXPECT_EQ(lines[0].find("203.0.113.9"), std::string::npos);
  // A result left at its defaults gives no evidence line, rather than one saying that nothing was
  // found.
  EcnPathResult inconclusive;
  EXPECT_TRUE(ecnAiEvidenceLines(inconclusive, std::nullopt).empty());
}

TEST(EcnEvidence, ServerLines) {
  // The second field says that a CE mark was delivered; it adds the closing sentence about a
  // congested queue.
  EcnServerResult server{EcnServerVerdict::stripped, true, "ipv6", kAt};
  EXPECT_EQ(ecnServerAiEvidenceLines(server).at(0),
            "ECN over IPv6: this device asked for ECN and the server agreed, but its packets "
            "arrived with the mark removed. Something between the device and the server clears "
            "it. A queue on the way down marked a packet as congested instead of dropping it.");
  // The CE flag is still true, but the congestion sentence is dropped when ECN was not requested.
  server = {EcnServerVerdict::notRequested, true, std::nullopt, kAt};
  EXPECT_EQ(ecnServerAiEvidenceLines(server).at(0).find("congested"), std::string::npos);
  EXPECT_TRUE(ecnServerAiEvidenceLines(std::nullopt).empty());
}

// Both `negotiated` and `ectSeen` must be present as real booleans. The string "yes", a missing
// key or an array in place of the object rejects the whole answer.
TEST(EcnServerResult, ParseNeedsBothBooleans) {
  EXPECT_FALSE(EcnServerResult::parse(Json{{"negotiated", "yes"}, {"ectSeen", true}}, kAt));
  EXPECT_FALSE(EcnServerResult::parse(Json{{"ectSeen", true}}, kAt));
  EXPECT_FALSE(EcnServerResult::parse(Json::array(), kAt));
  // An unknown family does not reject the answer: "ipx" is dropped and the verdict still stands.
  const auto stripped = EcnServerResult::parse(
      Json{{"negotiated", true}, {"ectSeen", false}, {"family", "ipx"}}, kAt);
  ASSERT_TRUE(stripped);
  EXPECT_EQ(stripped->verdict, EcnServerVerdict::stripped);
  EXPECT_FALSE(stripped->family);
  // `ceDelivered` arrives as a count, here 2, and is kept only as a yes or no.
  const auto working = EcnServerResult::parse(
      Json{{"negotiated", true}, {"ectSeen", true}, {"ceDelivered", 2}, {"family", "ipv4"}}, kAt);
  EXPECT_EQ(working->verdict, EcnServerVerdict::working);
  EXPECT_TRUE(working->ceDelivered);
  EXPECT_EQ(working->family, "ipv4");
  // `negotiated` is decisive: when it is false, a seen mark does not turn the verdict into
  // working.
  EXPECT_EQ(EcnServerResult::parse(Json{{"negotiated", false}, {"ectSeen", true}}, kAt)->verdict,
            EcnServerVerdict::notRequested);
}

// The table joins the passes by TTL. Hop 2 comes only from the first pass, without an answer, and
// hop 4 only from the second, so the cells of the other pass hold a dash.
TEST(EcnReport, MarkdownOfTwoPasses) {
  auto l4s = analyzeEcnPath(
      {hop(1, {1}, "192.168.1.1"), hop(2, {}, std::nullopt), hop(3, {0}, "203.0.113.9")}, kAt,
      false, EcnCodepoint::ect1, "1.1.1.1");
  auto classic = analyzeEcnPath({hop(1, {2}, "192.168.1.1"), hop(4, {3}, "198.51.100.1")}, kAt,
                                false, EcnCodepoint::ect0, "1.1.1.1");
  // An unsupported pass between two usable ones must leave neither a column nor a sentence behind.
  EcnPathResult unsupported;
  unsupported.verdict = EcnPathVerdict::unsupported;
  const auto md = ecnPathMarkdown({l4s, unsupported, classic});
  ASSERT_TRUE(md);
  const std::string expectedTail =
      "- ECT(1), the mark used by low-latency (L4S) traffic: received as sent through hop 1 "
      "(192.168.1.1); received as Not-ECT at hop 3 (203.0.113.9) and not as sent at any later "
      "router.\n"
      "- ECT(0), the classic ECN mark: received as sent at every router that answered, through "
      "hop 4 (198.51.100.1). A queue before hop 4 marked the probe CE (congestion "
      "experienced).\n"
      "\n"
      "| Hop | Router | Sent ECT(1), received | Sent ECT(0), received |\n"
      "|---:|---|---|---|\n"
      "| 1 | 192.168.1.1 | ECT(1) | ECT(0) |\n"
      "| 2 | no answer | \u2014 | \u2014 |\n"
      "| 3 | 203.0.113.9 | Not-ECT | \u2014 |\n"
      "| 4 | 198.51.100.1 | \u2014 | CE |\n"
      "\n"
      "This records where the mark stopped arriving for ICMP probes. It does not show how TCP "
      "or UDP traffic is treated, whether a low-latency queue is present, or what happens "
      "between the last router and the target.\n";
  // `rfind` from position 0 tests for a prefix. The text after "Checked " is left unpinned, since
  // the time depends on the local zone.
  EXPECT_EQ(md->rfind("## ECN marking\n\nChecked ", 0), 0u);
  EXPECT_NE(md->find(" towards 1.1.1.1. ICMP probes were sent"), std::string::npos);
  EXPECT_EQ(md->substr(md->size() - expectedTail.size()), expectedTail);
  // With no usable pass there is no report at all, not an empty table.
  EXPECT_FALSE(ecnPathMarkdown({unsupported}));
}

TEST(EcnReport, OneResultColumnHasThreeAlignmentCells) {
  // One pass gives the columns hop, router and a single result, so the alignment row needs exactly
  // three cells. With no target given, the introduction must leave out "towards" as well.
  const auto section =
      ecnReportSection({analyzeEcnPath({hop(1, {1})}, kAt, false, EcnCodepoint::ect1, {})});
  ASSERT_TRUE(section);
  EXPECT_NE(section->toMarkdown().find("\n|---:|---|---|\n"), std::string::npos);
  EXPECT_EQ(section->intro.find("towards"), std::string::npos);
}

// Routers on a scripted path: each TTL below the target's distance answers time-exceeded with
// a quoted TOS byte made by `quote` (or stays silent), the target answers with an echo.
class ScriptedMarkedProbe final : public EcnMarkedProbe {
 public:
  // With 4, TTLs 1 to 3 answer as routers and TTL 4 and above as the target.
  int targetTtl = 4;
  // By default the byte is quoted as it was sent, which models a path that leaves the mark alone.
  std::function<std::optional<int>(int ttl, std::uint8_t tos)> quote = [](int, std::uint8_t tos) {
    return std::optional<int>(tos);
  };
  std::set<int> silentTtls;
  bool failEverything = false;
  std::vector<std::pair<int, std::uint8_t>> sent;
  std::vector<std::string> targets;

  std::string backendName() const override { return "scripted"; }
  QCoro::Task<bool> available() override { co_return true; }
  QCoro::Task<EcnProbeReply> probe(std::string target, int ttl, std::uint8_t tos,
                                   std::chrono::milliseconds) override {
    // Recorded before any outcome is chosen, so failed and silent probes are counted too.
    sent.emplace_back(ttl, tos);
    targets.push_back(target);
    // The order sets the precedence: failure beats silence, and silence beats the target's echo,
    // so a TTL in `silentTtls` times out even at or past the target. The time limit is ignored and
    // a timeout is returned at once.
    if (failEverything) co_return EcnProbeReply{Kind::failed, std::nullopt, "socket refused", {}};
    if (silentTtls.count(ttl)) co_return EcnProbeReply{Kind::timeout, std::nullopt, {}, {}};
    if (ttl >= targetTtl) co_return EcnProbeReply{Kind::echoReply, target, {}, {}};
    co_return EcnProbeReply{
        Kind::timeExceeded, "100.64.0." + std::to_string(ttl), {}, quote(ttl, tos)};
  }
};

// `asked` is borrowed and must outlive the returned resolver. The captures live in the function
// object, not in the coroutine, so that object has to exist while the task runs; here the body
// finishes without suspending.
EcnNameResolver fixedResolver(std::vector<std::string> answer, std::vector<std::string>* asked) {
  return [answer, asked](std::string name) -> QCoro::Task<std::vector<std::string>> {
    asked->push_back(name);
    co_return answer;
  };
}

// Members are initialised in declaration order, so `check` has to come last: it is built from the
// probe, the clock and the list of asked names.
struct EcnRig {
  ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
  std::shared_ptr<ScriptedMarkedProbe> probe = std::make_shared<ScriptedMarkedProbe>();
  std::vector<std::string> asked;
  // The IPv6 address comes first on purpose: a check that simply took the first answer would pick
  // one that cannot be used for IPv4 probes.
  EcnPathCheck check{probe, clock, fixedResolver({"2606:4700::1111", "93.184.215.14"}, &asked)};
};

TEST(EcnPathCheck, RunsEct1ThenEct0ToTheResolvedTarget) {
  EcnRig rig;
  // Routers 1 and 2 quote the mark as sent and router 3 quotes 0, which gives last intact 2 and
  // first changed 3. TTL 4 is the target's echo and quotes nothing.
  rig.probe->quote = [](int ttl, std::uint8_t tos) {
    return std::optional<int>(ttl >= 3 ? 0 : tos);
  };
  const auto passes = test::runTask(rig.check.runBoth(" example.com "));
  // The surrounding spaces are trimmed, and the single entry shows that one lookup serves both
  // passes, so they go to the same address.
  EXPECT_EQ(rig.asked, std::vector<std::string>{"example.com"});
  EXPECT_EQ(passes.l4s.target, "93.184.215.14");
  EXPECT_EQ(passes.l4s.sent, EcnCodepoint::ect1);
  EXPECT_EQ(passes.l4s.verdict, EcnPathVerdict::cleared);
  EXPECT_EQ(passes.l4s.lastIntactTtl, 2);
  EXPECT_EQ(passes.l4s.firstChangedTtl, 3);
  EXPECT_TRUE(passes.l4s.reachedTarget);
  // The target's own echo adds no row.
  EXPECT_EQ(passes.l4s.hops.size(), 3u);
  ASSERT_TRUE(passes.classic);
  EXPECT_EQ(passes.classic->sent, EcnCodepoint::ect0);
  EXPECT_EQ(passes.classic->target, "93.184.215.14");
  // Three probes per TTL, ECT(1) = TOS 1 first, then ECT(0) = TOS 2.
  ASSERT_EQ(rig.probe->sent.size(), 24u);
  EXPECT_EQ(rig.probe->sent.front(), (std::pair<int, std::uint8_t>{1, 1}));
  // The second pass stops at TTL 4 as well, since the target answers there.
  EXPECT_EQ(rig.probe->sent.back(), (std::pair<int, std::uint8_t>{4, 2}));
}

TEST(EcnPathCheck, FourSilentTtlsEndThePassAndTrailingSilenceIsDropped) {
  EcnRig rig;
  // The target is put out of reach, so only silence can end the pass.
  rig.probe->targetTtl = 30;
  // Silence at 3, 4, 5 and 6 ends the pass, so TTL 7 is never probed. The set runs on to 8 so that
  // a larger limit would show up as a later last TTL.
  rig.probe->silentTtls = {3, 4, 5, 6, 7, 8};
  const auto r = test::runTask(rig.check.run("1.1.1.1", EcnCodepoint::ect1));
  EXPECT_EQ(r.hops.size(), 2u);
  EXPECT_EQ(r.verdict, EcnPathVerdict::preserved);
  EXPECT_EQ(rig.probe->sent.back().first, 6);
}

// When probes cannot even be sent at TTL 1, the probe's own error is passed on and the ECT(0) pass
// is skipped, as it would meet the same failure.
TEST(EcnPathCheck, FailingFirstTtlIsUnsupportedWithTheProbeError) {
  EcnRig rig;
  rig.probe->failEverything = true;
  const auto passes = test::runTask(rig.check.runBoth("1.1.1.1"));
  EXPECT_EQ(passes.l4s.verdict, EcnPathVerdict::unsupported);
  EXPECT_EQ(passes.l4s.error, "socket refused");
  EXPECT_FALSE(passes.classic);
}

TEST(EcnPathCheck, TargetsAreMadePublicAndValidatedBeforeAnyProbe) {
  EcnRig rig;
  EXPECT_EQ(EcnPathCheck::publicTargetFor("  "), "1.1.1.1");
  EXPECT_EQ(EcnPathCheck::publicTargetFor("192.168.0.10"), "1.1.1.1");
  EXPECT_EQ(EcnPathCheck::publicTargetFor("100.70.0.1"), "1.1.1.1");
  EXPECT_EQ(EcnPathCheck::publicTargetFor("9.9.9.9"), "9.9.9.9");
  // Text that is neither an address nor a host name ends with an error and no second pass. The two
  // empty records prove that it reached neither the resolver nor the probe.
  const auto refused = test::runTask(rig.check.runBoth("-w 1 evil; rm"));
  EXPECT_EQ(refused.l4s.verdict, EcnPathVerdict::inconclusive);
  EXPECT_TRUE(refused.l4s.error);
  EXPECT_FALSE(refused.classic);
  EXPECT_TRUE(rig.asked.empty());
  EXPECT_TRUE(rig.probe->sent.empty());
}

TEST(EcnPathCheck, NameWithoutIpv4AddressIsInconclusive) {
  ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1))};
  std::vector<std::string> asked;
  auto probe = std::make_shared<ScriptedMarkedProbe>();
  // Built without the rig because the resolver must offer IPv6 only. With no address to show, the
  // result keeps the name as its target.
  EcnPathCheck check{probe, clock, fixedResolver({"2606:4700::1111"}, &asked)};
  const auto r = test::runTask(check.runTo("example.com"));
  EXPECT_EQ(r.verdict, EcnPathVerdict::inconclusive);
  EXPECT_EQ(r.error, "no IPv4 address");
  EXPECT_EQ(r.target, "example.com");
}

TEST(EcnPathCheck, WithoutMarkedProbeEveryPassIsUnsupported) {
  ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1))};
  // A null probe is a valid state meaning that marked probes cannot be sent. The pass then names
  // no backend, because there is none to ask.
  EcnPathCheck check{nullptr, clock};
  EXPECT_FALSE(check.canMarkProbes());
  const auto passes = test::runTask(check.runBoth("1.1.1.1"));
  EXPECT_EQ(passes.l4s.verdict, EcnPathVerdict::unsupported);
  EXPECT_FALSE(passes.l4s.backend);
  EXPECT_FALSE(passes.classic);
}

// HTTPS is accepted for a remote host, plain HTTP only for loopback, and surrounding spaces are
// ignored. The `ftp` case shows that a loopback host alone is not enough.
TEST(EcnServerCheck, ConfiguredOnlyForHttpsOrLoopbackHttp) {
  EXPECT_FALSE(EcnServerCheck::configuredUrl(""));
  EXPECT_FALSE(EcnServerCheck::configuredUrl("http://ecn.example.com/check"));
  EXPECT_TRUE(EcnServerCheck::configuredUrl(" https://ecn.example.com/check "));
  EXPECT_TRUE(EcnServerCheck::configuredUrl("http://127.0.0.1:9/x"));
  EXPECT_TRUE(EcnServerCheck::configuredUrl("http://localhost/x"));
  EXPECT_FALSE(EcnServerCheck::configuredUrl("ftp://127.0.0.1/x"));
}

TEST(EcnServerCheck, AsksTheServerAndReadsItsAnswer) {
  test::LoopbackHttpServer server([](const test::RecordedRequest& request) {
    if (request.path() == "/ok") {
      return test::answer(200, R"j({"negotiated":true,"ectSeen":true,"family":"ipv4"})j");
    }
    if (request.path() == "/bad") return test::answer(200, "not json");
    // The body alone would parse as working, so this answer fails only if the check looks at the
    // status code too.
    return test::answer(503, R"j({"negotiated":true,"ectSeen":true})j");
  });
  ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1))};
  auto http = std::make_shared<HttpClient>();
  EcnServerCheck ok{http, clock, server.url(QStringLiteral("/ok")).toString().toStdString()};
  const auto result = test::runTask(ok.run());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->verdict, EcnServerVerdict::working);
  // ECN is negotiated in the TCP handshake, so a reused connection would report on an earlier one;
  // the header asks for it to be closed after the answer.
  EXPECT_EQ(server.requests().back().header("connection"), "close");
  for (const char* path : {"/bad", "/down"}) {
    EcnServerCheck check{http, clock,
                         server.url(QString::fromLatin1(path)).toString().toStdString()};
    EXPECT_FALSE(test::runTask(check.run())) << path;
  }
  EcnServerCheck unconfigured{http, clock, ""};
  // The request count is taken first, so that an empty result can be told from a request that was
  // sent and failed.
  const auto before = server.requests().size();
  EXPECT_FALSE(test::runTask(unconfigured.run()));
  EXPECT_EQ(server.requests().size(), before);
}

TEST(EcnTelemetry, PropertiesOfBothPasses) {
  // Hop 2 did not answer, so only one hop counts as observed. Without a classic pass its keys are
  // still present, as null, and neither the target nor a router address appears in the output.
  const auto l4s = analyzeEcnPath({hop(1, {1}), hop(2, {})}, kAt, false, EcnCodepoint::ect1,
                                  "1.1.1.1", "scripted");
  EXPECT_EQ(ecnPathTelemetry(l4s, std::nullopt).dump(),
            R"j({"verdict":"preserved","sent":"ECT(1)","hops_observed":1,"last_intact_ttl":1,)j"
            R"j("first_changed_ttl":null,"backend":"scripted","classic_verdict":null,)j"
            R"j("classic_last_intact_ttl":null})j");
}

}  // namespace
}  // namespace lanternwick
