/*
 * Checks how the program decides which of several network links should carry its traffic.
 * PowerShell output is parsed into links, the link in use and its rivals are picked by metric,
 * timed connection attempts become measurements, and these are weighed in pairs to reach a
 * verdict. Most tests feed tables of named cases to functions that need nothing but their
 * arguments; the service tests put fakes in place of the command runner and the connection
 * attempt. Only the last test opens real sockets, and those stay on this computer.
 */
#include "app/features/traffic_control/connection_priority.h"
#include "support/run_task.h"

#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// The name and address follow from the index, so index 4 is 10.0.0.4. The fake connection attempt
// further down relies on this to tell links apart by their source address.
NetworkLink link(std::int64_t index, std::int64_t metric, std::int64_t routeMetric = 0,
                 bool hardware = true, bool wifi = false) {
  NetworkLink l;
  l.index = index;
  l.name = "link" + std::to_string(index);
  l.address = "10.0.0." + std::to_string(index);
  l.metric = metric;
  l.routeMetric = routeMetric;
  l.hardware = hardware;
  l.wifi = wifi;
  return l;
}

// The metrics are chosen so that Ethernet (25) is preferred to Wi-Fi (35), and the virtual link
// (5) to both, whenever they appear together.
const NetworkLink kEthernet = link(4, 25);
const NetworkLink kWifi = link(7, 35, 0, true, true);
const NetworkLink kVirtual = link(9, 5, 0, false);

std::vector<std::int64_t> indexes(const std::vector<NetworkLink>& links) {
  std::vector<std::int64_t> out;
  for (const auto& l : links) out.push_back(l.index);
  return out;
}

// `failed` failures followed by successes of `ms` each, `total` samples in all.
LinkMeasurement measured(const NetworkLink& l, int total, int failed, double ms) {
  LinkMeasurement m{l, {}};
  for (int i = 0; i < total; ++i) {
    m.samples.push_back(i < failed ? std::nullopt : std::optional<double>(ms));
  }
  return m;
}

TEST(ConnectionPriority, ParseLinksReadsThePowerShellAnswer) {
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::int64_t> indexes;
  };
  // Output that is no usable JSON gives an empty list, not an error. PowerShell writes a list of
  // one element as a bare object, so that form has to be accepted too. Bad entries are dropped one
  // by one: of the seven in the last case only index 8 has an integer index, a non-empty address
  // and an integer metric.
  const std::vector<Case> cases = {
      {"empty output", "", {}},
      {"blank output", " \r\n\t ", {}},
      {"not JSON", "Get-NetRoute : not recognised", {}},
      {"a number", "42", {}},
      {"one object, not a list", R"({"index":4,"address":"10.0.0.4","metric":25})", {4}},
      {"a list",
       R"([{"index":4,"address":"a","metric":25},{"index":7,"address":"b","metric":35}])",
       {4, 7}},
      {"the first of a repeated index wins",
       R"([{"index":4,"address":"first","metric":25},{"index":4,"address":"second","metric":5}])",
       {4}},
      {"empty address, text metric, text index and no address are skipped",
       R"([{"index":1,"address":"","metric":25},{"index":2,"address":"x","metric":"25"},)"
       R"({"index":"3","address":"x","metric":25},{"index":5,"metric":25},)"
       R"({"index":6,"address":"x","metric":1.5},7,{"index":8,"address":"x","metric":30}])",
       {8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(indexes(parseLinks(c.output)), c.indexes);
  }

  // The index alone cannot show which of the two entries was kept, so the address is checked as
  // well.
  const auto repeated = parseLinks(
      R"([{"index":4,"address":"first","metric":25},{"index":4,"address":"second","metric":5}])");
  ASSERT_EQ(repeated.size(), 1u);
  EXPECT_EQ(repeated[0].address, "first");
}

TEST(ConnectionPriority, ParseLinksFillsEveryFieldWithItsDefault) {
  // The keys "automatic" and "mbps" must make no difference: the first link has to equal one built
  // without them.
  const auto full = parseLinks(
      R"([{"index":4,"name":"Ethernet","wifi":true,"hardware":false,"address":"192.0.2.4",)"
      R"("metric":25,"routeMetric":10,"automatic":true,"mbps":1000},)"
      R"({"index":7,"address":"192.0.2.7","metric":35,"wifi":"yes","routeMetric":"10","hardware":null}])");
  ASSERT_EQ(full.size(), 2u);
  // Whole links are compared, so a field that should have kept its default but was filled by the
  // parser fails the test too.
  NetworkLink first;
  first.index = 4;
  first.name = "Ethernet";
  first.wifi = true;
  first.address = "192.0.2.4";
  first.metric = 25;
  first.routeMetric = 10;
  first.hardware = false;
  EXPECT_EQ(full[0], first);
  // Absent name is "", only the boolean true is Wi-Fi, a text route metric is 0, and only the
  // boolean false makes a link virtual.
  NetworkLink second;
  second.index = 7;
  second.address = "192.0.2.7";
  second.metric = 35;
  EXPECT_EQ(full[1], second);
}

TEST(ConnectionPriority, TheLinkInUseAndTheComparableLinks) {
  struct Case {
    const char* name;
    std::vector<NetworkLink> links;
    std::optional<std::int64_t> inUse;
    std::vector<std::int64_t> comparable;
  };
  // The link in use has the lowest sum of metric and route metric: 25 + 20 = 45 loses to Wi-Fi's
  // 35, and 30 + 5 ties with 35 + 0, where the earlier one wins. If that link is virtual, none
  // counts as in use. The comparable links are the hardware links in their given order, but only
  // if the link in use is one of them and there are at least two.
  const std::vector<Case> cases = {
      {"no links", {}, std::nullopt, {}},
      {"Ethernet 25 and Wi-Fi 35", {kWifi, kEthernet}, 4, {7, 4}},
      {"the route metric counts too", {link(4, 25, 20), kWifi}, 7, {4, 7}},
      {"a tie goes to the earlier link", {link(3, 30, 5), link(2, 35, 0)}, 3, {3, 2}},
      {"the lowest is virtual", {kEthernet, kWifi, kVirtual}, std::nullopt, {}},
      {"only one hardware link", {kEthernet, link(9, 50, 0, false)}, 4, {}},
      {"a virtual link that is not in use is left out",
       {kEthernet, link(9, 50, 0, false), kWifi},
       4,
       {4, 7}},
      {"one link alone", {kEthernet}, 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto inUse = linkInUse(c.links);
    // An absent link becomes nullopt, so "none in use" can stand in the table like any index.
    EXPECT_EQ(inUse ? std::optional<std::int64_t>(inUse->index) : std::nullopt, c.inUse);
    EXPECT_EQ(indexes(comparableLinks(c.links)), c.comparable);
  }
}

TEST(ConnectionPriority, MedianSteadyAndFailedShare) {
  struct Case {
    const char* name;
    std::vector<std::optional<double>> samples;
    std::optional<double> median;
    std::optional<double> steady;
    int failed;
    double failedShare;
  };
  std::vector<std::optional<double>> sixteen;
  // Filled from 16 down to 1, so a steady value read without sorting would be 2 instead of 15.
  for (int i = 16; i >= 1; --i) sixteen.push_back(i);
  // Successes are sorted first. The median is the upper middle: 10, 11, 12, 30 gives the element
  // at index 4 / 2 = 2, which is 12. The steady value is at index round((n - 1) × 0.9): for
  // sixteen successes round(13.5) = 14, the 15th smallest. Failures count only towards the failed
  // share, and a link without samples has a share of 1, as if every attempt had failed.
  const std::vector<Case> cases = {
      {"10, 12, 11, 30", {10, 12, 11, 30}, 12, 30, 0, 0},
      {"sixteen successes: the 15th smallest", sixteen, 9, 15, 0, 0},
      // round(5 × 0.9) = round(4.5) = 5, halves away from zero.
      {"six successes: a half rounds up", {6, 5, 4, 3, 2, 1}, 4, 6, 0, 0},
      {"failures are left out", {std::nullopt, 40, std::nullopt, 20}, 40, 40, 2, 0.5},
      {"all failed", {std::nullopt, std::nullopt}, std::nullopt, std::nullopt, 2, 1},
      {"no samples", {}, std::nullopt, std::nullopt, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LinkMeasurement m{kEthernet, c.samples};
    EXPECT_EQ(m.medianMs(), c.median);
    EXPECT_EQ(m.steadyMs(), c.steady);
    EXPECT_EQ(m.failed(), c.failed);
    EXPECT_DOUBLE_EQ(m.failedShare(), c.failedShare);
  }
}

// Failures are weighed before speed. A share at least 0.1 lower wins however slow the link is, and
// a share more than 0.02 higher loses however fast it is. Between those, the steady value must be
// lower by at least 5 ms and by at least 25 % of the other's: 15 against 20 just passes, while 40
// against 46 saves 6 ms but only 13 %.
TEST(ConnectionPriority, ClearlyBetter) {
  struct Case {
    const char* name;
    LinkMeasurement a;
    LinkMeasurement b;
    bool better;
  };
  // The cases on the exact limits also guard against rounding: in floating point 0.3 - 0.2 comes
  // out slightly below 0.1, and 0.07 - 0.05 slightly above 0.02, yet both must count as equal to
  // the limit. With equal shares and no success on either side there is no steady value to
  // compare, and the answer is false.
  const std::vector<Case> cases = {
      {"B fails none, A 2 of 16", measured(kWifi, 16, 0, 50), measured(kEthernet, 16, 2, 10), true},
      {"A fails 2 of 16 more, however fast", measured(kEthernet, 16, 2, 10),
       measured(kWifi, 16, 0, 50), false},
      {"exactly 0.1 fewer failures (3 and 2 of 10)", measured(kWifi, 10, 2, 50),
       measured(kEthernet, 10, 3, 50), true},
      {"exactly 0.02 more failures is not yet disqualifying (7 and 5 of 100)",
       measured(kWifi, 100, 7, 10), measured(kEthernet, 100, 5, 30), true},
      {"0.03 more failures is", measured(kWifi, 100, 8, 10), measured(kEthernet, 100, 5, 30),
       false},
      {"steady 20 against 24: 4 ms is too little", measured(kWifi, 16, 0, 20),
       measured(kEthernet, 16, 0, 24), false},
      {"steady 20 against 30", measured(kWifi, 16, 0, 20), measured(kEthernet, 16, 0, 30), true},
      {"steady 15 against 20: 5 ms and 25 % exactly", measured(kWifi, 16, 0, 15),
       measured(kEthernet, 16, 0, 20), true},
      {"steady 40 against 46: 6 ms but under 25 %", measured(kWifi, 16, 0, 40),
       measured(kEthernet, 16, 0, 46), false},
      {"both failed every round", measured(kWifi, 16, 16, 0), measured(kEthernet, 16, 16, 0),
       false},
      {"equal shares, no steady value on one side", measured(kWifi, 0, 0, 0),
       measured(kEthernet, 16, 16, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The relation runs one way only. False does not mean that b is better: both directions can be
    // false, and the tooClose verdict below rests on that.
    EXPECT_EQ(clearlyBetter(c.a, c.b), c.better);
  }
}

TEST(ConnectionPriority, AssessPriorityVerdicts) {
  // Their metrics of 40 and 45 lie above Ethernet's 25, so Ethernet stays the link in use wherever
  // these appear beside it.
  const NetworkLink other1 = link(8, 40);
  const NetworkLink other2 = link(9, 45);
  struct Case {
    const char* name;
    std::vector<LinkMeasurement> measurements;
    PriorityVerdict verdict;
    std::optional<std::int64_t> inUse;
    std::optional<std::int64_t> better;
  };
  // Among several better links the first is kept until a later one is clearly better than it: with
  // 90, 40 and 10 ms the choice moves on to link 9, but with 90, 22 and 20 ms the 2 ms gain is too
  // small and link 8 stays. The verdict alreadyBest needs a clear lead over every rival, be it by
  // speed (10 against 60 ms) or by failures (0 against 4 of 16); one close rival makes it
  // tooClose.
  const std::vector<Case> cases = {
      {"no measurements", {}, PriorityVerdict::notApplicable, std::nullopt, std::nullopt},
      {"one measurement",
       {measured(kEthernet, 16, 0, 30)},
       PriorityVerdict::notApplicable,
       std::nullopt,
       std::nullopt},
      {"the lowest link is virtual",
       {measured(kVirtual, 16, 0, 90), measured(kEthernet, 16, 0, 10)},
       PriorityVerdict::notApplicable,
       std::nullopt,
       std::nullopt},
      {"Wi-Fi clearly better than Ethernet in use",
       {measured(kEthernet, 16, 0, 40), measured(kWifi, 16, 0, 10)},
       PriorityVerdict::switchRecommended,
       4,
       7},
      {"two better links, the second also better than the first",
       {measured(kEthernet, 16, 0, 90), measured(other1, 16, 0, 40), measured(other2, 16, 0, 10)},
       PriorityVerdict::switchRecommended,
       4,
       9},
      {"two better links, the first also better than the second",
       {measured(kEthernet, 16, 0, 90), measured(other1, 16, 0, 10), measured(other2, 16, 0, 40)},
       PriorityVerdict::switchRecommended,
       4,
       8},
      {"two better links, neither clearly better than the other: the first",
       {measured(kEthernet, 16, 0, 90), measured(other1, 16, 0, 22), measured(other2, 16, 0, 20)},
       PriorityVerdict::switchRecommended,
       4,
       8},
      {"in use clearly better than every other",
       {measured(kWifi, 16, 0, 60), measured(kEthernet, 16, 0, 10), measured(other1, 16, 4, 10)},
       PriorityVerdict::alreadyBest,
       4,
       std::nullopt},
      {"in use better than one, close to another",
       {measured(kEthernet, 16, 0, 10), measured(kWifi, 16, 0, 12), measured(other1, 16, 0, 60)},
       PriorityVerdict::tooClose,
       4,
       std::nullopt},
      {"every link failed every round",
       {measured(kEthernet, 16, 16, 0), measured(kWifi, 16, 16, 0)},
       PriorityVerdict::tooClose,
       4,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = assessPriority(c.measurements);
    EXPECT_EQ(result.verdict, c.verdict);
    // The measurements come back whatever the verdict, even when it is notApplicable.
    EXPECT_EQ(result.measurements.size(), c.measurements.size());
    EXPECT_EQ(result.inUse ? std::optional<std::int64_t>(result.inUse->link.index) : std::nullopt,
              c.inUse);
    EXPECT_EQ(result.better ? std::optional<std::int64_t>(result.better->link.index) : std::nullopt,
              c.better);
  }
}

TEST(ConnectionPriority, TelemetryLeavesOutWhatIsMissing) {
  // With no success on either link there is no median, so the keys for milliseconds are absent
  // rather than null or 0. The dump is compared as text, which fixes the order of the keys too.
  const auto tooClose =
      assessPriority({measured(kEthernet, 16, 16, 0), measured(kWifi, 16, 16, 0)});
  EXPECT_EQ(tooClose.toTelemetry().dump(), R"({"verdict":"tooClose","links":2,"inUseWifi":false})");

  LinkMeasurement half = measured(kWifi, 16, 0, 10);
  half.samples.back() = 12.5;  // the median is the upper middle, 10; nothing to round
  half.samples.front() = 9.5;
  // Ethernet's median of 40.5 is reported in whole milliseconds, as 41.
  const auto recommended = assessPriority({measured(kEthernet, 16, 0, 40.5), half});
  EXPECT_EQ(recommended.toTelemetry().dump(),
            R"({"verdict":"switchRecommended","links":2,"inUseWifi":false,"betterWifi":true,)"
            R"("inUseMs":41,"betterMs":10})");
  // A result without a link in use leaves out inUseWifi as well, since false would claim a wired
  // link.
  EXPECT_EQ(ConnectionPriorityResult{}.toTelemetry().dump(),
            R"({"verdict":"notApplicable","links":0})");
}

// Answers the link listing with a fixed text, or fails as asked.
class LinksRunner : public DesktopCommandRunner {
 public:
  using DesktopCommandRunner::run;
  QCoro::Task<DesktopCommandResult> run(std::string executable, std::vector<std::string> arguments,
                                        std::chrono::milliseconds timeout) override {
    // Recorded before the throw, so a run that times out still counts as one call.
    calls.push_back(DesktopCommandSpec{executable, arguments});
    lastTimeout = timeout;
    // Thrown inside a coroutine, so the exception reaches the service when it awaits the task, not
    // at the call itself.
    if (throwing) throw DesktopCommandTimeout(executable, timeout);
    co_return DesktopCommandResult{exitCode, output, ""};
  }
  std::vector<DesktopCommandSpec> calls;
  std::chrono::milliseconds lastTimeout{0};
  std::string output;
  int exitCode = 0;
  bool throwing = false;
};

TEST(ConnectionPriority, LinksAsksPowerShellAndNeverFails) {
  const std::string two =
      R"([{"index":4,"address":"a","metric":25},{"index":7,"address":"b","metric":35}])";
  struct Case {
    const char* name;
    bool enabled;
    std::string output;
    int exitCode;
    bool throwing;
    std::vector<std::int64_t> indexes;
    std::size_t calls;
  };
  // The failed script and the time-out carry the same valid list as the first case, so an empty
  // answer can come only from the exit code or the exception, not from the parser.
  const std::vector<Case> cases = {
      {"two links", true, two, 0, false, {4, 7}, 1},
      {"a failed script", true, two, 1, false, {}, 1},
      {"a time-out", true, two, 0, true, {}, 1},
      {"garbage", true, "{", 0, false, {}, 1},
      {"disabled: nothing is run", false, two, 0, false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new runner for each case starts the call count at zero.
    LinksRunner runner;
    runner.output = c.output;
    runner.exitCode = c.exitCode;
    runner.throwing = c.throwing;
    ConnectionPriorityService::Options options;
    options.enabled = c.enabled;
    ConnectionPriorityService service(runner, options);
    EXPECT_EQ(indexes(runTask(service.links())), c.indexes);
    ASSERT_EQ(runner.calls.size(), c.calls);
    // A disabled service has run nothing, so there is no first call to look at.
    if (c.calls == 0) continue;
    EXPECT_EQ(runner.calls[0].executable, "powershell.exe");
    EXPECT_EQ(runner.calls[0].arguments,
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden",
                                        "-Command", ConnectionPriorityService::linksScript()}));
    EXPECT_EQ(runner.lastTimeout, 15s);
  }
}

TEST(ConnectionPriority, CompareMeasuresEveryComparableLinkSixteenRounds) {
  LinksRunner runner;
  std::vector<std::string> attempts;
  // Ethernet (in use) answers 40 ms and fails every fourth round; Wi-Fi answers 10 ms; a
  // throwing attempt counts as a failed sample.
  auto attempt = [&attempts](
                     std::string source, std::string host, int port,
                     std::chrono::milliseconds timeout) -> QCoro::Task<std::optional<double>> {
    attempts.push_back(source + ">" + host + ":" + std::to_string(port) + "/" +
                       std::to_string(timeout.count()));
    // Two links are tried in each round, so attempts 1 and 2 are round 0 and attempts 7 and 8 are
    // round 3. Ethernet throws in rounds 3, 7, 11 and 15, which makes 4 failures in 16. This works
    // only while the links take strict turns.
    const auto round = (attempts.size() - 1) / 2;
    if (source == "10.0.0.4" && round % 4 == 3) throw std::runtime_error("refused");
    co_return source == "10.0.0.4" ? 40.0 : 10.0;
  };
  ConnectionPriorityService::Options options;
  // No pause between rounds, so the sixteen rounds take no real waiting time.
  options.roundSpacing = 0ms;
  ConnectionPriorityService service(runner, options, attempt);
  std::vector<std::pair<int, int>> progress;
  // The third link is virtual and must not be tried at all: two links over sixteen rounds give the
  // 32 attempts expected below.
  const auto result =
      runTask(service.compare({kEthernet, kWifi, link(9, 50, 0, false)},
                              [&progress](int done, int of) { progress.emplace_back(done, of); }));
  ASSERT_EQ(attempts.size(), 32u);
  // Both links try the same host within a round and move to the next host together, so a slow host
  // weighs on both alike. The 2000 is the time-out in milliseconds.
  EXPECT_EQ(attempts[0], "10.0.0.4>1.1.1.1:443/2000");
  EXPECT_EQ(attempts[1], "10.0.0.7>1.1.1.1:443/2000");
  EXPECT_EQ(attempts[2], "10.0.0.4>8.8.8.8:443/2000");
  EXPECT_EQ(attempts[3], "10.0.0.7>8.8.8.8:443/2000");
  // Progress is reported once a round, not once an attempt, and counts from 1 up to the total.
  ASSERT_EQ(progress.size(), 16u);
  EXPECT_EQ(progress.front(), std::make_pair(1, 16));
  EXPECT_EQ(progress.back(), std::make_pair(16, 16));
  ASSERT_EQ(result.measurements.size(), 2u);
  EXPECT_EQ(result.measurements[0].failed(), 4);
  EXPECT_EQ(result.measurements[0].samples.size(), 16u);
  // Ethernet fails 4 of 16, a share of 0.25 against 0 for Wi-Fi, which is enough by itself; 10 ms
  // against 40 ms points the same way.
  EXPECT_EQ(result.verdict, PriorityVerdict::switchRecommended);
  ASSERT_TRUE(result.better.has_value());
  EXPECT_EQ(result.better->link.index, 7);
}

TEST(ConnectionPriority, CompareWithNothingComparableMeasuresNothing) {
  // The lists are: no link, one link, a virtual link in use, and a single hardware link beside a
  // virtual one. None leaves two links to compare, so neither the attempt nor the progress
  // callback may run.
  for (const auto& links : std::vector<std::vector<NetworkLink>>{
           {}, {kEthernet}, {kVirtual, kEthernet, kWifi}, {kEthernet, link(9, 50, 0, false)}}) {
    LinksRunner runner;
    int attempts = 0;
    // The default options will do here: without a round, their spacing costs no time.
    ConnectionPriorityService service(
        runner, {},
        [&attempts](std::string, std::string, int,
                    std::chrono::milliseconds) -> QCoro::Task<std::optional<double>> {
          ++attempts;
          co_return 1.0;
        });
    int progressCalls = 0;
    const auto result =
        runTask(service.compare(links, [&progressCalls](int, int) { ++progressCalls; }));
    EXPECT_EQ(result.verdict, PriorityVerdict::notApplicable);
    EXPECT_TRUE(result.measurements.empty());
    EXPECT_EQ(attempts, 0);
    EXPECT_EQ(progressCalls, 0);
  }
}

TEST(ConnectionPriority, TcpConnectTimeOnLoopback) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  // The system completes a connection to a listening socket by itself, so the server need not
  // accept it, but it has to stay open until the loop below is done.
  const int open = server.serverPort();
  QTcpServer closedServer;
  ASSERT_TRUE(closedServer.listen(QHostAddress::LocalHost, 0));
  const int closed = closedServer.serverPort();
  // Binding a free port and then letting it go gives a port number on which nothing listens, so
  // the attempt is refused.
  closedServer.close();

  struct Case {
    const char* name;
    std::string source;
    int port;
    bool connects;
  };
  const std::vector<Case> cases = {
      {"a listening port", "127.0.0.1", open, true},
      {"a closed port", "127.0.0.1", closed, false},
      // 192.0.2.1 is a documentation address that no interface here has: the bind fails before
      // anything is sent.
      {"a source address this computer does not have", "192.0.2.1", open, false},
      {"a source that is no address", "not an address", open, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ms =
        runTask(ConnectionPriorityService::tcpConnectTime(c.source, "127.0.0.1", c.port, 2s));
    // Failures of every kind in the table, from a refused connection to an unusable source
    // address, come back as an empty value and not as an exception.
    EXPECT_EQ(ms.has_value(), c.connects);
    if (ms) {
      // Only the lower bound is checked, since a connection on loopback can take next to no time
      // and an upper bound would depend on the load of the computer.
      EXPECT_GE(*ms, 0.0);
    }
  }
}

}  // namespace
}  // namespace lanternwick
