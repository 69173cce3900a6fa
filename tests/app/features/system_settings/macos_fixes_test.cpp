// The macOS fixes against a scripted macOS: the validators and command builders as exact
// strings, the refusals on other systems, detection for the AI doctor, and the DNS and
// connection reviews with their thresholds.
#include "app/features/system_settings/macos_fix_service.h"

#include "tests/support/run_task.h"
#include "tests/support/scripted_command_runner.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using test::ScriptedStep;

const char* kMacServiceOrder =
    "An asterisk (*) denotes that a network service is disabled.\n"
    "(1) Wi-Fi\n"
    "(Hardware Port: Wi-Fi, Device: en0)\n"
    "\n"
    "(2) USB LAN\n"
    "(Hardware Port: USB 10/100/1000 LAN, Device: en1)\n"
    "\n"
    "(*) Thunderbolt Bridge\n"
    "(Hardware Port: Thunderbolt Bridge, Device: bridge0)\n";

std::string macPing(int received, double average) {
  return "--- 1.1.1.1 ping statistics ---\n5 packets transmitted, " + std::to_string(received) +
         " packets received, 0.0% packet loss\nround-trip min/avg/max/stddev = 1.0/" +
         std::to_string(average) + "/40.0/1.0 ms\n";
}

template <typename Call>
std::string macFailureOf(Call call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no failure)";
}

TEST(MacosFixesTest, ValidatesValuesAndBuildsExactCommands) {
  for (const auto& [name, valid] :
       std::vector<std::pair<std::string, bool>>{{"Wi-Fi", true},
                                                 {"USB 10/100/1000 LAN (2)", true},
                                                 {std::string(63, 'a'), true},
                                                 {std::string(64, 'a'), false},
                                                 {" Wi-Fi", false},
                                                 {"-Wi-Fi", false},
                                                 {"Wi-Fi; rm", false},
                                                 {"", false}}) {
    EXPECT_EQ(isValidMacosServiceName(name), valid) << name;
  }
  for (const auto& [address, valid] :
       std::vector<std::pair<std::string, bool>>{{"1.1.1.1", true},
                                                 {"255.255.255.255", true},
                                                 {"256.1.1.1", false},
                                                 {"01.1.1.1", false},
                                                 {"1.1.1", false},
                                                 {"2606:4700:4700::1111", true},
                                                 {"dns.google", false},
                                                 {"::g", false}}) {
    EXPECT_EQ(isValidMacosResolver(address), valid) << address;
  }
  struct Case {
    std::string service, value;
    std::vector<std::string> arguments;  // empty: refused
  };
  for (const auto& c : std::vector<Case>{
           {"Wi-Fi", "1.1.1.1 1.0.0.1", {"-setdnsservers", "Wi-Fi", "1.1.1.1", "1.0.0.1"}},
           {"Wi-Fi", "  9.9.9.9  ", {"-setdnsservers", "Wi-Fi", "9.9.9.9"}},
           {"Wi-Fi", "MISSING", {"-setdnsservers", "Wi-Fi", "Empty"}},
           {"Wi-Fi", "dns.google", {}},
           {"Wi-Fi", "   ", {}},
           {"-Wi-Fi", "MISSING", {}}}) {
    SCOPED_TRACE(c.value);
    if (c.arguments.empty()) {
      EXPECT_EQ(macFailureOf([&] { macosDnsServersCommand(c.service, c.value); }),
                "Refusing to build a command for macos-dns-servers from an invalid value.");
      continue;
    }
    const MacosProcessSpec spec = macosDnsServersCommand(c.service, c.value);
    EXPECT_EQ(spec.executable, "/usr/sbin/networksetup");
    EXPECT_EQ(spec.arguments, c.arguments);
    EXPECT_TRUE(spec.privileged);
  }
  EXPECT_EQ(parseMacosDnsServers("There aren't any DNS Servers set on Wi-Fi.\n"), "MISSING");
  EXPECT_EQ(parseMacosDnsServers("1.1.1.1\nnot-an-address\n1.0.0.1\n"), "1.1.1.1 1.0.0.1");
  EXPECT_EQ(parseMacosServiceNames(kMacServiceOrder),
            (std::vector<std::string>{"Wi-Fi", "USB LAN", "Thunderbolt Bridge"}));
  EXPECT_EQ(parseMacosServiceNames("(1) *Old VPN \n"), std::vector<std::string>{"Old VPN"});
  EXPECT_EQ(parseMacosServiceDevices(kMacServiceOrder),
            (std::map<std::string, std::string>{
                {"bridge0", "Thunderbolt Bridge"}, {"en0", "Wi-Fi"}, {"en1", "USB LAN"}}));
  EXPECT_EQ(parseMacosPingAverage(macPing(3, 12.5)), std::nullopt);
  EXPECT_EQ(parseMacosPingAverage(macPing(4, 12.5)), 12.5);
  EXPECT_EQ(parseMacosPingAverage("ping: cannot resolve"), std::nullopt);

  // Keys: the connection fix has no service; a colon in a name is encoded, and both come back.
  EXPECT_EQ(macosFixKey(MacosFixKind::connection, "Automatic", ""),
            "mac-fix:connection:Automatic:");
  const std::string key = macosFixKey(MacosFixKind::dns, "Home: Office", "USB LAN");
  EXPECT_EQ(key, "mac-fix:dns:Home%3A%20Office:USB%20LAN");
  const auto parts = parseMacosFixKey(key);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->kind, MacosFixKind::dns);
  EXPECT_EQ(parts->location, "Home: Office");
  EXPECT_EQ(parts->service, "USB LAN");
  EXPECT_FALSE(parseMacosFixKey("mac-fix:wifi:a:b").has_value());
}

TEST(MacosFixesTest, ProposesTheFasterLinkOnlyFromFiveMillisecondsAndWhenItStandsBehind) {
  const std::vector<std::string> order{"Wi-Fi", "USB LAN", "Thunderbolt Bridge"};
  struct Case {
    const char* name;
    double wifi, usb;
    std::vector<std::string> order;
    std::optional<std::vector<std::string>> proposal;
  };
  for (const auto& c :
       std::vector<Case>{{"4.9 ms slower", 25.0, 20.1, order, std::nullopt},
                         {"5.0 ms slower", 25.0, 20.0, order,
                          std::vector<std::string>{"USB LAN", "Wi-Fi", "Thunderbolt Bridge"}},
                         {"best already first", 25.0, 10.0, {"USB LAN", "Wi-Fi"}, std::nullopt},
                         {"in use is the best", 10.0, 25.0, order, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    std::vector<MacosLinkSample> sorted{{"en0", c.wifi, "Wi-Fi"}, {"en1", c.usb, "USB LAN"}};
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.latencyMs < b.latencyMs; });
    EXPECT_EQ(macosConnectionProposal(c.order, sorted, "en0"), c.proposal);
  }
}

TEST(MacosFixesTest, RefusesEverythingOnOtherSystemsAndDetectsOnMacos) {
  test::ScriptedCommandRunner runner;
  MacosCommandService windows(runner, false);
  EXPECT_EQ(test::runTask(windows.resolveTarget(true)), std::nullopt);
  EXPECT_TRUE(test::runTask(windows.detectSettings()).empty());
  EXPECT_EQ(macFailureOf([&] { test::runTask(windows.apply("macos-flush-dns")); }),
            "macOS operations require macOS.");
  EXPECT_EQ(macFailureOf([&] { test::runTask(windows.capture("macos-dns-servers")); }),
            "macOS operations require macOS.");
  EXPECT_EQ(macFailureOf([&] { test::runTask(windows.apply("win-rss")); }),
            "Unknown macOS operation: win-rss");
  test::runTask(windows.restore("macos-dns-servers", "9.9.9.9"));
  EXPECT_TRUE(runner.calls.empty());

  MacosCommandService mac(runner, true);
  runner.then(ScriptedStep::answer(0, "   route to: default\n   interface: en0\n"));
  runner.then(ScriptedStep::answer(0, kMacServiceOrder));
  runner.then(ScriptedStep::answer(0, "There aren't any DNS Servers set on Wi-Fi.\n"));
  runner.then(ScriptedStep::answer(0, "3\n"));
  const auto settings = test::runTask(mac.detectSettings());
  EXPECT_EQ(settings, (std::map<std::string, std::string>{{"macos-delayed-ack", "3"},
                                                          {"macos-dns-servers", "MISSING"}}));
  ASSERT_EQ(runner.calls.size(), 4U);
  EXPECT_EQ(runner.calls[2].arguments, (std::vector<std::string>{"-getdnsservers", "Wi-Fi"}));
  EXPECT_EQ(runner.calls[2].timeout, std::chrono::milliseconds(10'000));
  EXPECT_EQ(
      buildMacosHostSettingsPayload(settings),
      Json::parse(
          R"([{"id":"macos-flush-dns","state":"available"},{"id":"macos-renew-dhcp","state":"available"},
                            {"id":"macos-dns-servers","state":"missing"}])"));
  EXPECT_EQ(buildMacosHostSettingsPayload({})[2]["state"], "unknown");
  // System writes are off in this release; a value that cannot go into a command never runs.
  EXPECT_EQ(macFailureOf([&] { test::runTask(mac.apply("macos-flush-dns")); }), kMacosBetaMessage);
  EXPECT_EQ(macFailureOf([&] { test::runTask(mac.restore("macos-dns-servers", "dns.google")); }),
            "Refusing to build a command for macos-dns-servers from an invalid value.");
  EXPECT_EQ(runner.calls.size(), 4U);
}

struct MacosReviewRig {
  test::ScriptedCommandRunner runner;
  MacosCommandService commands{runner, true};
  std::vector<std::optional<double>> lookups{30.0, 10.0, 20.0};
  MacosFixService fixes{runner, commands,
                        [this](std::string) -> QCoro::Task<std::optional<double>> {
                          const auto next = lookups.front();
                          lookups.erase(lookups.begin());
                          co_return next;
                        }};

  // The location, then the default route and the service order of the target.
  void startReview() {
    runner.then(ScriptedStep::answer(0, "Automatic\n"));
    runner.then(ScriptedStep::answer(0, "interface: en0\n"));
    runner.then(ScriptedStep::answer(0, kMacServiceOrder));
  }
  void snapshot() {
    runner.then(ScriptedStep::answer(0, "Automatic\n"));
    runner.then(ScriptedStep::answer(0, kMacServiceOrder));
  }
};

TEST(MacosFixesTest, ReviewsDnsAndTheConnectionThroughTheCommands) {
  struct DnsCase {
    const char* name;
    std::string servers;
    bool resolverAnswers;
    std::string current;
    std::optional<std::string> proposed;
  };
  for (const auto& c : std::vector<DnsCase>{
           {"already Cloudflare", "1.1.1.1\n1.0.0.1\n", true, "1.1.1.1 1.0.0.1", std::nullopt},
           {"automatic", "There aren't any DNS Servers set on Wi-Fi.\n", true, "MISSING",
            "1.1.1.1 1.0.0.1"},
           {"public resolver blocked", "192.168.1.1\n", false, "192.168.1.1", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    MacosReviewRig rig;
    rig.startReview();
    rig.snapshot();
    rig.runner.then(ScriptedStep::answer(0, c.servers));
    if (c.current != "1.1.1.1 1.0.0.1") {
      rig.runner.then(c.resolverAnswers ? ScriptedStep::answer(0, "93.184.215.14\n")
                                        : ScriptedStep::answer(9, ""));
    }
    const MacosFixReview review = test::runTask(rig.fixes.review(MacosFixKind::dns));
    EXPECT_EQ(review.location, "Automatic");
    EXPECT_EQ(review.service, "Wi-Fi");
    EXPECT_EQ(review.current, c.current);
    EXPECT_EQ(review.proposed, c.proposed);
    EXPECT_EQ(review.latencyMs, 20.0);  // the middle of three lookups
    EXPECT_EQ(review.key(), "mac-fix:dns:Automatic:Wi-Fi");
  }

  for (const auto& [usb, proposed] :
       std::vector<std::pair<double, bool>>{{20.1, false}, {20.0, true}}) {
    SCOPED_TRACE(usb);
    MacosReviewRig rig;
    rig.startReview();
    rig.snapshot();
    rig.runner.then(ScriptedStep::answer(0, kMacServiceOrder));
    rig.runner.then(ScriptedStep::answer(0, macPing(5, 25.0)));  // en0, in use
    rig.runner.then(ScriptedStep::answer(0, macPing(5, usb)));   // en1
    const MacosFixReview review = test::runTask(rig.fixes.review(MacosFixKind::connection));
    EXPECT_EQ(review.current, R"(["Wi-Fi","USB LAN","Thunderbolt Bridge"])");
    ASSERT_EQ(review.links.size(), 2U);
    EXPECT_EQ(review.links[0].service, "USB LAN");
    EXPECT_EQ(review.latencyMs, 25.0);
    EXPECT_EQ(review.proposed.has_value(), proposed);
    if (proposed) {
      EXPECT_EQ(*review.proposed, R"(["USB LAN","Wi-Fi","Thunderbolt Bridge"])");
    }
    EXPECT_EQ(review.key(), "mac-fix:connection:Automatic:");
    const auto& ping = rig.runner.calls.back();
    EXPECT_EQ(ping.executable, "/sbin/ping");
    EXPECT_EQ(ping.arguments, (std::vector<std::string>{"-n", "-q", "-c", "5", "-i", "0.25", "-t",
                                                        "4", "-b", "en1", "1.1.1.1"}));
  }
}

TEST(MacosFixesTest, SnapshotsRefuseAnotherLocationRepeatedNamesAndStaleWrites) {
  struct Case {
    const char* name;
    std::vector<ScriptedStep> script;
    std::string failure;
  };
  const std::string repeated = "(1) Wi-Fi\n(2) Wi-Fi\n";
  for (const auto& c : std::vector<Case>{
           {"location changed",
            {ScriptedStep::answer(0, "Office\n")},
            "Switch back to the original network location first."},
           {"repeated names",
            {ScriptedStep::answer(0, "Automatic\n"), ScriptedStep::answer(0, repeated)},
            "Network service order unavailable."},
           {"bad server line",
            {ScriptedStep::answer(0, "Automatic\n"), ScriptedStep::answer(0, kMacServiceOrder),
             ScriptedStep::answer(0, "1.1.1.1\nevil\n")},
            "Could not read the current DNS servers."},
           {"stale review",
            {ScriptedStep::answer(0, "Automatic\n"), ScriptedStep::answer(0, kMacServiceOrder),
             ScriptedStep::answer(0, "9.9.9.9\n")},
            "Network settings changed. Review them again."},
           {"writes are off",
            {ScriptedStep::answer(0, "Automatic\n"), ScriptedStep::answer(0, kMacServiceOrder),
             ScriptedStep::answer(0, "192.168.1.1\n")},
            kMacosBetaMessage},
           {"no location", {ScriptedStep::answer(0, "  \n")}, "Network location unavailable."},
           {"networksetup missing",
            {ScriptedStep::missingTool()},
            "Required command is unavailable: /usr/sbin/networksetup"}}) {
    SCOPED_TRACE(c.name);
    MacosReviewRig rig;
    for (const auto& step : c.script) rig.runner.then(step);
    EXPECT_EQ(macFailureOf([&] {
                test::runTask(rig.fixes.write(MacosFixKind::dns, "Automatic", "Wi-Fi",
                                              "192.168.1.1", "1.1.1.1 1.0.0.1"));
              }),
              c.failure);
  }
}

}  // namespace
}  // namespace lanternwick
